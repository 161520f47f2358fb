/*
 * Builds the overview's three models in a support folder under the home directory, with a
 * FakeGateway that the status and management models share by port. The lifecycle model gets no
 * path monitor, and its state is set through service(). The constructor serves one device, one
 * project and empty diagnostics; lists() swaps the lists, and answer() scripts the health reply
 * and runs one status check. The static helpers build the JSON bodies the fake returns.
 */
#pragma once

#include "CoroTest.h"
#include "FakeGateway.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"
#include "platform/NetworkPathMonitor.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <memory>
#include <ostream>

// Lets gtest print QString values as quoted text in failure messages; it sits in the global
// namespace beside QString so argument-dependent lookup finds it.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace pylora::test {

// The overview's three models in a private support folder: a lifecycle model that manages
// nothing (its state is set through its test hooks), a status model that reads a fake
// Gateway's health, and a management model on the same port.
struct OverviewModels {
    QString folder = QDir::homePath() + QStringLiteral("/support");
    Preferences preferences{QDir::homePath() + QStringLiteral("/defaults.json")};
    FakeGateway gateway;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<management::GatewayManagementModel> management;

    OverviewModels()
    {
        QDir().mkpath(folder);
        lifecycle::ManagedGatewayConfigurationStore store(folder, false);
        // No preset path and the default startup policy; both callbacks answer false.
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, QString(), lifecycle::GatewayStartupPolicy{},
                                                      [] { return false; }, [] { return false; }};
        // Returning nullptr gives the lifecycle model no network path monitor.
        setup.makePathMonitor = [] { return nullptr; };
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        // Status and management both point at the fake's port, so one scripted Gateway answers
        // health and admin requests alike.
        status = std::make_unique<gateway::GatewayStatusModel>(gateway.port());
        management::GatewayManagementModel::Setup managementSetup;
        managementSetup.port = gateway.port();
        managementSetup.canManage = [] { return true; };
        // Every admin request carries a fixed credential of 64 't' characters.
        managementSetup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        // The diagnostics use the same folder as the lifecycle store.
        managementSetup.diagnostics.supportFolder = folder;
        management = std::make_unique<management::GatewayManagementModel>(std::move(managementSetup));
        // A Mac in use: an allowed iPhone and a project.
        lists({deviceJson(QStringLiteral("a"))}, {projectJson(QStringLiteral("p"))});
        // Diagnostics with no recent errors and the default app server state.
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), 200, diagnosticsBody({}));
    }

    // The admin API's device and project lists.
    void lists(const QJsonArray &devices, const QJsonArray &projects)
    {
        // Each call replaces the previous list replies, so a test can change what a later refresh
        // sees.
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/devices"), 200,
                   QJsonDocument(QJsonObject{{QStringLiteral("devices"), devices}}).toJson(QJsonDocument::Compact));
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/projects"), 200,
                   QJsonDocument(QJsonObject{{QStringLiteral("projects"), projects}}).toJson(QJsonDocument::Compact));
    }
    static QJsonObject deviceJson(const QString &id, bool revoked = false)
    {
        QJsonObject device{{QStringLiteral("id"), id},
                           {QStringLiteral("name"), id + QStringLiteral(" 的 iPhone")},
                           {QStringLiteral("createdAt"), QStringLiteral("2026-01-01T00:00:00Z")},
                           {QStringLiteral("connected"), false},
                           {QStringLiteral("active"), false},
                           {QStringLiteral("deviceGrant"), QJsonObject{{QStringLiteral("version"), 2},
                                                                       {QStringLiteral("scope"), QStringLiteral("fullAccess")},
                                                                       {QStringLiteral("revision"), 1}}}};
        // revokedAt is added only for revoked devices; an absent key means the device is still
        // allowed.
        if (revoked)
            device.insert(QStringLiteral("revokedAt"), QStringLiteral("2026-01-02T00:00:00Z"));
        return device;
    }
    static QJsonObject projectJson(const QString &id)
    {
        return {{QStringLiteral("id"), id}, {QStringLiteral("name"), id}, {QStringLiteral("path"), QStringLiteral("/work/") + id},
                {QStringLiteral("available"), true}, {QStringLiteral("sessionCount"), 0}};
    }
    // recentErrors: (event, message) pairs.
    static QByteArray diagnosticsBody(const QList<std::pair<QString, QString>> &recentErrors, const QString &appServer = QStringLiteral("ready"))
    {
        QJsonArray errors;
        // Each (event, message) pair becomes one error entry, all sharing the same fixed
        // timestamp.
        for (const auto &[event, message] : recentErrors)
            errors.append(QJsonObject{{QStringLiteral("timestamp"), QStringLiteral("2026-01-01T00:00:00Z")},
                                      {QStringLiteral("event"), event},
                                      {QStringLiteral("message"), message}});
        return QJsonDocument(QJsonObject{{QStringLiteral("protocolVersion"), 1},
                                         {QStringLiteral("serverVersion"), QStringLiteral("0.5.2")},
                                         {QStringLiteral("codexVersion"), QStringLiteral("0.9.0")},
                                         {QStringLiteral("appServer"), appServer},
                                         {QStringLiteral("compatibility"), QStringLiteral("ok")},
                                         {QStringLiteral("recentErrors"), errors}})
            .toJson(QJsonDocument::Compact);
    }

    static QByteArray healthBody(const QString &appServer = QStringLiteral("ready"), const QString &version = QStringLiteral("0.5.2"),
                                 const QJsonObject &relay = {})
    {
        QJsonObject health{{QStringLiteral("status"), QStringLiteral("ok")},       {QStringLiteral("protocolVersion"), 1},
                           {QStringLiteral("serverVersion"), version},             {QStringLiteral("appServer"), appServer},
                           {QStringLiteral("codexVersion"), QStringLiteral("0.9.0")}, {QStringLiteral("compatibility"), QStringLiteral("ok")}};
        // The relay object is included only when one is given, so the default health reply has no
        // relay key.
        if (!relay.isEmpty())
            health.insert(QStringLiteral("relay"), relay);
        return QJsonDocument(health).toJson(QJsonDocument::Compact);
    }

    // The Gateway answers its health check with `body`, or fails with 503 when it is empty;
    // the status model then checks once.
    void answer(const QByteArray &body)
    {
        // An empty body means a failed check: the fake answers 503 instead of 200.
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), body.isEmpty() ? 503 : 200, body);
        // Runs one status refresh with a three-second argument and waits for it, so the status
        // model reflects the reply before the caller continues.
        runTask(status->refresh(std::chrono::seconds(3)));
    }

    void service(platform::GatewayServiceStatus state, bool desiredRunning, const QString &phase)
    {
        // Sets the service state, whether it is wanted, and its startup phase through the
        // lifecycle model's test hooks.
        lifecycle->setState(state);
        lifecycle->setDesiredRunning(desiredRunning);
        lifecycle->setStartupPhase(phase);
    }
};

} // namespace pylora::test
