/*
 * Checks the update maintenance guard against the two files it reads from one support folder: the
 * update transaction record and the maintenance hold. Helpers build each record from fixed values,
 * with a fixed clock and a fixed release environment, so each case varies only a phase, an expiry
 * or the raw bytes written. The guard must stay active whenever a file cannot be read or
 * understood. In that case the read state carries a problem text that starts with the file's name
 * and also appears in the single warning logged. A last test covers which bundle and environment
 * ask for an acceptance snapshot.
 */
#include "gateway_client/UpdateMaintenance.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateSettings.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace pylora;
using namespace pylora::gateway;
using namespace pylora::update;
using installer::MacUpdateTransaction;

namespace {

// Every check compares against this one instant, so a hold's expiry can be placed an exact number
// of milliseconds before, at or after it.
const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

QString folder() { return QDir::homePath() + QStringLiteral("/support"); }

installer::ReleaseEnvironment environment()
{
    return {QStringLiteral("updates.example.test"), installer::buildArchitecture(), QVersionNumber(6, 1, 0)};
}

// Runs the guard with the shared folder, clock and environment, so each test needs only to arrange
// files before calling it.
bool active()
{
    return isUpdateMaintenanceActive(folder(), now, environment());
}

// Every field except the phase is fixed, so a case's outcome depends on the phase alone; saved
// with save(folder()), the record becomes the app-update.json the guard reads.
MacUpdateTransaction transaction(MacUpdateTransaction::Phase phase)
{
    const installer::MacUpdateRelease release{
        QStringLiteral("1.4.0"), QStringLiteral("140"), QStringLiteral("1.0"),
        QUrl(QStringLiteral("https://updates.example.test/linux/stable/1.4.0-") + installer::buildArchitecture()
             + QStringLiteral(".tar")),
        1000, installer::encodeBase64(QByteArray(64, 'x')), QString()};
    MacUpdateTransaction record;
    record.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.operationID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    record.release = release;
    record.sha256 = QString(64, QLatin1Char('a'));
    record.gatewayBuild = QString(64, QLatin1Char('b'));
    record.sourceBuild = QStringLiteral("120");
    record.destination = MacUpdateTransaction::destinationURL(QStringLiteral("/opt/Pylora.app"));
    record.bundleID = QStringLiteral("works.vandrelle.pylora.macos");
    record.phase = phase;
    return record;
}

// The hold is built in the Prepared phase and its JSON phase field is then overwritten with the
// raw text, so any phase text can be put on disk, including ones the guard must not honour.
QByteArray hold(const char *phase, qint64 expiresAt)
{
    UpdateMaintenanceTransaction held{QStringLiteral("op"), QStringLiteral("host"), QStringLiteral("i"),
                                      QStringLiteral("120"), QStringLiteral("140"), QString(64, QLatin1Char('a')),
                                      true, QStringLiteral("lease"), expiresAt,
                                      UpdateMaintenanceTransaction::Phase::Prepared};
    QJsonObject json = held.toJson();
    json.insert(QStringLiteral("phase"), QLatin1String(phase));
    return json::serialize(json);
}

// Writes the bytes as given, so empty or non-JSON content reaches the guard unchanged.
void writeMaintenance(const QByteArray &bytes)
{
    installer::UpdateFiles::writeRecord(folder() + QStringLiteral("/update-maintenance.json"), bytes);
}

} // namespace

TEST(UpdateMaintenanceGuardTest, MaintenanceIsActiveWhileAnUpdateEndedOrALiveHoldStands)
{
    using Phase = MacUpdateTransaction::Phase;
    const qint64 ms = now.toMSecsSinceEpoch();
    struct Case {
        const char *name;
        std::optional<Phase> update;       // app-update.json, when present
        std::optional<QByteArray> holdFile; // update-maintenance.json, when present
        bool active;
    };
    // Worked expiry bounds: a prepared hold expiring exactly at now is inactive and one expiring
    // at now + 1 ms is active, so a prepared hold counts only while its expiry lies strictly after
    // now; a stopping hold stays active even with expiry 0. Hold contents the guard cannot use
    // (empty, not JSON, phase idle) count as active, while Ready and Recovered updates without a
    // hold do not.
    const Case cases[] = {
        {"no files", {}, {}, false},
        {"update ready, no hold", Phase::Ready, {}, false},
        {"update recovered, no hold", Phase::Recovered, {}, false},
        {"update installed", Phase::Installed, {}, true},
        {"update failed", Phase::Failed, {}, true},
        {"update cancelled", Phase::Cancelled, {}, true},
        {"update stopped", Phase::Stopped, {}, true},
        {"ready and expired hold", Phase::Ready, hold("expired", ms + 100000), false},
        {"cancelled hold", {}, hold("cancelled", ms + 100000), false},
        {"prepared hold expiring now", {}, hold("prepared", ms), false},
        {"prepared hold one millisecond ahead", {}, hold("prepared", ms + 1), true},
        {"stopping hold long past", {}, hold("stopping", 0), true},
        {"empty hold file", {}, QByteArray(), true},
        {"hold not JSON", {}, QByteArray("not json"), true},
        {"hold in phase idle", {}, hold("idle", ms + 1), true},
    };
    for (const Case &c : cases) {
        // Each case starts from an emptied and re-secured folder, so no file left by an earlier
        // case changes the result.
        QDir(folder()).removeRecursively();
        installer::UpdateFiles::secureDirectory(folder());
        if (c.update)
            transaction(*c.update).save(folder());
        if (c.holdFile)
            writeMaintenance(*c.holdFile);
        EXPECT_EQ(active(), c.active) << c.name;
    }
}

TEST(UpdateMaintenanceGuardTest, TheGatewaysHoldIsReadWhateverItsModeBits)
{
    installer::UpdateFiles::secureDirectory(folder());
    const QString holdPath = folder() + QStringLiteral("/update-maintenance.json");
    // 0400 gives the owner read access only; under each mode the guard must still read the hold
    // and act on its phase.
    for (const ::mode_t mode : {0644, 0640, 0400}) {
        SCOPED_TRACE(mode);
        // A cancelled hold must release maintenance with no problem reported, which shows the file
        // was read rather than refused.
        writeMaintenance(hold("cancelled", 0));
        ::chmod(QFile::encodeName(holdPath).constData(), mode);
        const auto state = readUpdateMaintenance(folder(), now, environment());
        EXPECT_FALSE(state.active);
        EXPECT_FALSE(state.problem);
        // Removed after each check, so the next write creates the file afresh instead of meeting
        // the mode just set.
        QFile::remove(holdPath);
        writeMaintenance(hold("stopping", 0));
        ::chmod(QFile::encodeName(holdPath).constData(), mode);
        // A stopping hold with expiry 0 must keep maintenance active under the same mode, so the
        // phase is honoured in both directions.
        EXPECT_TRUE(active());
        QFile::remove(holdPath);
    }
}

TEST(UpdateMaintenanceGuardTest, UnreadableFilesHoldAndSayWhy)
{
    installer::UpdateFiles::secureDirectory(folder());
    const QString holdPath = folder() + QStringLiteral("/update-maintenance.json");
    // A valid cancelled hold kept outside the folder: read through a link it would release
    // maintenance, so an active result shows the link was not followed.
    const QString elsewhere = QDir::homePath() + QStringLiteral("/private/hold.json");
    installer::UpdateFiles::writeRecord(elsewhere, hold("cancelled", 0));
    const struct {
        const char *name;
        std::function<void()> arrange;
        QString file;
    } cases[] = {
        {"a link in its place", [&] { ASSERT_TRUE(QFile::link(elsewhere, holdPath)); }, "update-maintenance.json"},
        // A dangling link still counts as an entry.
        {"a dangling link", [&] { ASSERT_TRUE(QFile::link(QDir::homePath() + QStringLiteral("/missing"), holdPath)); },
         "update-maintenance.json"},
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkdir(holdPath)); }, "update-maintenance.json"},
        {"not JSON", [&] { writeMaintenance("{"); }, "update-maintenance.json"},
        {"an invalid transaction",
         [&] { installer::UpdateFiles::writeRecord(folder() + QStringLiteral("/app-update.json"), "{}"); }, "app-update.json"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the folder, so only its own arranged entry is present when the guard
        // reads.
        QDir(folder()).removeRecursively();
        installer::UpdateFiles::secureDirectory(folder());
        c.arrange();
        // Started after arrange, so only warnings raised by the read itself are counted; the read
        // must log exactly one.
        const test::LogCapture warnings;
        const auto state = readUpdateMaintenance(folder(), now, environment());
        EXPECT_TRUE(state.active);
        ASSERT_TRUE(state.problem);
        // The problem text names the offending file first, followed by a colon and a space.
        EXPECT_TRUE(state.problem->startsWith(c.file + QStringLiteral(": "))) << state.problem->toStdString();
        // The problem must say more than the bare prefix, that is at least one character after the
        // colon and space.
        EXPECT_GT(state.problem->size(), c.file.size() + 2);
        ASSERT_EQ(warnings.entries().size(), 1);
        EXPECT_EQ(warnings.entries().front().first, "pylora.update.maintenance");
        // The logged warning repeats the problem text, so the same reason reaches both the log and
        // the caller.
        EXPECT_TRUE(warnings.entries().front().second.contains(*state.problem));
    }
}

TEST(UpdateMaintenanceGuardTest, OnlyTheAcceptanceEditionWithASnapshotVariableAsksForASnapshot)
{
    const QString acceptance = QStringLiteral("works.vandrelle.pylora.macos.acceptance");
    QProcessEnvironment none;
    QProcessEnvironment both;
    both.insert(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT"), QStringLiteral("/x"));
    both.insert(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY"), QStringLiteral("/y"));
    // Only the directory variable is set, and with an empty value; the acceptance edition still
    // asks for a snapshot, so presence rather than content counts.
    QProcessEnvironment emptyValue;
    emptyValue.insert(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY"), QString());
    // The plain edition and an absent bundle id do not ask even with both variables set; the
    // acceptance edition with no snapshot variable does not ask either.
    EXPECT_FALSE(isAcceptanceSnapshotRequested(QStringLiteral("works.vandrelle.pylora.macos"), both));
    EXPECT_FALSE(isAcceptanceSnapshotRequested(std::nullopt, both));
    EXPECT_FALSE(isAcceptanceSnapshotRequested(acceptance, none));
    EXPECT_TRUE(isAcceptanceSnapshotRequested(acceptance, emptyValue));
    EXPECT_TRUE(isAcceptanceSnapshotRequested(acceptance, both));
}
