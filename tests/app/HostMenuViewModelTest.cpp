// The menu-bar extra's devices, its status line and its refresh while shown.
#include "ShellFixture.h"

#include "CoroTest.h"
#include "FakeGateway.h"
#include "app/GatewayMenuLabel.h"
#include "app/HostMenuViewModel.h"
#include "gateway_client/GatewayStatusModel.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::app;

namespace {

gateway::ManagedDevice device(const QString &name, std::optional<bool> connected, std::optional<bool> active, bool revoked = false)
{
    gateway::ManagedDevice d;
    d.id = name;
    d.name = name;
    d.connected = connected;
    d.active = active;
    if (revoked)
        d.revokedAt = QStringLiteral("2025-01-01T00:00:00Z");
    return d;
}

const QByteArray ReadyHealth =
    R"({"status":"ok","protocolVersion":1,"serverVersion":"0.5.2","appServer":"ready","codexVersion":"1","compatibility":"ok"})";

struct MenuFixture : test::ShellFixture {
    test::FakeGateway gateway;
    std::unique_ptr<HostAppModels> models;
    std::unique_ptr<HostMenuViewModel> menu;
    int opens = 0;
    int deviceRequests = 0;

    MenuFixture()
    {
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, ReadyHealth);
        writeGatewayConfiguration(gateway.port());
        models = makeModels();
        menu = std::make_unique<HostMenuViewModel>(models.get(), true,
                                                   HostMenuViewModel::Actions{[this] { ++opens; }, [this] { ++deviceRequests; }, {}});
    }
};

} // namespace

TEST(HostMenuViewModel, ListsAtMostThreeUnrevokedDevices)
{
    MenuFixture f;
    EXPECT_TRUE(f.menu->showsDeviceBlock()); // pending before the first list
    EXPECT_TRUE(f.menu->deviceRows().isEmpty());

    f.models->managementModel()->publishDevices({device(QStringLiteral("a"), true, true), device(QStringLiteral("gone"), true, true, true),
                                                 device(QStringLiteral("b"), true, std::nullopt), device(QStringLiteral("c"), false, std::nullopt)});
    EXPECT_EQ(f.menu->pairedDeviceCount(), 3);
    EXPECT_EQ(f.menu->viewAllText(), QString());
    const auto rows = f.menu->deviceRows();
    ASSERT_EQ(rows.size(), 3);
    // Until this window has refreshed on its own, no row shows a state.
    EXPECT_FALSE(rows.at(0).toMap().value(QStringLiteral("hasState")).toBool());
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("stateLabel")).toString(), QStringLiteral("正在读取状态"));

    f.models->managementModel()->publishDevices({device(QStringLiteral("a"), true, true), device(QStringLiteral("b"), true, false),
                                                 device(QStringLiteral("c"), true, false), device(QStringLiteral("d"), true, false),
                                                 device(QStringLiteral("e"), true, false)});
    EXPECT_EQ(f.menu->deviceRows().size(), 3);
    EXPECT_EQ(f.menu->viewAllText(), QStringLiteral("查看全部 5 台设备"));
    f.menu->showDevices();
    EXPECT_EQ(f.deviceRequests, 1);
}

TEST(HostMenuViewModel, RefreshesWhileShownAndShowsStatesOfAReachableGateway)
{
    MenuFixture f;
    f.models->managementModel()->publishDevices({device(QStringLiteral("a"), true, true), device(QStringLiteral("b"), true, std::nullopt)});
    f.menu->setShown(true);
    ASSERT_TRUE(test::spinUntil([&] { return f.menu->deviceSnapshotLoaded(); }));
    EXPECT_EQ(f.menu->statusText(), QStringLiteral("服务正常"));
    EXPECT_EQ(f.menu->badgeSymbol(), QStringLiteral("bolt.horizontal.circle.fill"));
    EXPECT_EQ(f.menu->accessibleLabel(), QStringLiteral("Pylora：服务正常"));
    const auto rows = f.menu->deviceRows();
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("stateLabel")).toString(), QStringLiteral("已连接 · 活跃"));
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("stateLabel")).toString(), QStringLiteral("已连接"));
    EXPECT_FALSE(f.menu->isDeviceSnapshotPending());

    // A failed device list takes the states away and shows the loading indicator.
    f.models->managementModel()->publishDevicesFailure(QStringLiteral("无法连接"));
    EXPECT_TRUE(f.menu->isDeviceSnapshotPending());
    EXPECT_FALSE(f.menu->deviceRows().at(0).toMap().value(QStringLiteral("hasState")).toBool());

    // A new port starts the refresh afresh.
    test::FakeGateway other;
    other.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, ReadyHealth);
    f.writeGatewayConfiguration(other.port());
    f.models->lifecycleModel()->refresh();
    EXPECT_FALSE(f.menu->deviceSnapshotLoaded());
    ASSERT_TRUE(test::spinUntil([&] { return !other.requestsTo(QStringLiteral("v1/health")).isEmpty(); }));

    f.menu->setShown(false);
    EXPECT_FALSE(f.menu->isAutomaticRefreshRunning());
    f.menu->open();
    EXPECT_EQ(f.opens, 1);
}

TEST(GatewayMenuLabel, DrawsTheMarkWithItsBadge)
{
    const QIcon icon = gatewayMenuLabelIcon(QStringLiteral("pause.circle"));
    const QImage image = icon.pixmap(22, 22).toImage();
    ASSERT_FALSE(image.isNull());
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(inked, 20);
    EXPECT_LT(inked, 22 * 22);
}
