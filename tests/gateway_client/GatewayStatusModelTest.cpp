/*
 * Tests for GatewayStatusModel. Each test starts a FakeGateway with canned v1/health replies and
 * builds the model against its port. It then drives refresh, polling, waitUntilReady or updatePort
 * through the CoroTest helpers (runTask, spinUntil, spinFor), which turn the Qt event loop until a
 * task or condition completes. The last test calls gatewayStatusSummary directly with hand-built
 * health records and service states to check which title and detail it picks.
 */
#include "CoroTest.h"
#include "FakeGateway.h"
#include "gateway_client/GatewayStatusModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pylora;
using namespace pylora::gateway;
using pylora::test::FakeGateway;
using pylora::test::runTask;
using pylora::test::spinFor;
using pylora::test::spinUntil;
using State = GatewayStatusModel::State;

namespace {

// Builds a health body from the arguments: %1 fills status, %2 appServer and %3 serverVersion. For
// example, healthJson("ok", "unavailable") reports app server "unavailable" at version "0.5.2".
QByteArray healthJson(const QString &status = "ok", const QString &appServer = "ready", const QString &version = "0.5.2",
                      const QString &relay = {})
{
    // The object is left open here so an optional relay member can be appended before the closing
    // brace is added at the end.
    QByteArray json = QStringLiteral(R"({"status": "%1", "protocolVersion": 1, "serverVersion": "%3", "appServer": "%2",
        "codexVersion": "0.9", "compatibility": "compatible")").arg(status, appServer, version).toUtf8();
    // An empty relay leaves the relay key out entirely rather than sending an empty record.
    if (!relay.isEmpty())
        json += QStringLiteral(R"(, "relay": {"configured": true, "state": "%1"})").arg(relay).toUtf8();
    return json + "}";
}

} // namespace

TEST(GatewayStatusModel, EachCheckPublishesAVerdict)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        State state;
    };
    // healthJson() without a relay contains exactly one '}', so the replace in the relay case
    // splices in a relay whose state is a number. The cases show that a malformed relay or a
    // missing codexVersion fails the whole check, and that a 503 fails even with a valid body. An
    // upper-case "OK" degrades the state rather than failing, and version 0.6.0 still counts as
    // ready.
    const QList<Case> cases{
        {"ready", 200, healthJson(), State::ready},
        {"app server unavailable", 200, healthJson("ok", "unavailable"), State::degraded},
        {"status in upper case", 200, healthJson("OK"), State::degraded},
        {"503 with a body", 503, healthJson(), State::offline},
        {"missing codexVersion", 200, R"({"status": "ok", "protocolVersion": 1, "serverVersion": "0.5.2", "appServer": "ready", "compatibility": "c"})", State::offline},
        {"relay not a record", 200, healthJson().replace("}", R"(, "relay": {"state": 1}})"), State::offline},
        {"other version", 200, healthJson("ok", "ready", "0.6.0"), State::ready},
    };
    FakeGateway server;
    GatewayStatusModel model(server.port());
    // Before any check the model reports checking, neither version flag, and the "未知" app-server
    // summary.
    EXPECT_EQ(model.state(), State::checking);
    EXPECT_FALSE(model.hasVersionMismatch());
    EXPECT_FALSE(model.isExpectedVersion());
    EXPECT_EQ(model.appServerSummary(), "未知");

    // Holds the time of the latest successful check so that failed cases can confirm they leave it
    // unchanged.
    QDateTime lastSuccess;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "v1/health", c.status, c.body);
        const bool succeeded = runTask(model.refresh(3s));
        EXPECT_EQ(model.state(), c.state);
        EXPECT_FALSE(model.isRefreshing());
        EXPECT_TRUE(model.lastUpdated().isValid());
        // A degraded verdict still counts as a successful refresh; only offline returns false.
        EXPECT_EQ(succeeded, c.state != State::offline);
        if (succeeded) {
            ASSERT_TRUE(model.health());
            EXPECT_TRUE(model.latencyMilliseconds());
            EXPECT_FALSE(model.errorMessage());
            lastSuccess = model.lastSuccessAt();
            EXPECT_TRUE(lastSuccess.isValid());
        } else {
            EXPECT_FALSE(model.health());
            EXPECT_FALSE(model.latencyMilliseconds());
            EXPECT_EQ(model.errorMessage(), "无法连接本机 Gateway。");
            EXPECT_EQ(model.lastSuccessAt(), lastSuccess); // survives failures
        }
    }
    // The last case served 0.6.0, so the mismatch flag is set even though the state stayed ready.
    EXPECT_TRUE(model.hasVersionMismatch());

    server.on("GET", "v1/health", 200, healthJson("ok", "unavailable"));
    runTask(model.refresh(3s));
    EXPECT_EQ(model.appServerSummary(), "不可用");
    // A 0.5.2 reply clears the mismatch: the version flags follow the latest reply, whatever the
    // app server's state.
    EXPECT_TRUE(model.isExpectedVersion());

    // The health endpoint gets no token.
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.headers.contains("authorization"));
}

// The gateway holds its reply for 4s, while the smaller of the check and session time-outs is at
// most 300ms. Each refresh must therefore fail well under 2s.
TEST(GatewayStatusModel, ASilentGatewayTimesOut)
{
    // The check's own time-out, and the session's limit when the check allows more.
    struct Case {
        const char *name;
        std::chrono::milliseconds checkTimeout;
        std::chrono::milliseconds sessionTimeout;
    };
    FakeGateway server;
    server.on("GET", "v1/health", FakeGateway::Reply{200, healthJson(), 4s, {}});
    for (const auto &c : {Case{"check", 300ms, 3s}, Case{"session", 10s, 200ms}}) {
        SCOPED_TRACE(c.name);
        GatewayStatusModel model(server.port(), {.requestTimeout = c.sessionTimeout});
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(runTask(model.refresh(c.checkTimeout)));
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_EQ(model.state(), State::offline);
    }
}

TEST(GatewayStatusModel, ObserversOfAPortChangeFindTheWholeChange)
{
    FakeGateway oldGateway;
    FakeGateway newGateway;
    oldGateway.on("GET", "v1/health", FakeGateway::Reply{200, healthJson(), 300ms, {}});
    newGateway.on("GET", "v1/health", 200, healthJson("ok", "unavailable"));
    GatewayStatusModel model(oldGateway.port());
    bool oldDone = false;
    // The named task keeps the old check running while the port changes under it.
    auto checkOld = [&]() -> QCoro::Task<> {
        co_await model.refresh(3s);
        oldDone = true;
    };
    auto old = checkOld();

    // An observer that checks the new port as soon as it hears of it.
    std::optional<bool> newResult;
    auto checkNew = [&]() -> QCoro::Task<> { newResult = co_await model.refresh(3s); };
    std::optional<QCoro::Task<>> observer;
    // Inside portChanged the model has already reset to checking and dropped the old check. A
    // refresh started here is therefore not refused as a second check in flight.
    QObject::connect(&model, &GatewayStatusModel::portChanged, [&] {
        EXPECT_EQ(model.state(), State::checking);
        EXPECT_FALSE(model.isRefreshing());
        observer = checkNew();
    });
    model.updatePort(newGateway.port());
    // Both checks must finish. The old reply arrives about 300ms later and must not replace the
    // new port's degraded verdict.
    ASSERT_TRUE(spinUntil([&] { return newResult.has_value() && oldDone; }));
    EXPECT_TRUE(*newResult);
    EXPECT_EQ(model.state(), State::degraded);
}

TEST(GatewayStatusModel, APortChangeDropsTheCheckInFlight)
{
    FakeGateway oldGateway;
    FakeGateway newGateway;
    oldGateway.on("GET", "v1/health", FakeGateway::Reply{200, healthJson(), 200ms, {}});
    newGateway.on("GET", "v1/health", 200, healthJson("ok", "unavailable"));
    GatewayStatusModel model(oldGateway.port());
    QSignalSpy stateChanges(&model, &GatewayStatusModel::stateChanged);

    // Setting the port it already has changes nothing and emits no stateChanged.
    model.updatePort(oldGateway.port());
    EXPECT_EQ(stateChanges.count(), 0);

    bool oldResult = true;
    bool oldDone = false;
    // A named lambda: its captures must outlive the coroutine.
    auto check = [&]() -> QCoro::Task<> {
        oldResult = co_await model.refresh(3s);
        oldDone = true;
    };
    auto old = check();
    ASSERT_TRUE(model.isRefreshing());
    // A second refresh while one is in flight returns false at once instead of queuing.
    EXPECT_FALSE(runTask(model.refresh(3s))); // one check at a time

    model.updatePort(newGateway.port());
    EXPECT_EQ(model.port(), newGateway.port());
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(model.state(), State::checking);

    // The dropped check still runs to its end but reports false and publishes nothing. The state
    // stays checking, with no health and no update time.
    ASSERT_TRUE(spinUntil([&] { return oldDone; }));
    EXPECT_FALSE(oldResult);
    EXPECT_EQ(model.state(), State::checking);
    EXPECT_FALSE(model.health());
    EXPECT_FALSE(model.lastUpdated().isValid());

    EXPECT_TRUE(runTask(model.refresh(3s)));
    EXPECT_EQ(model.state(), State::degraded);
    // baseUrl is rebuilt from the new port.
    EXPECT_EQ(model.baseUrl().port(), newGateway.port());
}

TEST(GatewayStatusModel, PollsUntilStopped)
{
    FakeGateway server;
    server.on("GET", "v1/health", 200, healthJson());
    // The 40ms interval lets three or more checks happen quickly.
    GatewayStatusModel model(server.port(), {.pollInterval = 40ms});
    model.startPolling();
    model.startPolling(); // already polling: nothing more
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() >= 3; }));
    EXPECT_EQ(model.state(), State::ready);

    model.stopPolling();
    const auto seen = server.requests().size();
    spinFor(150ms);
    EXPECT_LE(server.requests().size(), seen + 1); // at most the check already under way
    EXPECT_EQ(model.state(), State::ready);        // stopping keeps the last verdict

    // Restarting after a stop resumes checks, so a 503 with an empty body soon turns the verdict
    // offline.
    server.on("GET", "v1/health", 503, "");
    model.startPolling();
    ASSERT_TRUE(spinUntil([&] { return model.state() == State::offline; }));
    model.stopPolling();
}

TEST(GatewayStatusModel, PollingEndsWithTheModelEvenMidCheck)
{
    FakeGateway server;
    // The 100ms reply delay is longer than the 20ms interval, so the model is destroyed while its
    // first request is still pending.
    server.on("GET", "v1/health", FakeGateway::Reply{200, healthJson(), 100ms, {}});
    auto model = std::make_unique<GatewayStatusModel>(server.port(), GatewayStatusModel::Options{.pollInterval = 20ms});
    model->startPolling();
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
    model.reset(); // mid-check: the loop holds the model weakly and ends with it
    // A dozen intervals and the delayed reply later, nothing has asked again.
    spinFor(250ms);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(GatewayStatusModel, WaitsForTheExpectedVersion)
{
    FakeGateway server;
    GatewayStatusModel model(server.port());

    // A zero deadline gives up without sending a single request.
    EXPECT_FALSE(runTask(model.waitUntilReady(0ms, 10ms)));
    EXPECT_TRUE(server.requests().isEmpty());

    // Version 0.5.1 is not the expected one, so waiting keeps polling at the 50ms interval until
    // the 300ms deadline passes.
    server.on("GET", "v1/health", 200, healthJson("ok", "ready", "0.5.1"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(runTask(model.waitUntilReady(300ms, 50ms)));
    EXPECT_GE(timer.elapsed(), 290); // kept asking until the deadline
    EXPECT_GE(server.requests().size(), 1);

    // An unavailable app server still satisfies the wait on the first reply. Only the expected
    // version matters here, not a ready state.
    server.on("GET", "v1/health", 200, healthJson("ok", "unavailable"));
    server.clearRequests();
    EXPECT_TRUE(runTask(model.waitUntilReady(5s, 1s)));
    EXPECT_EQ(server.requests().size(), 1);

    Cancellation token;
    token.cancel();
    // A token cancelled beforehand makes the wait return false.
    EXPECT_FALSE(runTask(model.waitUntilReady(5s, 1s, token)));
}

// The cases are ordered by rule precedence. A NotFound or approval-pending service wins over a
// ready Gateway, and an unregistered service yields nothing while the Gateway still answers. A
// "codex unavailable" reply wins over its version and relay problems, and a version mismatch wins
// over a relay problem. Relay words match only in their exact case, so "Backoff" raises nothing.
TEST(GatewayStatusSummary, FirstMatchingRuleWins)
{
    auto health = [](const QString &appServer, const QString &version, const QString &relay) {
        GatewayHealth h;
        h.status = "ok";
        h.appServer = appServer;
        h.serverVersion = version;
        if (!relay.isEmpty())
            h.relay = GatewayRelayHealth{true, relayStateOf(relay), {}, {}, {}};
        return std::optional(h);
    };
    const auto good = health("ready", "0.5.2", {});
    using Service = platform::GatewayServiceStatus;
    struct Case {
        const char *name;
        State state;
        std::optional<GatewayHealth> health;
        Service service;
        bool desired;
        std::optional<QString> title;
        // The detail defaults to empty for cases that expect no summary; it is read only when a
        // title is expected.
        std::optional<QString> detail = {};
    };
    const QList<Case> cases{
        {"not found", State::ready, good, Service::NotFound, true, "后台服务注册异常", "请在概览检查服务状态和诊断。"},
        {"approval beats the Gateway", State::ready, good, Service::RequiresApproval, true, "等待系统授权", "请用 systemctl --user 启用 Pylora 后台服务。"},
        {"not registered, wanted", State::offline, {}, Service::NotRegistered, true, "后台服务尚未启用", "请在概览启用后台服务。"},
        {"not registered, not wanted", State::checking, {}, Service::NotRegistered, false, "后台服务已停用", "启用后 iPhone 才能连接这台 Mac。"},
        {"not registered but answering", State::ready, good, Service::NotRegistered, false, {}},
        {"offline", State::offline, {}, Service::Enabled, true, "本机 Gateway 无法连接", "最近一次检查未能连接本机服务；具体原因待核对。"},
        {"checking", State::checking, {}, Service::Enabled, true, {}},
        {"codex unavailable", State::degraded, health("unavailable", "0.1", "backoff"), Service::Enabled, true, "Codex 尚未就绪",
         "Gateway 可连接；请查看 Codex 校验结果和诊断。"},
        {"version mismatch", State::ready, health("ready", "0.5.3", "backoff"), Service::Enabled, true, "Gateway 版本不匹配",
         "请在概览核对当前服务版本后升级。"},
        {"relay authentication", State::ready, health("ready", "0.5.2", "authentication_failed"), Service::Enabled, true,
         "本机可用，远程登记需处理", "局域网连接仍可使用；请检查 Relay 登记与凭据。"},
        {"relay protocol", State::ready, health("ready", "0.5.2", "protocol_mismatch"), Service::Enabled, true,
         "本机可用，远程版本不兼容", "局域网连接仍可使用；请检查 Relay 与 Gateway 版本。"},
        {"relay identity", State::ready, health("ready", "0.5.2", "identity_error"), Service::Enabled, true,
         "本机可用，远程身份需处理", "局域网连接仍可使用；请检查 Relay 登记信息。"},
        {"relay backoff", State::ready, health("ready", "0.5.2", "backoff"), Service::Enabled, true,
         "本机可用，远程连接正在重试", "局域网连接仍可使用；请检查远程网络与 Relay 状态。"},
        {"relay online", State::ready, health("ready", "0.5.2", "online"), Service::Enabled, true, {}},
        {"relay word in other case", State::ready, health("ready", "0.5.2", "Backoff"), Service::Enabled, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto summary = gatewayStatusSummary(c.state, c.health, c.service, c.desired);
        // A summary must appear exactly when the case names a title; otherwise the assertion stops
        // the loop before any empty optional is dereferenced.
        ASSERT_EQ(summary.has_value(), c.title.has_value());
        if (summary) {
            EXPECT_EQ(summary->title, *c.title);
            EXPECT_EQ(summary->detail, *c.detail);
        }
    }
}
