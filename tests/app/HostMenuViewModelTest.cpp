// The menu-bar extra's devices, its status line and its refresh while shown.
#include "ShellFixture.h"

#include "CoroTest.h"
#include "FakeGateway.h"
#include "app/GatewayMenuLabel.h"
#include "app/HostMenuViewModel.h"
#include "design/HostPalette.h"
#include "gateway_client/GatewayStatusModel.h"

#include <QAbstractItemModelTester>
#include <QHash>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace pylora;
using namespace pylora::app;

namespace {

// A managed device whose id and name are both the given text; connected and active may be left
// unknown, and revoked sets a fixed revokedAt.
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

// The value of one role at one row of the list.
QVariant role(HostMenuDeviceList *list, int row, int role)
{
    return list->data(list->index(row), role);
}

// The device ids in row order, read through IdRole.
QStringList ids(HostMenuDeviceList *list)
{
    QStringList ids;
    for (int row = 0; row < list->rowCount(); ++row)
        ids << role(list, row, HostMenuDeviceList::IdRole).toString();
    return ids;
}

const QByteArray ReadyHealth =
    R"({"status":"ok","protocolVersion":1,"serverVersion":"0.5.2","appServer":"ready","codexVersion":"1","compatibility":"ok"})";

// Device a is connected and active; b is connected with no active key, so its state reads as
// connected only.
const QByteArray DevicesReply = R"({"devices":[
    {"id":"a","name":"a","createdAt":"2025-01-01T00:00:00Z","connected":true,"active":true,"deviceGrant":{"version":2,"scope":"fullAccess","revision":1}},
    {"id":"b","name":"b","createdAt":"2025-01-01T00:00:00Z","connected":true,"deviceGrant":{"version":2,"scope":"fullAccess","revision":1}}]})";

// The app's models on a fake Gateway, with a menu view model whose open and show-devices actions
// only count their calls.
struct MenuFixture : test::ShellFixture {
    test::FakeGateway gateway;
    std::unique_ptr<HostAppModels> models;
    std::unique_ptr<HostMenuViewModel> menu;
    int opens = 0;
    int deviceRequests = 0;

    MenuFixture()
    {
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, ReadyHealth);
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/devices"), 200, DevicesReply);
        // The configuration names the fake Gateway's port and is written before the models are
        // made; the token is 64 bytes readable and writable only by its owner.
        writeGatewayConfiguration(gateway.port());
        writeFile(QStringLiteral("local-admin-token"), QByteArray(64, 't'));
        QFile::setPermissions(folder + QStringLiteral("/local-admin-token"), QFile::ReadOwner | QFile::WriteOwner);
        models = makeModels();
        // The third action is left empty.
        menu = std::make_unique<HostMenuViewModel>(models.get(), true,
                                                   HostMenuViewModel::Actions{[this] { ++opens; }, [this] { ++deviceRequests; }, {}});
    }
};

} // namespace

TEST(HostMenuViewModel, ListsAtMostThreeUnrevokedDevices)
{
    MenuFixture f;
    EXPECT_TRUE(f.menu->showsDeviceBlock()); // pending before the first list
    // Fatal reporting aborts the test on the first broken model rule the tester sees.
    QAbstractItemModelTester tester(f.menu->deviceRows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(f.menu->deviceRows()->rowCount(), 0);

    // The revoked device is dropped, leaving three; with no more than three nothing is hidden, so
    // there is no view-all text.
    f.models->managementModel()->publishDevices({device(QStringLiteral("a"), true, true), device(QStringLiteral("gone"), true, true, true),
                                                 device(QStringLiteral("b"), true, std::nullopt), device(QStringLiteral("c"), false, std::nullopt)});
    EXPECT_EQ(f.menu->pairedDeviceCount(), 3);
    EXPECT_EQ(f.menu->viewAllText(), QString());
    auto *rows = f.menu->deviceRows();
    EXPECT_EQ(ids(rows), (QStringList{"a", "b", "c"}));
    // Until this window has refreshed on its own, no row shows a state.
    EXPECT_FALSE(role(rows, 0, HostMenuDeviceList::HasStateRole).toBool());
    // Until the menu has refreshed on its own, a row shows a loading label instead of a state.
    EXPECT_EQ(role(rows, 0, HostMenuDeviceList::StateLabelRole).toString(), QStringLiteral("正在读取状态"));

    // Five unrevoked devices: the first three in the given order are shown, and the view-all text
    // counts all five.
    f.models->managementModel()->publishDevices({device(QStringLiteral("a"), true, true), device(QStringLiteral("b"), true, false),
                                                 device(QStringLiteral("c"), true, false), device(QStringLiteral("d"), true, false),
                                                 device(QStringLiteral("e"), true, false)});
    EXPECT_EQ(ids(rows), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(f.menu->viewAllText(), QStringLiteral("查看全部 5 台设备"));
    // The show-devices action runs the second callback.
    f.menu->showDevices();
    EXPECT_EQ(f.deviceRequests, 1);
}

TEST(HostMenuViewModel, RefreshesWhileShownAndShowsStatesOfAReachableGateway)
{
    MenuFixture f;
    auto *rows = f.menu->deviceRows();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The device block reads the devices from the Gateway itself.
    f.menu->setShown(true);
    // Showing the menu starts its automatic refresh, which reads the fake Gateway until the device
    // snapshot is loaded.
    ASSERT_TRUE(test::spinUntil([&] { return f.menu->deviceSnapshotLoaded(); }));
    EXPECT_EQ(f.menu->statusText(), QStringLiteral("服务正常"));
    EXPECT_EQ(f.menu->badgeSymbol(), QStringLiteral("bolt.horizontal.circle.fill"));
    EXPECT_EQ(f.menu->accessibleLabel(), QStringLiteral("Pylora：服务正常"));
    // Connected and active reads as both; connected with active missing reads as connected only.
    EXPECT_EQ(role(rows, 0, HostMenuDeviceList::StateLabelRole).toString(), QStringLiteral("已连接 · 活跃"));
    EXPECT_EQ(role(rows, 0, HostMenuDeviceList::ConnectionStateRole).value<gateway::ManagedDevice::ConnectionState>(),
              gateway::ManagedDevice::ConnectionState::active);
    EXPECT_EQ(role(rows, 1, HostMenuDeviceList::StateLabelRole).toString(), QStringLiteral("已连接"));
    EXPECT_FALSE(f.menu->isDeviceSnapshotPending());

    // A failed device list takes the states away and shows the loading indicator.
    f.models->managementModel()->publishDevicesFailure(QStringLiteral("无法连接"));
    // A failed list makes the snapshot pending again and strips each row's state.
    EXPECT_TRUE(f.menu->isDeviceSnapshotPending());
    EXPECT_FALSE(role(rows, 0, HostMenuDeviceList::HasStateRole).toBool());

    // A new port starts the refresh afresh.
    test::FakeGateway other;
    other.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, ReadyHealth);
    // Pointing the configuration at a second fake Gateway and refreshing the lifecycle model drops
    // the loaded snapshot, and the next health read goes to the new port.
    f.writeGatewayConfiguration(other.port());
    f.models->lifecycleModel()->refresh();
    EXPECT_FALSE(f.menu->deviceSnapshotLoaded());
    ASSERT_TRUE(test::spinUntil([&] { return !other.requestsTo(QStringLiteral("v1/health")).isEmpty(); }));

    f.menu->setShown(false);
    // Hiding the menu stops its automatic refresh; open() runs the first callback.
    EXPECT_FALSE(f.menu->isAutomaticRefreshRunning());
    f.menu->open();
    EXPECT_EQ(f.opens, 1);
}

// Hiding the panel ends its refresh, not a device request it already sent: the list still
// arrives in the management model.
TEST(HostMenuViewModel, HidingThePanelLetsItsDeviceRequestFinish)
{
    MenuFixture f;
    // The device reply is held back three seconds, so the request is still in flight when the menu
    // is hidden.
    f.gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/devices"),
                 test::FakeGateway::Reply{200, DevicesReply, std::chrono::seconds(3), {}});
    auto *management = f.models->managementModel();
    f.menu->setShown(true);
    ASSERT_TRUE(test::spinUntil([&] { return !f.gateway.requestsTo(QStringLiteral("v1/local/devices")).isEmpty(); }));
    ASSERT_TRUE(management->isLoadingDevices());

    // Hiding stops the refresh, yet the request already sent still completes, leaving two devices
    // and no error in the management model.
    f.menu->setShown(false);
    EXPECT_FALSE(f.menu->isAutomaticRefreshRunning());
    ASSERT_TRUE(test::spinUntil([&] { return !management->isLoadingDevices(); }));
    EXPECT_TRUE(management->hasLoadedDevices());
    EXPECT_FALSE(management->hasDevicesError());
    EXPECT_EQ(management->devices().size(), 2);
}

// A refresh changes rows in place: the view keeps its delegates, and only what changed is told.
TEST(HostMenuDeviceList, UpdatesRowsInPlace)
{
    using State = gateway::ManagedDevice::ConnectionState;
    using Row = HostMenuDeviceList::Row;
    HostMenuDeviceList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Row a starts idle, b with no state and c disconnected.
    list.setRows({Row{"a", "A", State::idle}, Row{"b", "B", std::nullopt}, Row{"c", "C", State::disconnected}});
    ASSERT_EQ(ids(&list), (QStringList{"a", "b", "c"}));

    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);

    // Only b's state changes, so exactly one dataChanged is sent, for row 1, and no row is
    // inserted, removed or moved.
    list.setRows({Row{"a", "A", State::idle}, Row{"b", "B", State::active}, Row{"c", "C", State::disconnected}});
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(role(&list, 1, HostMenuDeviceList::StateLabelRole).toString(), QStringLiteral("已连接 · 活跃"));
    EXPECT_EQ(inserts.size() + removals.size() + moves.size(), 0);

    // b leaves, d arrives, c moves to the front and a is renamed: one removal and one insertion,
    // with a's new name read at row 2.
    list.setRows({Row{"c", "C", State::disconnected}, Row{"d", "D", std::nullopt}, Row{"a", "A 2", State::idle}});
    EXPECT_EQ(ids(&list), (QStringList{"c", "d", "a"}));
    EXPECT_EQ(role(&list, 2, HostMenuDeviceList::NameRole).toString(), QStringLiteral("A 2"));
    EXPECT_EQ(removals.size(), 1);
    EXPECT_EQ(inserts.size(), 1);

    // Emptying the list removes rows rather than resetting the model.
    list.setRows({});
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(resets.size(), 0);
}

// At the 22 px a panel draws, each state must look different, and the trouble states must
// carry the palette's warning and error colours.
TEST(GatewayMenuLabel, EveryStateIsItsOwnPictureAt22Pixels)
{
    using Status = HostMenuStatus;
    using pylora::ColorRole;
    // The last two looks share the attention status and differ only in colour role, so colour
    // alone must tell them apart.
    const MenuLabelLook looks[] = {{Status::reading, ColorRole::SecondaryText}, {Status::normal, ColorRole::SuccessIndicator},
                                   {Status::stopped, ColorRole::SecondaryText}, {Status::attention, ColorRole::Warning},
                                   {Status::attention, ColorRole::Error}};
    QList<QImage> images;
    for (const auto &look : looks) {
        // Converted to ARGB32 so the pixel values of all the images compare directly.
        const QImage image = gatewayMenuLabelIcon(look).pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(22, 22));
        images.append(image);
    }
    const auto differingPixels = [](const QImage &a, const QImage &b) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    };
    // Each of the ten pairs among the five pictures must differ in more than 12 of their 484
    // pixels.
    for (qsizetype i = 0; i < images.size(); ++i)
        for (qsizetype j = i + 1; j < images.size(); ++j)
            EXPECT_GT(differingPixels(images[i], images[j]), 12) << i << " vs " << j;

    const auto hasColour = [](const QImage &image, QColor colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    // The light palette's warning and error colours must appear exactly in their own pictures, and
    // the stopped picture must not use the accent colour.
    EXPECT_TRUE(hasColour(images[3], HostPalette::color(ColorRole::Warning, false)));
    EXPECT_TRUE(hasColour(images[4], HostPalette::color(ColorRole::Error, false)));
    EXPECT_FALSE(hasColour(images[2], HostPalette::color(ColorRole::Accent, false)));
}

// A panel crops or packs its icons tightly: nothing may touch the 22 px square's edge. A stopped
// service must read on light and dark panels alike, as solid as a running one.
TEST(GatewayMenuLabel, ClearOfTheEdgeAndStoppedReadsOnLightAndDarkPanels)
{
    using Status = HostMenuStatus;
    using Member = pylora::ColorRole;
    const auto image = [](const MenuLabelLook &look) {
        return gatewayMenuLabelIcon(look).pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const MenuLabelLook &look : {MenuLabelLook{Status::reading, Member::SecondaryText}, MenuLabelLook{Status::normal, Member::SuccessIndicator},
                                      MenuLabelLook{Status::stopped, Member::SecondaryText}, MenuLabelLook{Status::attention, Member::Warning},
                                      MenuLabelLook{Status::attention, Member::Error}}) {
        const QImage picture = image(look);
        for (int i = 0; i < 22; ++i) {
            // All four edges, 22 pixels each, must stay below alpha 64 of 255, so nothing but
            // faint antialiasing touches the border.
            for (const QPoint edge : {QPoint(i, 0), QPoint(i, 21), QPoint(0, i), QPoint(21, i)})
                EXPECT_LT(qAlpha(picture.pixel(edge)), 64) << int(look.status) << " at " << edge.x() << "," << edge.y();
        }
    }

    // Returns the number of fully opaque pixels and the most common of their colours.
    const auto solid = [](const QImage &picture) {
        QHash<QRgb, int> colours;
        int count = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) == 255) {
                    ++count;
                    ++colours[picture.pixel(x, y)];
                }
        // Starting from 0, which has no entry and so a count of 0, the first opaque colour found
        // takes its place; an opaque pixel never has the value 0.
        QRgb main = 0;
        for (auto it = colours.cbegin(); it != colours.cend(); ++it)
            if (it.value() > colours.value(main))
                main = it.key();
        return std::pair{count, QColor::fromRgb(main)};
    };
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const auto contrast = [&](const QColor &a, const QColor &b) {
        const qreal la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const auto [running, accent] = solid(image({Status::normal, Member::SuccessIndicator}));
    const auto [stopped, tile] = solid(image({Status::stopped, Member::SecondaryText}));
    // The stopped picture needs at least three quarters as many opaque pixels as the running one:
    // with 200 for running, 150.
    EXPECT_GE(stopped, running * 3 / 4);
    // The stopped picture's main colour must reach a 3.0 ratio on both a light and a dark panel
    // background.
    for (const QColor panel : {QColor(0xF5F5F5), QColor(0x1E1E1E)})
        EXPECT_GE(contrast(tile, panel), 3.0) << panel.name().toStdString();
}

