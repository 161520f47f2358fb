/*
 * Shared helpers for pairing page tests. Compact JSON builders produce pairing-code,
 * pairing-status, device and list bodies. ModelFixture points a GatewayManagementModel at a
 * FakeGateway with a fixed 64-character credential and a canManage flag tests can flip. It also
 * serves an empty projects listing and tallies recorded requests by method and path.
 */
#pragma once

#include "CoroTest.h"
#include "FakeGateway.h"
#include "QtPrinters.h"
#include "management/GatewayManagementModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace pylora::pairing::test {

using pylora::test::FakeGateway;
using pylora::test::spinUntil;
using namespace std::chrono_literals;

inline QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray codeBody(const QString &pairingId, const QString &expiresAt = QStringLiteral("2099-01-01T00:00:00Z"),
                           const QString &secret = QStringLiteral("s3cr3t"))
{
    // The payload is a JSON string embedded in the outer object, not a nested object, so its
    // fields are encoded twice.
    const QString payload = QString::fromUtf8(jsonBytes({{"pairingId", pairingId}, {"v", 1}, {"secret", secret}}));
    return jsonBytes({{"payload", payload}, {"expiresAt", expiresAt}});
}

inline QByteArray statusBody(const QString &pairingId, const QString &status, const QJsonObject &extra = {})
{
    QJsonObject body{{"pairingId", pairingId}, {"status", status}, {"expiresAt", "2099-01-01T00:00:00Z"}};
    // QJsonObject::insert replaces existing keys, so extra can override pairingId, status or
    // expiresAt.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return jsonBytes(body);
}

inline QJsonObject deviceJson(const QString &id, const QJsonObject &extra = {})
{
    // Each device defaults to the name "<id> 的 iPhone" and a full-access grant at revision 1. Keys
    // in extra replace these defaults.
    QJsonObject device{{"id", id}, {"name", id + QStringLiteral(" 的 iPhone")}, {"createdAt", "2026-01-01T00:00:00Z"},
                       {"deviceGrant", QJsonObject{{"version", 2}, {"scope", "fullAccess"}, {"revision", 1}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        device.insert(it.key(), it.value());
    return device;
}

inline QByteArray listBody(const char *key, const QJsonArray &items)
{
    return jsonBytes({{QLatin1String(key), items}});
}

// A management model on a fake Gateway with a fixed token and a send gate a test may close.
struct ModelFixture {
    FakeGateway server;
    bool canManage = true;
    std::unique_ptr<management::GatewayManagementModel> model;

    ModelFixture()
    {
        management::GatewayManagementModel::Setup setup;
        setup.port = server.port();
        // The lambda reads canManage on every call, so a test that sets it false later changes
        // what the model sees from then on.
        setup.canManage = [this] { return canManage; };
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        model = std::make_unique<management::GatewayManagementModel>(setup);
        server.on("GET", "v1/local/projects", 200, jsonBytes({{"projects", QJsonArray{}}}));
    }

    qsizetype count(const QString &method, const QString &path) const
    {
        qsizetype n = 0;
        for (const auto &request : server.requests())
            n += request.method == method && request.path == path;
        return n;
    }
};

} // namespace pylora::pairing::test
