// Building the five models of a managing copy, their port subscription and their guards.
#include "ShellFixture.h"

#include "CoroTest.h"
#include "FakeGateway.h"
#include "gateway_client/GatewayStatusModel.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::app;

// With empty preferences and no gateway configuration, the models want the gateway running, store
// that choice, and use port 8787.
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

// A string under the boolean key counts as absent when read, so the first-launch default of true
// applies. The stored string itself is left unchanged.
TEST(HostAppModels, AStoredValueOfAnotherTypeIsReadAsAbsentButNotOverwritten)
{
    test::ShellFixture fixture;
    fixture.preferences.setValue(QStringLiteral("gateway.desiredRunning"), QStringLiteral("yes"));
    auto models = fixture.makeModels();
    EXPECT_TRUE(models->lifecycleModel()->desiredRunning());
    EXPECT_EQ(fixture.preferences.value(QStringLiteral("gateway.desiredRunning")), QJsonValue(QStringLiteral("yes")));
}

// A gateway configuration at port 9100 with no stored choice starts the gateway stopped and writes
// false.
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

// A stored pause whose recovery inputs match shows as paused, with the stored failure text. A
// maintenance record, even an unreadable one, later takes precedence.
TEST(HostAppModels, PausedRecoveryAndMaintenanceShowInTheLifecycleModel)
{
    test::ShellFixture fixture;
    fixture.preferences.setValue(QStringLiteral("gateway.recoveryPaused"), true);
    fixture.preferences.setValue(QStringLiteral("gateway.startupFailure"), QStringLiteral("启动失败"));
    // The pause belongs to these inputs (no bundle, no gateway.json); other inputs would lift it.
    fixture.preferences.setValue(QStringLiteral("gateway.recoveryInputs"), QStringLiteral("unknown|0.0"));
    {
        // Scoped, so these models are destroyed before the next ones are built over the same
        // folder.
        auto models = fixture.makeModels();
        EXPECT_EQ(models->lifecycleModel()->startupPhase(), QStringLiteral("自动恢复已暂停"));
        EXPECT_EQ(models->lifecycleModel()->errorMessage(), QStringLiteral("启动失败"));
    }
    // With the stored choice removed, the last check can show that nothing writes it back.
    fixture.preferences.remove(QStringLiteral("gateway.desiredRunning"));
    fixture.writeFile(QStringLiteral("update-maintenance.json"), "not a record");
    auto models = fixture.makeModels();
    EXPECT_EQ(models->lifecycleModel()->startupPhase(), QStringLiteral("更新维护尚未结束"));
    EXPECT_EQ(models->lifecycleModel()->errorMessage(), QStringLiteral("已暂停后台服务自动恢复，需要先确认应用安装状态。"));
    // Nothing is written while maintenance holds the Gateway.
    EXPECT_FALSE(fixture.preferences.contains(QStringLiteral("gateway.desiredRunning")));
}

// Creation delivers the port once. A refresh that finds the same port delivers nothing. A new port
// reaches the status, power and management models and counts one more delivery.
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

// Models keep the coordinator revision they were built at. After an incompatible copy is detected,
// the old models can no longer manage, even once the copy leaves and the coordinator refreshes.
// Models built afterwards can manage.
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

// Starting switches on the update, status and power models. The shutdown order is checked by
// taking a snapshot of which models are stopped at the first signal from the status model and at
// the first from the management model.
TEST(HostAppModels, StartAndShutDownInOrder)
{
    // A status check kept in flight, so that stopping the status model shows.
    test::FakeGateway server;
    server.on("GET", "v1/health", test::FakeGateway::Reply{200, "{}", std::chrono::seconds(5), {}});
    test::ShellFixture fixture;
    fixture.writeGatewayConfiguration(server.port());
    auto models = fixture.makeModels();
    models->managementModel()->publishDevices({});
    models->startModels();
    EXPECT_TRUE(models->updateModel()->isStarted());
    EXPECT_TRUE(models->statusModel()->isPolling());
    EXPECT_TRUE(models->powerModel()->isPolling());
    // Shutdown begins only once a health check is actually running.
    ASSERT_TRUE(test::spinUntil([&] { return models->statusModel()->isRefreshing(); }));

    // What is already stopped when the status model and then the management model stop.
    struct Stopped {
        bool update, power, lifecycle, management;
        bool operator==(const Stopped &) const = default;
    };
    // Each field is true when that model has already stopped: update suspended, power no longer
    // polling, lifecycle management suspended, management without device connections.
    const auto stopped = [&] {
        return Stopped{models->updateModel()->isSuspended(), !models->powerModel()->isPolling(),
                       models->lifecycleModel()->managementSuspended(), !models->managementModel()->hasCurrentDeviceConnections()};
    };
    std::optional<Stopped> atStatus, atManagement;
    // Only the first change is recorded, which is the status model ending its refresh.
    QObject::connect(models->statusModel(), &gateway::GatewayStatusModel::isRefreshingChanged, [&] {
        if (!atStatus)
            atStatus = stopped();
    });
    QObject::connect(models->managementModel(), &management::GatewayManagementModel::devicesChanged, [&] {
        if (!atManagement)
            atManagement = stopped();
    });
    test::runTask(models->shutDownModels());
    // When the status model stops, only the update model is already suspended. By the time the
    // management model changes, all four have stopped.
    EXPECT_EQ(atStatus, (Stopped{true, false, false, false}));
    EXPECT_EQ(atManagement, (Stopped{true, true, true, true}));
    EXPECT_FALSE(models->statusModel()->isPolling());
}

// A leftover temporary record file in the data folder is deleted when models are built.
TEST(HostAppModels, AManagingCopyRemovesTemporaryFilesOfKilledRecordWrites)
{
    test::ShellFixture fixture;
    QFile::setPermissions(fixture.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString name = QStringLiteral(".update-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    fixture.writeFile(name, "{");
    auto models = fixture.makeModels();
    EXPECT_FALSE(QFileInfo::exists(fixture.folder + QLatin1Char('/') + name));
}

TEST(HostAppModels, TheUpdateModelIsRestoredUnderTheEnvironmentsReleaseRules)
{
    test::ShellFixture fixture;
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("120");
    release.minimumSystemVersion = QStringLiteral("99.0");
    release.url = QUrl(QStringLiteral("https://updates.example/Pylora-1.5.0-120-x86_64.tar"));
    release.size = 1000;
    release.signature = QStringLiteral("c2ln");
    update::MacUpdateSchedule schedule;
    schedule.enabled = true;
    schedule.download = update::MacUpdateSchedule::Download{release, 1, std::nullopt, false};
    // Stored as JSON under the schedule's preference key, where the update model reads it when
    // created.
    fixture.preferences.setValue(QLatin1String(update::MacUpdateSchedule::PreferenceKey), schedule.toJson());
    auto environment = fixture.environment();
    // The release wants a newer system, so only the environment's rule lets it through.
    environment.validateRelease = [](const installer::MacUpdateRelease &, const QString &) {};
    HostAppModels models(fixture.coordinator, environment);
    // The restored pending download comes back as waiting to retry, with its release version
    // intact.
    EXPECT_EQ(models.updateModel()->phase(), update::MacUpdateModel::Phase::waitingToRetry);
    EXPECT_EQ(models.updateModel()->releaseVersion(), QStringLiteral("1.5.0"));
}
