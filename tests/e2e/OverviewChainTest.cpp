// The overview page's view model over the real chain: the login service's session back end
// starts the development bundle's launcher, which runs the Gateway stand-in; the page turns
// ready, loads the admin lists and switches the service off again.
#include "CoroTest.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "management/GatewayManagementModel.h"
#include "management/qml/OverviewPage.h"
#include "platform/NetworkPathMonitor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;

namespace {

constexpr std::chrono::seconds StartLimit{90};

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString supportFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora"); }

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The three models as the app holds them, over the development bundle in ~/Applications.
struct OverviewChain {
    QString bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    quint16 port = freePort();
    Preferences preferences{qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/overview-e2e.json")};
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<management::GatewayManagementModel> management;
    std::unique_ptr<management::OverviewPage> page;

    OverviewChain()
    {
        QDir().mkpath(QFileInfo(bundle).path());
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(PYLORA_DEV_BUNDLE), bundle}), 0);
        QDir().mkpath(supportFolder());
        QFile::setPermissions(supportFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile configuration(supportFolder() + QStringLiteral("/gateway.json"));
        EXPECT_TRUE(configuration.open(QIODevice::WriteOnly));
        configuration.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                      {QStringLiteral("hostId"), QStringLiteral("host_e2e")},
                                                      {QStringLiteral("codexExecutable"), QStringLiteral("/usr/bin/true")},
                                                      {QStringLiteral("codexVersion"), QStringLiteral("codex-cli 0.0.0")},
                                                      {QStringLiteral("deviceName"), QStringLiteral("测试主机")},
                                                      {QStringLiteral("port"), port}})
                                .toJson());
        configuration.close();

        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
        lifecycle::ManagedGatewayConfigurationStore store(supportFolder(), false);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, bundle, lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        // The machine has no Codex CLI: the prepared configuration is the one written above.
        setup.prepare = [store](std::optional<lifecycle::GatewayNetworkSettings>, Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        status = std::make_unique<gateway::GatewayStatusModel>(port);
        management = std::make_unique<management::GatewayManagementModel>(port, [] { return true; });

        page = std::make_unique<management::OverviewPage>();
        page->setStatusModel(status.get());
        page->setLifecycleModel(lifecycle.get());
        page->setManagementModel(management.get());
        page->setActive(true);
    }
    ~OverviewChain()
    {
        page.reset();
        spinFor(std::chrono::milliseconds(50));
        if (lifecycle)
            runTask(lifecycle->suspendManagement());
        lifecycle.reset();
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }
};

} // namespace

TEST(OverviewChain, TurnsReadyLoadsTheListsAndSwitchesOffAgain)
{
    OverviewChain chain;
    auto &page = *chain.page;
    runTask(chain.status->refresh(std::chrono::seconds(3)));
    EXPECT_EQ(page.heroTitle(), QStringLiteral("后台服务已停用"));
    EXPECT_EQ(page.serviceButtons(), management::OverviewPage::ServiceButtons::Enable);
    EXPECT_FALSE(page.pairEnabled());

    // "启用服务": the service starts, the status is checked, and the page loads the lists.
    page.enableService();
    ASSERT_TRUE(spinUntil([&] { return !page.hasRunningActions(); }, StartLimit)) << page.heroTitle().toStdString();
    ASSERT_TRUE(spinUntil([&] { return chain.management->hasLoadedProjects() && chain.management->diagnostics().has_value(); },
                          std::chrono::seconds(20)))
        << chain.lifecycle->errorMessage().toStdString() << " " << chain.management->projectsErrorMessage().toStdString();
    EXPECT_EQ(chain.status->state(), gateway::GatewayStatusModel::State::ready);
    EXPECT_EQ(page.heroTitle(), QStringLiteral("先连接你的第一台 iPhone"));
    EXPECT_EQ(page.heroAccent(), HostPalette::Member::SuccessIndicator);
    EXPECT_TRUE(page.pairEnabled());
    EXPECT_TRUE(page.showsGettingStarted());
    EXPECT_EQ(page.localGatewayValue(), QStringLiteral("可访问"));
    EXPECT_EQ(page.codexValue(), QStringLiteral("正常"));
    EXPECT_EQ(page.deviceName(), QStringLiteral("测试主机"));
    EXPECT_EQ(page.serviceBadgeSymbol(), QStringLiteral("checkmark.circle.fill"));

    // "停用" then "停用服务": the service goes and the page says so.
    page.requestDisable();
    page.confirmDisable();
    ASSERT_TRUE(spinUntil([&] { return !page.hasRunningActions(); }, StartLimit));
    EXPECT_EQ(chain.lifecycle->state(), platform::GatewayServiceStatus::NotRegistered);
    EXPECT_EQ(page.heroTitle(), QStringLiteral("后台服务已停用"));
    EXPECT_EQ(page.heroSymbol(), QStringLiteral("pause.circle"));
    EXPECT_EQ(page.localGatewayValue(), QStringLiteral("已停用"));
}
