/*
 * Tests CodexPageModel together with CodexGatewayUpgrade, driven by scripted upgrade steps or by a
 * FakeGateway that serves health, capabilities and feedback replies. The upgrade object outlives
 * the pages built on it. A page starts the upgrade and shows its running state and error. A page
 * destroyed mid-run neither stops it nor lets a later page start a second one, and the error goes
 * with the page. The first read fetches capabilities only once health reports the expected
 * version. The feedback form tracks whether the current report matches one already sent or one
 * whose outcome is unknown.
 */
#include "CoroTest.h"
#include "FakeGateway.h"
#include "codex/CodexGatewayUpgrade.h"
#include "codex/qml/CodexPageModel.h"
#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayCodexModel.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pylora;
using namespace pylora::codex;
using platform::GatewayServiceStatus;
using pylora::test::FakeGateway;
using pylora::test::runTask;
using pylora::test::spinUntil;

namespace {

// Health of a ready Gateway reporting the given serverVersion. The tests pass 0.5.2 to allow reads
// and 0.5.1 to get the upgrade card.
QByteArray healthJson(const QString &version)
{
    return QStringLiteral(R"({"status": "ok", "protocolVersion": 1, "serverVersion": "%1", "appServer": "ready",
        "codexVersion": "0.1", "compatibility": "ok"})")
        .arg(version)
        .toUtf8();
}

management::GatewayCodexModelSetup codexSetup()
{
    management::GatewayCodexModelSetup setup;
    setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
    return setup;
}

// Scripted steps of an upgrade, and what they were asked.
struct UpgradeScript {
    bool restarts = true;
    CodexGatewayUpgrade::Refusal refusal;
    bool becomesReady = true;
    std::optional<QString> serverVersion;
    // Counters the tests check, for example one restart despite upgradeGateway being called from
    // two pages.
    int restartCalls = 0;
    int capabilityReads = 0;
    std::chrono::milliseconds restartDelay{0};

    // Each lambda captures this and reads the fields when it is called, not when steps() runs. The
    // script must therefore outlive the upgrade built from it, and a field changed between runs
    // takes effect on the next run.
    CodexGatewayUpgrade::Steps steps()
    {
        CodexGatewayUpgrade::Steps s;
        s.restart = [this]() -> QCoro::Task<bool> {
            ++restartCalls;
            // A positive delay keeps the restart, and so the whole upgrade, running long enough
            // for a test to destroy its page mid-run.
            if (restartDelay.count() > 0)
                co_await sleepFor(restartDelay);
            co_return restarts;
        };
        s.refusal = [this] { return refusal; };
        s.waitUntilReady = [this](Cancellation) -> QCoro::Task<bool> { co_return becomesReady; };
        s.serverVersion = [this] { return serverVersion; };
        s.readCapabilities = [this](Cancellation) -> QCoro::Task<> {
            ++capabilityReads;
            co_return;
        };
        return s;
    }
};

} // namespace

TEST(CodexGatewayUpgrade, TheUpgradeSucceedsOnlyForTheExpectedVersionAndOtherwiseSaysWhy)
{
    struct Case {
        const char *name;
        bool restarts;
        CodexGatewayUpgrade::Refusal refusal;
        bool ready;
        std::optional<QString> version;
        std::optional<QString> message;
        int reads;
    };
    // Only the successful case reads capabilities. A refused restart, or a wait that ends not
    // ready with or without a reported version, stops before the read with its own message.
    const Case cases[] = {
        {"upgraded", true, {}, true, QStringLiteral("0.5.2"), std::nullopt, 1},
        {"refused with the service's error", false, {QStringLiteral("启动失败。"), GatewayServiceStatus::Enabled, CodexRestartHold::none},
         true, std::nullopt, QStringLiteral("启动失败。"), 0},
        {"refused, needs approval", false, {std::nullopt, GatewayServiceStatus::RequiresApproval, CodexRestartHold::none}, true,
         std::nullopt, QStringLiteral("请用 systemctl --user 启用 Pylora 后台服务。"), 0},
        {"refused during an update hold", false, {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::updateMaintenance},
         true, std::nullopt, QStringLiteral("App 更新正在维护 Gateway，请在更新完成后重试。"), 0},
        {"no health in time", true, {}, false, std::nullopt,
         QStringLiteral("等待 Gateway 启动超时。请在概览页检查后台服务状态或导出诊断日志。"), 0},
        {"still the old version", true, {}, false, QStringLiteral("0.4.9"),
         QStringLiteral("后台仍在运行 Gateway 0.4.9，需要 0.5.2。请在概览页检查后台服务。"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeScript script;
        script.restarts = c.restarts;
        script.refusal = c.refusal;
        script.becomesReady = c.ready;
        script.serverVersion = c.version;
        CodexGatewayUpgrade upgrade(script.steps());
        CodexPageModel page;
        // Only the upgrade source is given. The page needs no status or Codex model to start and
        // report an upgrade.
        page.setSources(nullptr, nullptr, nullptr, &upgrade);
        page.upgradeGateway();
        runTask(upgrade.wait());
        EXPECT_FALSE(upgrade.isUpgrading());
        EXPECT_EQ(upgrade.errorMessage(), c.message);
        EXPECT_EQ(script.capabilityReads, c.reads);
    }
}

TEST(CodexGatewayUpgrade, APageBuiltAgainDuringAnUpgradeCannotStartASecondOne)
{
    UpgradeScript script;
    // The delay keeps the refused restart running while the first page is destroyed and the second
    // is built.
    script.restartDelay = 200ms;
    script.restarts = false;
    script.refusal.state = GatewayServiceStatus::NotRegistered;
    CodexGatewayUpgrade upgrade(script.steps());
    {
        CodexPageModel first;
        first.setSources(nullptr, nullptr, nullptr, &upgrade);
        first.upgradeGateway();
        EXPECT_TRUE(first.isUpgrading());
    } // the page goes away while the upgrade runs
    CodexPageModel second;
    second.setSources(nullptr, nullptr, nullptr, &upgrade);
    // The second page takes the running state from the shared upgrade object. It shows the upgrade
    // card and blocks Codex actions without having started anything.
    EXPECT_TRUE(second.isUpgrading());
    EXPECT_TRUE(second.isCodexActionBlocked());
    EXPECT_EQ(second.gate(), CodexPageModel::Gate::UpgradeCard);
    second.upgradeGateway();
    runTask(upgrade.wait());
    // One restart, although upgradeGateway was also called from the second page while the first
    // run was still going.
    EXPECT_EQ(script.restartCalls, 1);
    // A NotRegistered service with no error text and no hold gives this refusal message, the same
    // one the rules test expects for that state.
    EXPECT_EQ(second.frame().upgradeError, QStringLiteral("Gateway 不会自动启动。"));

    // A new upgrade clears the earlier message at its start.
    script.restarts = true;
    // Started on the upgrade object directly. The earlier message is already gone when the call
    // returns, while the delayed restart is still pending.
    upgrade.upgradeGateway();
    EXPECT_FALSE(upgrade.hasError());
    runTask(upgrade.wait());
    EXPECT_FALSE(upgrade.hasError());
}

// The upgrade outlives its page, its message does not: a page visited again starts without one.
TEST(CodexGatewayUpgrade, TheMessageBelongsToThePageThatShowsIt)
{
    UpgradeScript script;
    script.restarts = false;
    script.refusal.state = GatewayServiceStatus::NotRegistered;
    CodexGatewayUpgrade upgrade(script.steps());
    {
        CodexPageModel page;
        page.setSources(nullptr, nullptr, nullptr, &upgrade);
        page.upgradeGateway();
        runTask(upgrade.wait());
        EXPECT_EQ(page.frame().upgradeError, QStringLiteral("Gateway 不会自动启动。"));
    }
    // Destroying the page that showed the message removed it from the upgrade as well.
    EXPECT_FALSE(upgrade.hasError()) << "left with its page";

    // Ended while no page was shown: the next visit finds no message either.
    script.restartDelay = 200ms;
    {
        CodexPageModel page;
        page.setSources(nullptr, nullptr, nullptr, &upgrade);
        page.upgradeGateway();
    }
    EXPECT_TRUE(upgrade.isUpgrading());
    runTask(upgrade.wait());
    CodexPageModel again;
    again.setSources(nullptr, nullptr, nullptr, &upgrade);
    // The second run ended in a refusal while no page existed, yet the new page shows no error.
    // The restart count confirms that both runs happened.
    EXPECT_FALSE(again.frame().hasUpgradeError);
    EXPECT_EQ(script.restartCalls, 2);
}

TEST(CodexPageModel, FirstReadWaitsForTheRunningPollInsteadOfSkipping)
{
    FakeGateway server;
    // The health reply is held for 300 ms, so a poll is still waiting for it when the first read
    // becomes active.
    server.on("GET", "v1/health", FakeGateway::Reply{200, healthJson("0.5.2"), 300ms, {}});
    server.on("GET", "v1/local/codex/capabilities", 200, R"({"sandbox": true})");
    gateway::GatewayStatusModel status(server.port());
    management::GatewayCodexModel codex(server.port(), codexSetup());
    status.startPolling();
    ASSERT_TRUE(spinUntil([&] { return status.isRefreshing(); }));

    CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    page.firstRead()->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return !codex.panes().capabilities.isEmpty(); }, 5s));
    // A single request shows that the first read waited for the poll's health answer and then read
    // once.
    EXPECT_EQ(server.requestsTo("v1/local/codex/capabilities").size(), 1);
    status.stopPolling();
}

TEST(CodexPageModel, FirstReadSkipsTheCapabilitiesOfAnOlderGateway)
{
    FakeGateway server;
    server.on("GET", "v1/health", 200, healthJson("0.5.1"));
    server.on("GET", "v1/local/codex/capabilities", 200, "{}");
    gateway::GatewayStatusModel status(server.port());
    management::GatewayCodexModel codex(server.port(), codexSetup());
    CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    // Runs the first read directly to its end. Version 0.5.1 is older than the expected one, so no
    // capabilities are requested.
    runTask(page.runFirstRead(Cancellation()));
    EXPECT_TRUE(server.requestsTo("v1/local/codex/capabilities").isEmpty());
    EXPECT_EQ(page.gate(), CodexPageModel::Gate::UpgradeCard);
    // Even with a placeholder set, the waiting text names the pending upgrade.
    page.capabilities()->setPlaceholder(QStringLiteral("p"));
    EXPECT_EQ(page.capabilities()->waitingText(), QStringLiteral("等待 Gateway 升级完成后读取。"));

    // Once health reports the expected version, a second first read requests capabilities once and
    // hides the version footer.
    server.on("GET", "v1/health", 200, healthJson("0.5.2"));
    runTask(page.runFirstRead(Cancellation()));
    EXPECT_EQ(server.requestsTo("v1/local/codex/capabilities").size(), 1);
    EXPECT_FALSE(page.frame().showFooter);
}

TEST(CodexPageModel, FeedbackFormFollowsTheReceipt)
{
    FakeGateway server;
    server.on("GET", "v1/health", 200, healthJson("0.5.2"));
    server.on("POST", "v1/local/codex/feedback", 200, "{}");
    gateway::GatewayStatusModel status(server.port());
    management::GatewayCodexModel codex(server.port(), codexSetup());
    CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    ASSERT_TRUE(runTask(status.refresh(3s)));

    // Surrounding whitespace does not make the reason blank.
    page.setProperty("feedbackReason", QStringLiteral("  卡住了 "));
    EXPECT_TRUE(page.feedback().sendEnabled);
    page.sendFeedback();
    runTask(page.waitForOperation());
    EXPECT_EQ(page.feedback().sendTitle, QStringLiteral("已发送"));
    EXPECT_TRUE(page.feedback().statusVisible);
    // Changing includeLogs makes this a different report from the one sent, so the title returns
    // to its sending form and the status line hides.
    page.setProperty("includeLogs", true);
    EXPECT_EQ(page.feedback().sendTitle, QStringLiteral("发送反馈"));
    EXPECT_FALSE(page.feedback().statusVisible);
    page.clearFeedback();
    EXPECT_FALSE(page.property("includeLogs").toBool());
    EXPECT_EQ(page.property("feedbackClassification").toString(), QStringLiteral("bug"));
    // After clearFeedback, typing the same trimmed reason with logs off matches the sent report
    // again. The record of what was sent survives the clear.
    page.setProperty("feedbackReason", QStringLiteral("卡住了"));
    EXPECT_EQ(page.feedback().sendTitle, QStringLiteral("已发送"));
}

TEST(CodexPageModel, AFeedbackOfUnknownOutcomeCannotBeSentAgainAsItIs)
{
    FakeGateway server;
    server.on("GET", "v1/health", 200, healthJson("0.5.2"));
    // The reply takes 3 s but the client gives up after 300 ms, so the send ends without knowing
    // whether the feedback arrived.
    server.on("POST", "v1/local/codex/feedback", FakeGateway::Reply{200, "{}", 3s, {}});
    gateway::GatewayStatusModel status(server.port());
    auto setup = codexSetup();
    setup.clientOptions.feedbackTimeout = 300ms;
    management::GatewayCodexModel codex(server.port(), setup);
    CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    ASSERT_TRUE(runTask(status.refresh(3s)));

    page.setProperty("feedbackReason", QStringLiteral("卡住了"));
    page.sendFeedback();
    runTask(page.waitForOperation());
    const auto form = page.feedback();
    EXPECT_EQ(form.sendTitle, QStringLiteral("发送反馈"));
    // The form is not marked sent, yet the same text cannot be sent again until the reason
    // changes.
    EXPECT_FALSE(form.sendEnabled);
    EXPECT_TRUE(form.statusVisible);
    EXPECT_EQ(page.feedbackSend()->lineTitle(), QStringLiteral("反馈发送结果未知"));
    page.setProperty("feedbackReason", QStringLiteral("卡住了，补充一句"));
    EXPECT_TRUE(page.feedback().sendEnabled);
}
