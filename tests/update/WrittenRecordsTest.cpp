// Every record and request the app writes reads back as it was written, a value or key that
// begins with U+FEFF included. This executable links every library that writes one.
#include "common/Json.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/UpdateMaintenance.h"
#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateFiles.h"
#include "lifecycle/GatewaySettings.h"
#include "lifecycle/ManagedGatewayConfigurationStore.h"
#include "lifecycle/RelayEnrollmentClient.h"
#include "update/MacUpdateSchedule.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace pylora;

namespace {

// Only the notes vary; the other fields are fixed values, so a round trip can only lose text from
// notes.
installer::MacUpdateRelease releaseWithNotes(const QString &notes)
{
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("150");
    release.minimumSystemVersion = QStringLiteral("6.1");
    release.url = QUrl(QStringLiteral("https://updates.example.test/Pylora-1.5.0.tar"));
    release.size = 1000;
    release.signature = QStringLiteral("c2ln");
    release.notes = notes;
    return release;
}

// The UTF-16 units of a text, so that a failure shows the U+FEFF it lost.
std::string units(const QString &text)
{
    // Each unit becomes lowercase hex plus a space: a lone mark gives "feff ".
    std::string out;
    for (const QChar c : text)
        out += QString::number(c.unicode(), 16).toStdString() + ' ';
    return out;
}

// Writes `text` into the record's free-text fields and gives back what a reader finds there.
struct Record {
    const char *name;
    // Returns every value read back from where text was written; the test expects each one to
    // equal text.
    std::function<QStringList(const QString &text, const QString &folder)> writeThenRead;
};

const Record records[] = {
    {"relay enrollment request",
     [](const QString &text, const QString &) {
         lifecycle::RelayEnrollmentRequest request;
         // The code is a fixed 64-character value; only the fingerprint and host name carry the
         // text.
         request.enrollmentCode = QString(64, QLatin1Char('a'));
         request.machineFingerprint = text;
         request.hostId = QStringLiteral("host");
         request.hostName = text;
         const auto read = lifecycle::RelayEnrollmentRequest::decode(request.encode());
         return QStringList{read.machineFingerprint, read.hostName};
     }},
    {"reader made from a Qt object",
     [](const QString &text, const QString &) {
         // The text is both a key, under an empty key, and a value, under "r", so readers of keys
         // and of values are both checked.
         const json::ObjectReader reader(QJsonObject{{QString(), QJsonObject{{text, QJsonValue()}}},
                                                     {QStringLiteral("r"), QJsonObject{{QStringLiteral("k"), text}}}});
         // The same value is read three ways: the raw key, the raw object value and the string
         // helper inside record().
         return QStringList{reader.objectValue(QString()).keys().value(0),
                            reader.objectValue(QStringLiteral("r")).value(QStringLiteral("k")).toString(),
                            reader.record(QStringLiteral("r"), [](const json::ObjectReader &r) { return r.string(QStringLiteral("k")); })};
     }},
    {"update transaction (app-update.json)",
     [](const QString &text, const QString &folder) {
         installer::MacUpdateTransaction transaction;
         transaction.id = QStringLiteral("id");
         transaction.release = releaseWithNotes(text);
         transaction.previousInstance = text;
         transaction.detail = text;
         // Saved into the case's folder, then read back through the file helpers rather than from
         // memory.
         transaction.save(folder);
         const auto read = json::decodeRecord(installer::UpdateFiles::readRecord(folder + QStringLiteral("/app-update.json")),
                                              &installer::MacUpdateTransaction::decode);
         return QStringList{read.release.notes, read.previousInstance.value_or(QString()), read.detail.value_or(QString())};
     }},
    {"update maintenance window (update-maintenance.json) and request",
     [](const QString &text, const QString &folder) {
         gateway::UpdateMaintenanceTransaction window;
         window.instanceId = text;
         window.lease = text;
         const QString path = folder + QStringLiteral("/update-maintenance.json");
         installer::UpdateFiles::writeRecord(path, json::serialize(window.toJson()));
         const auto read = json::decodeRecord(installer::UpdateFiles::readRecord(path), &gateway::UpdateMaintenanceTransaction::decode);
         gateway::UpdateMaintenanceRequest request;
         request.instanceId = text;
         // The request never touches disk: it is serialized and decoded in memory.
         const auto sent = json::decodeRecord(json::serialize(request.toJson()), &gateway::UpdateMaintenanceRequest::decode);
         return QStringList{read.instanceId, read.lease, sent.instanceId};
     }},
    {"gateway.json",
     [](const QString &text, const QString &folder) {
         // The store writes into the case's folder; its second argument is passed as false.
         const lifecycle::ManagedGatewayConfigurationStore store(folder, false);
         lifecycle::ManagedGatewayConfiguration configuration;
         configuration.hostId = QStringLiteral("host");
         configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
         configuration.codexVersion = text;
         configuration.deviceName = text;
         store.save(configuration);
         const auto read = lifecycle::ManagedGatewayConfiguration::decode(
             installer::UpdateFiles::readRecord(store.filePath(QStringLiteral("gateway.json"))));
         // The device name is read through the store's own loader and the codex version from the
         // raw file, so both read paths are covered.
         return QStringList{store.loadNetworkSettings().deviceName, read.codexVersion};
     }},
    {"session command",
     [](const QString &text, const QString &) {
         const QByteArray body = gateway::GatewayAdminClient::sessionRequestBody(
             QStringLiteral("session.rename"), {{QStringLiteral("sessionId"), QStringLiteral("s")}, {QStringLiteral("name"), text}});
         const QString read = json::decodeRecord(body, [](const json::ObjectReader &envelope) {
             return envelope.record(QStringLiteral("params"), [](const json::ObjectReader &r) { return r.string(QStringLiteral("name")); });
         });
         // Qt's own parser reads the same body too, so the text must survive for any reader, not
         // only the app's.
         const QString readByQt = QJsonDocument::fromJson(body).object().value(QStringLiteral("params")).toObject().value(QStringLiteral("name")).toString();
         return QStringList{read, readByQt};
     }},
    {"preferences and the update schedule in them",
     [](const QString &text, const QString &folder) {
         const QString path = folder + QStringLiteral("/preferences.json");
         update::MacUpdateSchedule schedule;
         schedule.download = update::MacUpdateSchedule::Download{releaseWithNotes(text)};
         {
             // The writer goes out of scope before a second Preferences reads the same path, so
             // the values come from the file, not from a live instance.
             Preferences written(path);
             written.setValue(QStringLiteral("text"), text);
             written.setValue(QLatin1String(update::MacUpdateSchedule::PreferenceKey), schedule.toJson());
         }
         const Preferences read(path);
         const auto stored = read.value(QLatin1String(update::MacUpdateSchedule::PreferenceKey));
         // A missing key gives a null value, so decoding an absent schedule still runs and yields
         // empty notes.
         const auto readSchedule = update::MacUpdateSchedule::decode(json::ObjectReader(stored.value_or(QJsonValue())));
         return QStringList{read.stringValue(QStringLiteral("text")).value_or(QString()),
                            readSchedule.download ? readSchedule.download->release.notes : QString()};
     }},
};

} // namespace

TEST(WrittenRecords, KeepAValueThatBeginsWithAByteOrderMark)
{
    const QChar mark(0xFEFF);
    // The mark alone, at the start, twice and at the end, so leading and trailing positions are
    // both tried.
    const QString texts[] = {QString(mark), mark + QStringLiteral("名"), QString(mark) + mark, QStringLiteral("名") + mark};
    int round = 0;
    for (const Record &record : records) {
        SCOPED_TRACE(record.name);
        for (const QString &text : texts) {
            // Percent-encoding shows the mark in a failure trace, where it would otherwise be
            // invisible.
            SCOPED_TRACE(text.toUtf8().toPercentEncoding().toStdString());
            // The counter gives every record and text its own folder, so nothing is read back from
            // an earlier case.
            const QString folder = QDir::homePath() + QStringLiteral("/records-") + QString::number(round++);
            installer::UpdateFiles::secureDirectory(folder);
            const QStringList read = record.writeThenRead(text, folder);
            // An empty result would pass the loop below without checking anything.
            ASSERT_FALSE(read.isEmpty());
            for (const QString &value : read)
                EXPECT_EQ(units(value), units(text));
        }
    }
}
