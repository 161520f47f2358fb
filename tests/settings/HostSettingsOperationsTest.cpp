// The settings operations over the lifecycle model: their notices, the recovery port, the
// questions and the status reads that must drop stale results.
#include "SettingsModelFixture.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using namespace std::chrono_literals;
using platform::GatewayServiceStatus;
using Kind = SettingsNotice::Kind;

namespace {

// A Gateway that answers the health check with the version the app expects.
void serveHealth(FakeGateway &gateway)
{
    // Only the Gateway in the port-change test serves this route. That is what separates the
    // "ready on the new port" case from the one on the silent port.
    gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200,
               R"({"status":"ok","protocolVersion":1,"serverVersion":"0.5.2","appServer":"ready","codexVersion":"1","compatibility":"ok"})");
}

} // namespace

TEST(HostSettingsOperations, APortChangeEndsInTheNoticeOfItsOutcome)
{
    // This fake stays alive for the whole test, so its port is the one where the health check
    // succeeds.
    FakeGateway answering;
    serveHealth(answering);
    // The probe is destroyed when the lambda returns. Its port was bound a moment ago and is free
    // now, and the cases use it as a port that gets no answer.
    const int silentPort = [] {
        FakeGateway probe; // a port nothing listens on once this one closes
        return int(probe.port());
    }();

    // The first five fields set up a row: the service status and the wish to run shape the model,
    // newPort is typed into the field, and codexInstalled decides whether a save can happen. The
    // last three fields are the expected notice, recovery port and stored port.
    struct Case {
        const char *name;
        GatewayServiceStatus status;
        bool desiredRunning;
        int newPort;
        bool codexInstalled;
        SettingsNotice notice;
        std::optional<int> recoveryPort;
        int storedPort;
    };
    // Traced from 8787: with no wish to run, 9100 is saved and the notice points to the next
    // start. With the service enabled and the answering port, the change takes effect. With the
    // silent port it is stored but 8787 is offered as the way back. Without Codex nothing is
    // stored and 8787 stays.
    const Case cases[] = {
        {"not meant to run", GatewayServiceStatus::NotRegistered, false, 9100, true,
         {Kind::success, QStringLiteral("端口已保存"), QStringLiteral("下次启动 Gateway 时生效。")}, std::nullopt, 9100},
        {"ready on the new port", GatewayServiceStatus::Enabled, true, int(answering.port()), true,
         {Kind::success, QStringLiteral("端口已生效"),
          QStringLiteral("Gateway 已在端口 %1 就绪。局域网直连设备需更新连接地址。").arg(answering.port())},
         std::nullopt, int(answering.port())},
        {"not ready in time", GatewayServiceStatus::Enabled, true, silentPort, true,
         {Kind::warning, QStringLiteral("端口已保存，服务尚未恢复"), QStringLiteral("新端口尚未就绪，请重试或恢复原端口。")}, 8787, silentPort},
        {"nothing stored", GatewayServiceStatus::Enabled, true, 9100, false,
         {Kind::failure, QStringLiteral("端口未保存"),
          QStringLiteral("没有找到可执行的 Codex CLI。请先安装 Codex，或确保它位于 PATH、Homebrew 或 nvm 目录中。")},
         std::nullopt, 8787},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new fixture, so no stored configuration or fake state carries over
        // between cases.
        SettingsModelFixture f;
        f.writeConfiguration(8787);
        f.codexInstalled = c.codexInstalled;
        f.make(c.status, c.desiredRunning);
        auto &s = f.makeSettings();
        s.setPortText(QString::number(c.newPort));
        // checkPort(false) runs the change to its end. Here false is the normal direction; the
        // next test passes true to head back to the recovery port.
        runTask(s.checkPort(false));
        EXPECT_EQ(s.portNotice(), c.notice);
        EXPECT_EQ(s.recoveryPort(), c.recoveryPort);
        // Whatever the outcome, no operation is left marked as running once the task has finished.
        EXPECT_EQ(s.operation(), std::nullopt);
        EXPECT_EQ(f.model->networkSettings().port, c.storedPort);
        EXPECT_EQ(s.baseline().port, c.storedPort);
        // After a save the field shows the stored port. When nothing was stored, the typed text is
        // left as it was so the user can correct it.
        EXPECT_EQ(s.portText(), QString::number(c.codexInstalled ? c.storedPort : c.newPort));
        // The status port is compared only in rows where a save happened.
        if (c.codexInstalled) {
            EXPECT_EQ(f.status->port(), c.storedPort);
        }
    }
}

TEST(HostSettingsOperations, TheRecoveryPortKeepsTheLastPortInEffectThroughFailedRetries)
{
    // Two ports nothing listens on once their probes close: the one in effect (not the default
    // port, where a Gateway may well answer) and the new one.
    const auto [inEffect, silentPort] = [] {
        // Both fakes are alive at the same time, so the two ports differ. Both close when the
        // lambda returns.
        FakeGateway first, second;
        return std::pair{int(first.port()), int(second.port())};
    }();
    SettingsModelFixture f;
    f.writeConfiguration(inEffect);
    f.make(GatewayServiceStatus::Enabled, true);
    auto &s = f.makeSettings();
    s.setPortText(QString::number(silentPort));
    // The first change is stored, but silentPort never gets ready, so inEffect becomes the way
    // back.
    runTask(s.checkPort(false));
    ASSERT_EQ(s.recoveryPort(), inEffect);

    // Retrying the same port is allowed while a recovery is pending, and fails the same way.
    s.setPortText(QString::number(silentPort));
    // The typed text now equals the stored port, yet saving stays allowed because a recovery is
    // pending.
    EXPECT_TRUE(s.canSavePort());
    EXPECT_TRUE(s.portNotice().has_value()); // editing keeps the notice while recovering
    runTask(s.checkPort(false));
    // A second failure must not replace the recovery port with silentPort, which is stored but
    // never worked.
    EXPECT_EQ(s.recoveryPort(), inEffect);

    // The way back fails too (nothing answers there either): it still points at that port.
    runTask(s.checkPort(true));
    // checkPort(true) stores the recovery port even though nothing answers there.
    EXPECT_EQ(f.model->networkSettings().port, inEffect);
    EXPECT_EQ(s.recoveryPort(), inEffect);
    // The result is still a warning rather than a success, because inEffect has no listener
    // either.
    EXPECT_EQ(s.portNotice()->kind, Kind::warning);
}

TEST(HostSettingsOperations, ApprovalPendingAfterAPortChangeSaysSoWithoutWaiting)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    // The service is enabled but waiting for system approval.
    f.make(GatewayServiceStatus::RequiresApproval, true);
    auto &s = f.makeSettings();
    s.setPortText(QStringLiteral("9100"));
    QElapsedTimer timer;
    timer.start();
    runTask(s.checkPort(false));
    // The 3000 ms bound shows that the change does not sit waiting for readiness while approval is
    // outstanding.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_EQ(s.portNotice()->message, QStringLiteral("请前往概览查看系统批准步骤。"));
    // Even so, the old port 8787 is still offered as the way back.
    EXPECT_EQ(s.recoveryPort(), 8787);
}

TEST(HostSettingsOperations, ARunningTaskMakesThePortChangeAskFirst)
{
    // A check that answers yes and a check that fails both lead to the question. Only the wording
    // differs.
    for (const bool checkFails : {false, true}) {
        SCOPED_TRACE(checkFails);
        SettingsModelFixture f;
        f.writeConfiguration(8787);
        f.make(GatewayServiceStatus::NotRegistered, true);
        auto &s = f.makeSettings();
        // The running-sessions fake is armed after the settings exist and before the change
        // starts.
        f.runningSessions->value = true;
        if (checkFails)
            f.runningSessions->failure = QStringLiteral("offline");
        s.setPortText(QStringLiteral("9100"));
        runTask(s.checkPort(false));
        // The check goes to 8787, where the Gateway still runs, and not to the typed 9100.
        EXPECT_EQ(f.runningSessions->ports, QList<int>{8787}); // asked on the port still in effect
        EXPECT_EQ(s.pendingPort(), 9100);
        EXPECT_EQ(s.portConfirmationMessage(),
                  checkFails ? QStringLiteral("暂时无法确认是否有任务正在执行。重启 Gateway 可能中断任务，并暂时断开 iPhone 连接。")
                             : QStringLiteral("有任务正在执行。重启 Gateway 可能中断任务，并暂时断开 iPhone 连接。"));
        EXPECT_EQ(s.operation(), std::nullopt);
        // While the question is open, nothing is stored.
        EXPECT_EQ(f.model->networkSettings().port, 8787);

        // Answered twice: saved once, and the question is gone.
        s.confirmPortChange();
        s.confirmPortChange();
        EXPECT_FALSE(s.portConfirmationMessage().has_value());
        EXPECT_FALSE(s.pendingPort().has_value());
        runTask(s.waitForTasks());
        EXPECT_EQ(f.model->networkSettings().port, 9100);
    }
}

TEST(HostSettingsOperations, ClosingThePortQuestionSavesNothing)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(GatewayServiceStatus::NotRegistered, true);
    auto &s = f.makeSettings();
    f.runningSessions->value = true;
    s.setPortText(QStringLiteral("9100"));
    runTask(s.checkPort(false));
    // Dismissing clears both the pending port and the question.
    s.dismissPortConfirmation();
    EXPECT_FALSE(s.pendingPort() || s.portConfirmationMessage());
    // With nothing pending, this confirmation starts no save, so 8787 is still stored after
    // waiting.
    s.confirmPortChange();
    runTask(s.waitForTasks());
    EXPECT_EQ(f.model->networkSettings().port, 8787);
}

TEST(HostSettingsOperations, ANameSaveReportsByTheWishToRun)
{
    // The service is NotRegistered in both runs, so only desiredRunning chooses the notice text.
    for (const bool desiredRunning : {false, true}) {
        SettingsModelFixture f;
        f.writeConfiguration(8787, QStringLiteral("Desk"));
        f.make(GatewayServiceStatus::NotRegistered, desiredRunning);
        auto &s = f.makeSettings();
        // The surrounding spaces are trimmed before the save, and both the baseline and the field
        // take the trimmed name.
        s.setDeviceName(QStringLiteral("  工作室  "));
        runTask(s.saveName());
        EXPECT_EQ(s.baseline().deviceName, QStringLiteral("工作室"));
        EXPECT_EQ(s.deviceName(), QStringLiteral("工作室"));
        EXPECT_EQ(s.nameNotice(), (SettingsNotice{Kind::success, QStringLiteral("名称已更新"),
                                                   desiredRunning ? QStringLiteral("iPhone 下次刷新时显示新名称，现有连接不受影响。")
                                                                  : QStringLiteral("下次启用 Gateway 时使用新名称。")}));
        EXPECT_EQ(s.operation(), std::nullopt);
    }
}

TEST(HostSettingsOperations, AReadOverTakenByAPortChangeOrCancelledPublishesNothing)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(GatewayServiceStatus::NotRegistered, true);
    auto &s = f.makeSettings();

    // Notifications: the read fails after the port changed; not even the warning shows.
    f.notifications->hold = true;
    f.notifications->failure = QStringLiteral("offline");
    // The token is never cancelled, so only the port change can make this read stale.
    auto notifications = TaskHandle<>::start([&](Cancellation token) { return s.loadNotifications(token); });
    EXPECT_TRUE(s.isLoadingNotifications());
    // With no running sessions, checkPort saves 9100 straight away without asking.
    f.runningSessions->value = false;
    s.setPortText(QStringLiteral("9100"));
    runTask(s.checkPort(false));
    ASSERT_EQ(s.baseline().port, 9100);
    f.notifications->release();
    // The failing reply arrives after the baseline moved to 9100. It is dropped, warning included,
    // yet the loading flag still clears.
    runTask(notifications.wait());
    EXPECT_FALSE(s.notificationNotice().has_value());
    EXPECT_FALSE(s.notificationStatus().has_value());
    EXPECT_FALSE(s.isLoadingNotifications());

    // Codex API: a reply to a cancelled read is dropped.
    f.codexAPI->hold = true;
    f.codexAPI->value.state = gateway::GatewayAPIState::ready;
    auto codex = TaskHandle<>::start([&](Cancellation token) { return s.loadCodexAPIStatus(token); });
    // The read is cancelled before the held reply is released, so its ready state is never
    // published.
    codex.cancel();
    f.codexAPI->release();
    runTask(codex.wait());
    EXPECT_FALSE(s.codexAPIStatus().has_value());
    EXPECT_FALSE(s.codexAPIRestartNeeded());

}

TEST(HostSettingsOperations, AnApplyMakesTheReadInFlightStale)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(GatewayServiceStatus::NotRegistered, false);
    auto &s = f.makeSettings();
    // The status read is held, so the apply below completes while the read is still pending.
    f.generationAPI->hold = true;
    f.generationAPI->value.state = gateway::GatewayAPIState::ready;
    auto generation = TaskHandle<>::start([&](Cancellation token) { return s.loadGenerationAPIStatus(token); });
    runTask(s.applyGenerationAPI(false, false));
    EXPECT_EQ(s.generationAPINotice()->title, QStringLiteral("API 配置已保存"));
    f.generationAPI->release();
    // The ready reply arrives after the apply and is dropped as stale.
    runTask(generation.wait());
    EXPECT_FALSE(s.generationAPIStatus().has_value());
    EXPECT_FALSE(s.generationAPIRestartNeeded());
}

TEST(HostSettingsOperations, NotificationCommandsSendOnlyTheirKeys)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(GatewayServiceStatus::NotRegistered, true);
    auto &s = f.makeSettings();
    // The origin and code are given with spaces; the sent commands must carry them trimmed.
    s.setNotificationOrigin(QStringLiteral("  https://push.example  "));
    s.setNotificationEnrollmentCode(QStringLiteral(" 1234 "));
    // enroll passes no enabled value and carries the origin and code. setEnabled carries only the
    // flag.
    runTask(s.sendNotificationCommand(QStringLiteral("enroll"), std::nullopt));
    runTask(s.sendNotificationCommand(QStringLiteral("setEnabled"), true));
    ASSERT_EQ(f.sentCommands.size(), 2);
    EXPECT_EQ(f.sentCommands[0].origin, QStringLiteral("https://push.example"));
    EXPECT_EQ(f.sentCommands[0].code, QStringLiteral("1234"));
    EXPECT_FALSE(f.sentCommands[0].enabled.has_value());
    EXPECT_FALSE(f.sentCommands[1].origin || f.sentCommands[1].code);
    EXPECT_EQ(f.sentCommands[1].enabled, true);
    // After sending, the enrollment code field is emptied. The origin field keeps its untrimmed
    // text.
    EXPECT_EQ(s.notificationEnrollmentCode(), QString());
    EXPECT_EQ(s.notificationOrigin(), QStringLiteral("  https://push.example  "));
    EXPECT_EQ(s.notificationNotice()->title, QStringLiteral("通知配置已保存"));

    // From here on the commands fake fails, so the next command ends in the fixed failure notice.
    f.commands->failure = QStringLiteral("refused");
    runTask(s.sendNotificationCommand(QStringLiteral("check"), std::nullopt));
    EXPECT_EQ(s.notificationNotice(), (SettingsNotice{Kind::failure, QStringLiteral("通知配置尚未同步"),
                                                      QStringLiteral("请检查 HTTPS 地址、登记码和网络。失败后重试原操作。")}));
    EXPECT_EQ(s.operation(), std::nullopt);
}

TEST(HostSettingsOperations, ACodexAPIChangeAsksThenMatchesOnlyTheNewKey)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(GatewayServiceStatus::NotRegistered, false);
    auto &s = f.makeSettings();

    // Switching on while the Gateway is not meant to run still asks.
    s.setCodexAPIEnabled(true);
    runTask(s.requestCodexAPIApply(false));
    EXPECT_EQ(s.codexAPIConfirmation(), QStringLiteral("持有访问密钥的设备将获得这台 Mac 的完整 Codex 访问权限，包括读写文件和执行命令。"
                                                       "配置将在下次启动 Gateway 时生效。"));
    EXPECT_TRUE(s.codexAPIDraft().has_value());
    // Confirming saves the API settings and produces a key whose fingerprint is 64 characters.
    runTask(s.confirmCodexAPIChange());
    EXPECT_FALSE(s.codexAPIConfirmation() || s.pendingCodexAPI());
    EXPECT_EQ(s.codexAPINotice()->title, QStringLiteral("API 配置已保存"));
    ASSERT_TRUE(s.codexAPIKeyFingerprint().has_value());
    EXPECT_EQ(s.codexAPIKeyFingerprint()->size(), 64);

    // A port change of an enabled API applies at once.
    s.setCodexAPIPort(QStringLiteral("4600"));
    runTask(s.requestCodexAPIApply(false));
    EXPECT_FALSE(s.codexAPIConfirmation().has_value());
    EXPECT_EQ(s.codexAPIBaseline().port, 4600);

    // A rotation asks with three sentences; the old key's report no longer matches.
    f.model->setDesiredRunning(true);
    const auto oldFingerprint = s.codexAPIKeyFingerprint();
    runTask(s.requestCodexAPIApply(true));
    EXPECT_EQ(s.codexAPIConfirmation(),
              QStringLiteral("持有访问密钥的设备将获得这台 Mac 的完整 Codex 访问权限，包括读写文件和执行命令。旧密钥将失效。"
                             "应用设置需要重启共享的 Codex 服务，可能中断 Pylora 和其他客户端正在执行的任务，并断开现有连接。"));
    f.model->setDesiredRunning(false);
    runTask(s.confirmCodexAPIChange());
    EXPECT_NE(s.codexAPIKeyFingerprint(), oldFingerprint);
    // The reported status mimics a Gateway running the saved host and port but still holding the
    // old key.
    auto &reported = f.codexAPI->value;
    reported.enabled = true;
    reported.host = QStringLiteral("0.0.0.0");
    reported.port = 4600;
    reported.state = gateway::GatewayAPIState::ready;
    reported.keyFingerprint = oldFingerprint;
    runTask(s.loadCodexAPIStatus());
    // Only the fingerprint differs, and that alone marks a restart as needed and offers the apply
    // again.
    EXPECT_FALSE(s.codexAPIStatusMatches());
    EXPECT_TRUE(s.codexAPIRestartNeeded());
    EXPECT_TRUE(s.canApplyCodexAPI()); // re-applying unchanged settings is offered
    EXPECT_EQ(s.codexAPIStatusText(), QStringLiteral("设置待生效"));

    // Once the report carries the new fingerprint, status and settings match and the card reads as
    // running.
    f.codexAPI->value.keyFingerprint = s.codexAPIKeyFingerprint();
    runTask(s.loadCodexAPIStatus());
    EXPECT_TRUE(s.codexAPIStatusMatches());
    EXPECT_FALSE(s.codexAPIRestartNeeded());
    EXPECT_EQ(s.codexAPIStatusText(), QStringLiteral("运行中"));

    // The key is there to copy; the generation API has none yet.
    EXPECT_EQ(s.codexAPIAccessKey()->size(), 64);
    // Asking for the generation key before one exists sets a failure notice on the generation
    // card.
    EXPECT_FALSE(s.generationAPIAccessKey().has_value());
    EXPECT_EQ(s.generationAPINotice(), (SettingsNotice{Kind::failure, QStringLiteral("无法读取访问密钥"),
                                                       QStringLiteral("尚未生成访问密钥，请先启用并保存 API。")}));
}

TEST(HostSettingsOperations, TheGenerationQuestionClearsItsNoticeAtOnceAndAnyCloseClearsIt)
{
    SettingsModelFixture f;
    f.writeConfiguration(8787);
    f.make(GatewayServiceStatus::NotRegistered, true);
    auto &s = f.makeSettings();
    // The failing read leaves a notice; the question below must clear it at once.
    f.generationAPI->failure = QStringLiteral("offline");
    runTask(s.loadGenerationAPIStatus());
    ASSERT_EQ(s.generationAPINotice()->title, QStringLiteral("暂未确认 API 状态"));
    s.setGenerationAPIEnabled(true);
    runTask(s.requestGenerationAPIApply(false));
    EXPECT_FALSE(s.generationAPINotice().has_value());
    ASSERT_TRUE(s.pendingGenerationAPI().has_value());
    // While the question is open, applying is not offered.
    EXPECT_FALSE(s.canApplyGenerationAPI());
    s.dismissGenerationAPIConfirmation();
    EXPECT_FALSE(s.pendingGenerationAPI() || s.generationAPIConfirmation());
    s.confirmGenerationAPI(); // nothing pending: nothing applied
    runTask(s.waitForTasks());
    EXPECT_FALSE(f.model->generationAPISettings().enabled);
}

TEST(HostSettingsOperations, TheModelGoingMidOperationLeavesNothingBehind)
{
    // The fixture lives on the heap, but only its settings model is reset mid-operation.
    auto f = std::make_unique<SettingsModelFixture>();
    f->writeConfiguration(8787);
    f->make(GatewayServiceStatus::NotRegistered, true);
    auto &s = f->makeSettings();
    f->runningSessions->hold = true;
    s.setPortText(QStringLiteral("9100"));
    // startCheckPort begins without waiting. The check stops at the held running-sessions fake
    // with the operation still marked.
    s.startCheckPort(false);
    EXPECT_EQ(s.operation(), HostSettingsModel::Operation::checkPort);
    // The settings model is destroyed while its task is suspended.
    f->settings.reset();
    f->runningSessions->release(); // the check resumes into a model that is gone
    // spinFor gives the resumed task time to run. It must not store 9100 into the lifecycle model.
    spinFor(20ms);
    EXPECT_EQ(f->model->networkSettings().port, 8787);
}
