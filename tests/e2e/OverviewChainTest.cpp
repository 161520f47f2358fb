// The overview page's view model over the real chain: the login service's session back end
// starts the development bundle's launcher, which runs the Gateway stand-in; the page turns
// ready, loads the admin lists and switches the service off again.
#include "BundleChain.h"
#include "CoroTest.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "management/GatewayManagementModel.h"
#include "management/qml/OverviewPageModel.h"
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

// The overview page's models as the app holds them, over the development bundle.
struct OverviewChain : BundleChain {
    std::unique_ptr<management::GatewayManagementModel> management;
    std::unique_ptr<management::OverviewPageModel> page;

    OverviewChain()
        : BundleChain(QStringLiteral("overview-e2e.json"))
    {
        management = std::make_unique<management::GatewayManagementModel>(port, [] { return true; });
        page = std::make_unique<management::OverviewPageModel>();
        page->setStatusModel(status.get());
        page->setLifecycleModel(lifecycle.get());
        page->setManagementModel(management.get());
        page->setActive(true);
    }
    ~OverviewChain() { page.reset(); }
};

} // namespace

TEST(OverviewChain, TurnsReadyLoadsTheListsAndSwitchesOffAgain)
{
    OverviewChain chain;
    auto &page = *chain.page;
    runTask(chain.status->refresh(std::chrono::seconds(3)));
    EXPECT_EQ(page.heroTitle(), QStringLiteral("后台服务已停用"));
    EXPECT_EQ(page.serviceButtons(), management::OverviewPageModel::ServiceButtons::Enable);
    EXPECT_FALSE(page.pairEnabled());

    // "启用服务": the service starts, the status is checked, and the page loads the lists.
    page.enableService();
    ASSERT_TRUE(spinUntil([&] { return !page.hasRunningActions(); }, StartLimit)) << page.heroTitle().toStdString();
    ASSERT_TRUE(spinUntil([&] { return chain.management->hasLoadedProjects() && chain.management->diagnostics().has_value(); },
                          std::chrono::seconds(20)))
        << chain.lifecycle->errorMessage().toStdString() << " " << chain.management->projectsErrorMessage().toStdString();
    EXPECT_EQ(chain.status->state(), gateway::GatewayStatusModel::State::ready);
    EXPECT_EQ(page.heroTitle(), QStringLiteral("先连接你的第一台 iPhone"));
    EXPECT_EQ(page.heroAccent(), pylora::ColorRole::SuccessIndicator);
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
