/*
 * Test support for GatewayManagementModel. It has builders for the JSON bodies of the local
 * management endpoints, a manual clock, and fixtures that wire a model to a FakeGateway. The
 * fixture's setup points the model's credential read at a fixed token, its send gate at a flag the
 * test can flip, and its clock and sleep at ManualClock, so waits move time forward without real
 * delay. Tests script replies on server, drive model coroutines to their end through run, and
 * check traffic with count. ImpatientFixture swaps in a model whose client gives up sooner.
 */
#pragma once

#include "CoroTest.h"
#include "FakeGateway.h"
#include "common/Async.h"
#include "management/GatewayManagementModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace pylora::management::test {

using pylora::test::FakeGateway;
using pylora::test::runTask;
using pylora::test::spinUntil;
using namespace std::chrono_literals;

// Sixty-four copies of one character; every fixture's credential reader returns this same token.
inline const QString testToken = QString(64, QLatin1Char('t'));

// A clock the projects loop sleeps on: a sleep moves it on at once and yields to the loop.
struct ManualClock {
    // Starts one hour past the clock's epoch instead of at zero; the model reads it through
    // setup.clock.now.
    BootClock::time_point now{std::chrono::hours(1)};
    // Lets a test see how many waits the loop made.
    int sleeps = 0;
};

inline QCoro::Task<> manualSleep(ManualClock *clock, std::chrono::milliseconds span, Cancellation token)
{
    // Checked first, so a cancelled sleep throws before the clock moves or the count grows.
    token.throwIfCancelled();
    clock->now += span;
    ++clock->sleeps;
    // The whole span has already passed on the clock; a zero-length sleep only hands control to
    // the event loop. For example, a 30 s sleep moves now from 1h to 1h 0m 30s and resumes on a
    // later turn of the loop.
    co_await sleepFor(std::chrono::milliseconds(0), token);
}

inline QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject grantJson(qint64 revision = 1, const QString &scope = QStringLiteral("fullAccess"))
{
    return {{"version", 2}, {"scope", scope}, {"revision", revision}};
}

inline QJsonObject deviceJson(const QString &id, qint64 grantRevision = 1, bool revoked = false)
{
    // Every device is connected and not active, with a grant at the given revision, so a test can
    // change only what it compares.
    QJsonObject device{{"id", id}, {"name", id + QStringLiteral(" 的 iPhone")}, {"createdAt", "2026-01-01T00:00:00Z"},
                       {"connected", true}, {"active", false}, {"deviceGrant", grantJson(grantRevision)}};
    // revokedAt is present only for a revoked device.
    if (revoked)
        device.insert("revokedAt", "2026-01-02T00:00:00Z");
    return device;
}

inline QByteArray devicesBody(const QJsonArray &devices)
{
    return jsonBytes({{"devices", devices}});
}

inline QJsonObject projectJson(const QString &id, const QJsonArray &rootIssues = {})
{
    QJsonObject project{{"id", id}, {"name", id}, {"path", QStringLiteral("/work/") + id}, {"available", true}, {"sessionCount", 0}};
    // With no issues the rootIssues key is left out entirely, not sent as an empty array.
    if (!rootIssues.isEmpty())
        project.insert("rootIssues", rootIssues);
    return project;
}

inline QByteArray projectsBody(const QJsonArray &projects, std::optional<bool> refreshing = std::nullopt)
{
    QJsonObject body{{"projects", projects}};
    // Left out when nullopt, so the model also gets bodies that lack the field.
    if (refreshing)
        body.insert("refreshing", *refreshing);
    return jsonBytes(body);
}

inline QJsonObject candidateJson(const QString &path)
{
    // The name is the last path segment: "/work/c" gives "c".
    return {{"path", path}, {"name", path.section(QLatin1Char('/'), -1)}, {"sessionCount", 1}, {"lastActivity", "2026-01-01T00:00:00Z"},
            {"available", true}};
}

inline QByteArray diagnosticsBody(const QString &appServer = QStringLiteral("ready"))
{
    return jsonBytes({{"protocolVersion", 1}, {"serverVersion", "1.0.0"}, {"codexVersion", "0.50.0"}, {"appServer", appServer},
                      {"compatibility", "ok"}, {"recentErrors", QJsonArray{}}});
}

inline QByteArray pairingCodeBody(const QString &pairingId)
{
    // The payload is itself serialized JSON, carried as a string inside the outer body.
    const QString payload = QString::fromUtf8(jsonBytes({{"pairingId", pairingId}, {"v", 1}}));
    return jsonBytes({{"payload", payload}, {"expiresAt", "2099-01-01T00:00:00Z"}});
}

inline QByteArray pairingStatusBody(const QString &pairingId, const QString &status, std::optional<QString> deviceId = std::nullopt)
{
    QJsonObject body{{"pairingId", pairingId}, {"status", status}, {"expiresAt", "2099-01-01T00:00:00Z"}};
    if (deviceId)
        body.insert("deviceId", *deviceId);
    return jsonBytes(body);
}

inline QByteArray errorBody(const QString &message)
{
    // The error envelope the tests expect the model to read; tests compare only the message.
    return jsonBytes({{"error", QJsonObject{{"message", message}, {"code", "failed"}}}});
}

// A model on a fake Gateway with a fixed token, an open or closed send gate and a manual clock.
struct ManagementFixture {
    FakeGateway server;
    bool canManage = true;
    ManualClock clock;
    // Declared last, so it is destroyed before the clock, flag and server that its setup lambdas
    // capture through this.
    std::unique_ptr<GatewayManagementModel> model;

    // Built in the body from the already constructed server's port; setup captures this, so the
    // fixture must outlive the model.
    ManagementFixture() { model = std::make_unique<GatewayManagementModel>(setup(server.port())); }

    GatewayManagementModel::Setup setup(int port)
    {
        GatewayManagementModel::Setup setup;
        setup.port = port;
        // Read at each send, so flipping canManage affects the next operation without rebuilding
        // the model.
        setup.canManage = [this] { return canManage; };
        setup.clientOptions.readCredential = [] { return testToken; };
        setup.clock.now = [this] { return clock.now; };
        // The token is moved into manualSleep, which checks it before advancing the clock.
        setup.clock.sleep = [this](std::chrono::milliseconds span, Cancellation token) { return manualSleep(&clock, span, std::move(token)); };
        return setup;
    }

    // Runs a model coroutine to its end.
    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return runTask(std::move(task));
    }

    qsizetype count(const QString &method, const QString &path) const
    {
        qsizetype n = 0;
        // Each match adds 1 through bool-to-integer conversion; every request the server recorded
        // is counted.
        for (const auto &request : server.requests())
            n += request.method == method && request.path == path;
        return n;
    }
};

// The same with the client's time-out cut short, for a Gateway that answers after it.
struct ImpatientFixture : ManagementFixture {
    explicit ImpatientFixture(std::chrono::milliseconds requestTimeout)
    {
        // The base constructor has already built a model. This one replaces it before any request
        // is sent, with only the time-out changed.
        auto s = setup(server.port());
        s.clientOptions.requestTimeout = requestTimeout;
        model = std::make_unique<GatewayManagementModel>(s);
    }
};

} // namespace pylora::management::test
