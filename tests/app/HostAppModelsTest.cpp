// Building the five models of a managing copy, their port subscription and their guards.
#include "ShellFixture.h"

#include "CoroTest.h"
#include "common/Json.h"
#include "gateway_client/GatewayStatusModel.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::app;

TEST(HostAppModels, FirstLaunchWantsTheGatewayRunningAndStoresIt)
{
    test::ShellFixture fixture;
    auto models = fixture.makeModels();
    EXPECT_TRUE(models->lifecycleModel()->desiredRunning());
    EXPECT_EQ(fixture.preferences.boolValue(QStringLiteral("gateway.desiredRunning")), true);
    EXPECT_EQ(models->lifecycleModel()->startupPhase(), QStringLiteral("正在检查"));
    EXPECT_EQ(models->powerModel()->port(), 8787);
    EXPECT_EQ(models->updateModel()->phase(), update::MacUpdateModel::Phase::idle);
    EXPECT_EQ(models->updateModel()->message(), QStringLiteral("检查 Pylora 的新版本。"));
}

TEST(HostAppModels, AStoredValueOfAnotherTypeIsReadAsAbsentButNotOverwritten)
{
    test::ShellFixture fixture;
    fixture.preferences.setValue(QStringLiteral("gateway.desiredRunning"), QStringLiteral("yes"));
    auto models = fixture.makeModels();
    EXPECT_TRUE(models->lifecycleModel()->desiredRunning());
    EXPECT_EQ(fixture.preferences.value(QStringLiteral("gateway.desiredRunning")), QJsonValue(QStringLiteral("yes")));
}

TEST(HostAppModels, AnExistingConfigurationWithoutServiceStartsStopped)
{
    test::ShellFixture fixture;
    fixture.writeGatewayConfiguration(9100);
    auto models = fixture.makeModels();
    EXPECT_FALSE(models->lifecycleModel()->desiredRunning());
    EXPECT_EQ(fixture.preferences.boolValue(QStringLiteral("gateway.desiredRunning")), false);
    EXPECT_EQ(models->lifecycleModel()->codexVersion(), QStringLiteral("0.9.0"));
    // The stored port reaches every model during creation.
    EXPECT_EQ(models->statusModel()->port(), 9100);
    EXPECT_EQ(models->managementModel()->port(), 9100);
    EXPECT_EQ(models->powerModel()->port(), 9100);
}

TEST(HostAppModels, PausedRecoveryAndMaintenanceShowInTheLifecycleModel)
{
    test::ShellFixture fixture;
    fixture.preferences.setValue(QStringLiteral("gateway.recoveryPaused"), true);
    fixture.preferences.setValue(QStringLiteral("gateway.startupFailure"), QStringLiteral("启动失败"));
    // The pause belongs to these inputs (no bundle, no gateway.json); other inputs would lift it.
    fixture.preferences.setValue(QStringLiteral("gateway.recoveryInputs"), QStringLiteral("unknown|0.0"));
    {
        auto models = fixture.makeModels();
        EXPECT_EQ(models->lifecycleModel()->startupPhase(), QStringLiteral("自动恢复已暂停"));
        EXPECT_EQ(models->lifecycleModel()->errorMessage(), QStringLiteral("启动失败"));
    }
    fixture.preferences.remove(QStringLiteral("gateway.desiredRunning"));
    fixture.writeFile(QStringLiteral("update-maintenance.json"), "not a record");
    auto models = fixture.makeModels();
    EXPECT_EQ(models->lifecycleModel()->startupPhase(), QStringLiteral("更新维护尚未结束"));
    EXPECT_EQ(models->lifecycleModel()->errorMessage(), QStringLiteral("已暂停后台服务自动恢复，需要先确认应用安装状态。"));
    // Nothing is written while maintenance holds the Gateway.
    EXPECT_FALSE(fixture.preferences.contains(QStringLiteral("gateway.desiredRunning")));
}

TEST(HostAppModels, PortSubscriptionDeliversNewPortsOnce)
{
    test::ShellFixture fixture;
    auto models = fixture.makeModels();
    const int deliveries = models->managementModel()->portUpdates();
    EXPECT_EQ(deliveries, 1);

    models->lifecycleModel()->refresh();
    EXPECT_EQ(models->managementModel()->portUpdates(), 1);

    fixture.writeGatewayConfiguration(9200);
    models->lifecycleModel()->refresh();
    EXPECT_EQ(models->statusModel()->port(), 9200);
    EXPECT_EQ(models->powerModel()->port(), 9200);
    EXPECT_EQ(models->managementModel()->port(), 9200);
    EXPECT_EQ(models->managementModel()->portUpdates(), 2);

    // The same port again (a changed device name) is not delivered.
    fixture.writeFile(QStringLiteral("gateway.json"),
                      R"({"version":1,"hostId":"h","codexExecutable":"c","codexVersion":"v","deviceName":"Other","port":9200})");
    models->lifecycleModel()->refresh();
    EXPECT_EQ(models->lifecycleModel()->deviceName(), QStringLiteral("Other"));
    EXPECT_EQ(models->managementModel()->portUpdates(), 2);
}

TEST(HostAppModels, ClosuresOfAnOlderHolderStaySilent)
{
    test::ShellFixture fixture;
    auto old = fixture.makeModels();
    const qint64 revision = fixture.coordinator->revision();
    EXPECT_TRUE(HostAppModels::canManage(*fixture.coordinator, revision));
    EXPECT_TRUE(old->lifecycleModel()->canManage());

    fixture.others = {HostRunningApplication{7, std::nullopt, QStringLiteral("v"), false}};
    ASSERT_TRUE(fixture.coordinator->detectIncompatibleCopy());
    EXPECT_FALSE(old->lifecycleModel()->canManage());
    fixture.others.clear();
    ASSERT_TRUE(fixture.coordinator->refresh());
    EXPECT_FALSE(old->lifecycleModel()->canManage());
    auto fresh = fixture.makeModels();
    EXPECT_TRUE(fresh->lifecycleModel()->canManage());
}

TEST(HostAppModels, StartAndShutDownInOrder)
{
    test::ShellFixture fixture;
    auto models = fixture.makeModels();
    models->startModels();
    EXPECT_TRUE(models->updateModel()->isStarted());
    EXPECT_TRUE(models->statusModel()->isPolling());
    EXPECT_TRUE(models->powerModel()->isPolling());
    test::runTask(models->shutDownModels());
    EXPECT_TRUE(models->updateModel()->isSuspended());
    EXPECT_FALSE(models->statusModel()->isPolling());
    EXPECT_FALSE(models->powerModel()->isPolling());
    EXPECT_TRUE(models->lifecycleModel()->managementSuspended());
    EXPECT_FALSE(models->managementModel()->hasCurrentDeviceConnections());
}

TEST(HostAppModels, AnUnreadableUpdateTransactionAsksForRecovery)
{
    test::ShellFixture fixture;
    fixture.writeFile(QStringLiteral("app-update.json"), "{}");
    auto models = fixture.makeModels();
    EXPECT_TRUE(models->updateModel()->needsRecovery());
    EXPECT_EQ(models->updateModel()->phase(), update::MacUpdateModel::Phase::recoveryRequired);
    EXPECT_FALSE(models->updateModel()->message().isEmpty());
}

namespace {
QJsonObject scheduleWith(bool enabled, qint64 attempts, bool paused)
{
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("120");
    release.minimumSystemVersion = QStringLiteral("5.10");
    release.url = QUrl(QStringLiteral("https://updates.example/Pylora-1.5.0-120-x86_64.tar"));
    release.size = 1000;
    release.signature = QStringLiteral("c2ln");
    update::MacUpdateSchedule schedule;
    schedule.enabled = enabled;
    schedule.nextCheck = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    schedule.download = update::MacUpdateSchedule::Download{release, attempts, std::nullopt, paused};
    return schedule.toJson();
}
} // namespace

TEST(HostAppModels, RestoresAPendingDownloadFromTheSchedule)
{
    using Phase = update::MacUpdateModel::Phase;
    const struct {
        bool enabled;
        qint64 attempts;
        bool paused;
        bool validRelease;
        std::optional<Phase> phase; // nothing: the pending download is dropped
    } cases[] = {
        {true, 0, false, true, Phase::waitingToRetry},
        {true, 2, false, true, Phase::waitingToRetry},
        {true, 3, false, true, Phase::available},
        {true, 1, true, true, Phase::available},
        {false, 1, false, true, Phase::available},
        {true, 4, false, true, std::nullopt},
        {true, -1, false, true, std::nullopt},
        {true, 1, false, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.attempts << c.paused << c.validRelease);
        test::ShellFixture fixture;
        fixture.preferences.setValue(QStringLiteral("appUpdate.schedule"), scheduleWith(c.enabled, c.attempts, c.paused));
        auto environment = fixture.environment();
        environment.validateRelease = [&](const installer::MacUpdateRelease &, const QString &build) {
            EXPECT_EQ(build, QStringLiteral("100"));
            if (!c.validRelease)
                throw Error(QStringLiteral("无效"));
        };
        HostAppModels models(fixture.coordinator, environment);
        const auto *update = models.updateModel();
        const auto stored = update::MacUpdateSchedule::decode(
            json::ObjectReader(*fixture.preferences.value(QStringLiteral("appUpdate.schedule"))));
        if (c.phase) {
            EXPECT_EQ(update->phase(), *c.phase);
            EXPECT_EQ(update->releaseVersion(), QStringLiteral("1.5.0"));
            EXPECT_EQ(update->message(), *c.phase == Phase::waitingToRetry ? QStringLiteral("下载将按计划自动重试，也可以立即手动更新。")
                                                                          : QStringLiteral("发现 Pylora 1.5.0，可以手动下载更新。"));
            EXPECT_TRUE(stored.download.has_value());
        } else {
            EXPECT_EQ(update->phase(), Phase::idle);
            EXPECT_FALSE(update->releaseVersion().has_value());
            EXPECT_FALSE(stored.download.has_value());
            EXPECT_EQ(stored.nextCheck, QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
        }
        EXPECT_EQ(update->schedule().enabled, c.enabled);
    }
}

TEST(HostAppModels, AnUndecodableScheduleIsTheDefault)
{
    test::ShellFixture fixture;
    fixture.preferences.setValue(QStringLiteral("appUpdate.schedule"), QJsonObject{{QStringLiteral("nextCheck"), 3.5}});
    auto models = fixture.makeModels();
    EXPECT_EQ(models->updateModel()->schedule(), update::MacUpdateSchedule{});
    EXPECT_EQ(models->updateModel()->phase(), update::MacUpdateModel::Phase::idle);
}
