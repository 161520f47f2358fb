// The shell's QML loads offscreen with fixture models, shows what the view models say, and
// prints no QML warning.
#include "ShellFixture.h"

#include "CoroTest.h"
#include "app/HostApp.h"
#include "app/HostAppDelegate.h"
#include "app/HostAppModels.h"
#include "app/HostWindows.h"
#include "ViewHarness.h"
#include "settings/HostPowerModel.h"
#include "settings/HostSettingsModel.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Pylora_ShellPlugin)

using namespace pylora;
using namespace pylora::app;

namespace {

struct ViewsFixture : test::ShellFixture {
    ViewsFixture() : ShellFixture(false) {}

    // Takes the setup by value so a test fills only the fields it cares about, such as
    // otherApplications. The environment and quit fields are always overwritten here.
    void make(HostAppDelegate::Setup setup)
    {
        setup.environment = environment();
        // Quit is a no-op, so nothing a delegate does under test can end the test process.
        setup.quit = [] {};
        delegate = std::make_unique<HostAppDelegate>(setup);
        // Both HostApp actions are no-ops here. The launch-issue test builds its own HostApp with
        // a counting second action when it needs to see one called.
        hostApp = std::make_unique<HostApp>(delegate.get(), HostApp::Actions{[] {}, [] {}});
        windows = std::make_unique<HostWindows>(hostApp.get(), &engine);
        // Routes the delegate's show request to the window controller. This is what lets
        // delegate->revealMainWindow() build a new window after the old one was closed.
        delegate->setShowMainWindow([this] { windows->revealMainWindow(); });
        windows->revealMainWindow();
        // Either view may come first, depending on whether the setup reports other running copies,
        // so the wait accepts whichever appears.
        EXPECT_TRUE(test::spinUntil([this] { return find(QStringLiteral("rootView")) || find(QStringLiteral("launchView")); }));
    }

    // Searches only the current main window's QObject children by objectName. It yields null while
    // no window exists, as right after a close. Pass QObject as T for objects that are not items.
    template <typename T = QQuickItem>
    T *find(const QString &name) const
    {
        return windows->mainWindow() ? windows->mainWindow()->findChild<T *>(name) : nullptr;
    }

    // The harness is declared first, so it is destroyed last: windows, hostApp and delegate go, in
    // that order, before the engine they use.
    test::ViewHarness harness;
    // Bound after the harness by declaration order, so it always refers to a constructed engine.
    QQmlEngine &engine = harness.engine;
    std::unique_ptr<HostAppDelegate> delegate;
    std::unique_ptr<HostApp> hostApp;
    std::unique_ptr<HostWindows> windows;
};

} // namespace

TEST(HostViews, MainWindowShowsEveryPageWithoutWarnings)
{
    ViewsFixture f;
    f.make({});
    // The default window is 1120 by 780 with the product title, as the next lines check.
    ASSERT_NE(f.windows->mainWindow(), nullptr);
    EXPECT_EQ(f.windows->mainWindow()->title(), QStringLiteral("Pylora"));
    EXPECT_EQ(f.windows->mainWindow()->width(), 1120);
    EXPECT_EQ(f.windows->mainWindow()->height(), 780);
    ASSERT_NE(f.find(QStringLiteral("sidebar")), nullptr);
    for (HostSection section : AllHostSections) {
        f.hostApp->root()->selectSection(section);
        // Each section's page is found by the name "page_" plus the section's raw value, for
        // example page_overview.
        EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("page_") + rawValue(section)) != nullptr; }))
            << qPrintable(rawValue(section));
    }
    // Away from the settings page, and back to pairing from it, as its back button does: the
    // page that follows takes no settings model.
    f.hostApp->root()->selectSection(HostSection::overview);
    EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("page_overview")) != nullptr; }));
    f.hostApp->root()->openSettingsFromPairing();
    EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("page_settings")) != nullptr; }));
    f.hostApp->root()->returnToPairing();
    EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("page_pairing")) != nullptr; }));
    // At the default width the sidebar is 212 wide. Narrowing the window to 1000 must shrink it to
    // 190, which the spin below waits for.
    EXPECT_EQ(f.find(QStringLiteral("sidebar"))->width(), 212);
    f.windows->mainWindow()->setWidth(1000);
    EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("sidebar"))->width() == 190; }))
        << f.find(QStringLiteral("sidebar"))->width();

    // Closing and opening again builds a fresh window on the same page, with fresh view state.
    f.hostApp->root()->openSettingsFromPairing();
    // A QPointer becomes null once its object is deleted, which shows the close destroyed the
    // window rather than hiding it.
    const QPointer<QQuickWindow> closed = f.windows->mainWindow();
    closed->close();
    EXPECT_TRUE(test::spinUntil([&] { return closed.isNull(); })) << "the closed window is gone";
    EXPECT_EQ(f.windows->mainWindow(), nullptr);
    // Reopens through the delegate, exercising the setShowMainWindow hook installed in make.
    f.delegate->revealMainWindow();
    ASSERT_NE(f.windows->mainWindow(), nullptr);
    EXPECT_NE(f.find(QStringLiteral("page_settings")), nullptr);
    EXPECT_FALSE(f.hostApp->root()->settingsFromPairing());

    // Offscreen there is no tray: the managing copy keeps running, and a second start reveals it.
    EXPECT_FALSE(f.windows->hasTrayIcon());
    // This copy has models, so without a tray it must not quit when its only window closes.
    EXPECT_FALSE(f.windows->quitsWithLastWindow());
}

// At the window's minimum size the last rows lie below the fold: the scroll bar says so, and
// the arrow keys bring each row they select fully into view above the status area.
TEST(HostViews, TheSidebarReachesEveryRowAtTheMinimumSize)
{
    ViewsFixture f;
    f.make({});
    QQuickWindow *window = f.windows->mainWindow();
    ASSERT_NE(window, nullptr);
    // Shrinks the window to 960 by 640. The spin below waits for the layout to follow, seen as the
    // groups' height dropping under 460.
    window->resize(960, 640);
    window->requestActivate();
    f.hostApp->root()->selectSection(HostSection::overview);
    auto *groups = f.find(QStringLiteral("sidebarGroups"));
    auto *statusArea = f.find(QStringLiteral("statusArea"));
    ASSERT_TRUE(groups && statusArea);
    ASSERT_TRUE(test::spinUntil([&] { return groups->height() < 460; })) << groups->height();
    // The scroll bar and the fold marker show only while rows overflow the viewport, and the fold
    // is checked again at the end.
    EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("sidebarScrollBar"))->isVisible(); }));
    EXPECT_TRUE(f.find(QStringLiteral("sidebarFold"))->isVisible());

    // The rows are a Repeater's: search the item tree.
    const auto row = [&](HostSection section) {
        return test::ViewHarness::findItem(window->contentItem(), QStringLiteral("sidebarRow_") + rawValue(section));
    };
    ASSERT_NE(row(HostSection::overview), nullptr);
    // Focus starts on the overview row. Each Down key must move to the next section in
    // AllHostSections order, so the loop assumes overview is first and the rows follow that order.
    ASSERT_TRUE(test::spinUntil([&] { return row(HostSection::overview)->hasActiveFocus(); }));
    for (HostSection section : AllHostSections) {
        if (section == HostSection::overview)
            continue;
        QTest::keyClick(window, Qt::Key_Down);
        QQuickItem *focused = row(section);
        ASSERT_NE(focused, nullptr);
        ASSERT_TRUE(test::spinUntil([&] { return focused->hasActiveFocus(); })) << qPrintable(rawValue(section));
        // Both rectangles are mapped to scene coordinates so they can be compared despite
        // different parents. The row must lie wholly inside the viewport, and its bottom must not
        // pass the status area's top.
        const QRectF shown = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
        const QRectF viewport = groups->mapRectToScene(QRectF(0, 0, groups->width(), groups->height()));
        EXPECT_TRUE(viewport.contains(shown)) << qPrintable(rawValue(section));
        EXPECT_LE(shown.bottom(), statusArea->mapToScene(QPointF(0, 0)).y());
    }
    // The last key lands on settings, and at the bottom of the list the fold marker hides.
    EXPECT_EQ(f.hostApp->root()->selectionRaw(), QStringLiteral("settings"));
    EXPECT_FALSE(f.find(QStringLiteral("sidebarFold"))->isVisible());
}

TEST(HostViews, TheCloseGuardKeepsTheWindowWithUnappliedEdits)
{
    ViewsFixture f;
    f.make({});
    // Changing the device name leaves an unapplied edit, so the close below is held back for a
    // confirmation.
    f.hostApp->root()->settingsModel()->setDeviceName(QStringLiteral("Edited"));
    f.windows->mainWindow()->close();
    EXPECT_TRUE(test::spinUntil([&] { return f.hostApp->root()->closeGuard()->showingConfirmation(); }));
    ASSERT_NE(f.windows->mainWindow(), nullptr);
    EXPECT_TRUE(f.windows->mainWindow()->isVisible());
    EXPECT_TRUE(f.hostApp->root()->closeGuard()->showingConfirmation());
    // The question is made when first asked, shows, and shows again when asked again.
    auto dialogOpen = [&f] {
        // Looked up as a plain QObject and read through its opened property, so the check does not
        // depend on the dialog being an item.
        auto *dialog = f.find<QObject>(QStringLiteral("settingsCloseDialog"));
        return dialog && dialog->property("opened").toBool();
    };
    EXPECT_TRUE(test::spinUntil(dialogOpen));
    // Declining closes the question but keeps the window, so a second close must ask again.
    f.hostApp->root()->closeGuard()->finishConfirmation(false);
    EXPECT_TRUE(test::spinUntil([&] { return !dialogOpen(); }));
    f.windows->mainWindow()->close();
    EXPECT_TRUE(test::spinUntil(dialogOpen));
}

TEST(HostViews, ThePairingMethodOutlivesThePageButNotTheWindow)
{
    ViewsFixture f;
    f.make({});
    // Goes through overview first so the old pairing page is destroyed. It then returns the new
    // page's object from the view's page property.
    const auto showPairing = [&f]() -> QObject * {
        const auto shownPage = [&f]() -> QObject * {
            auto *view = f.find(QStringLiteral("page_pairing"));
            return view ? view->property("page").value<QObject *>() : nullptr;
        };
        f.hostApp->root()->selectSection(HostSection::overview);
        EXPECT_TRUE(test::spinUntil([&] { return shownPage() == nullptr; }));
        f.hostApp->root()->selectSection(HostSection::pairing);
        EXPECT_TRUE(test::spinUntil([&] { return shownPage() != nullptr; }));
        return shownPage();
    };
    QObject *page = showPairing();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->property("remote").toBool());
    auto *tabs = f.find<QObject>(QStringLiteral("methodTabs"));
    ASSERT_NE(tabs, nullptr);
    // Calls the tab bar's selected with the relay tab's label, as a click on that tab would.
    QMetaObject::invokeMethod(tabs, "selected", Q_ARG(QVariant, QStringLiteral("远程连接")));
    EXPECT_TRUE(page->property("remote").toBool());

    // Another page in between: a new pairing page comes back with the relay chosen.
    const QPointer<QObject> first = page;
    page = showPairing();
    ASSERT_NE(page, nullptr);
    // The first page's object is gone, yet the new page starts remote, so the choice is held
    // outside the page.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(page->property("remote").toBool());
    EXPECT_EQ(f.find<QObject>(QStringLiteral("methodTabs"))->property("selection").toString(), QStringLiteral("远程连接"));

    // A main window opened anew starts at the same network.
    const QPointer<QQuickWindow> closed = f.windows->mainWindow();
    closed->close();
    ASSERT_TRUE(test::spinUntil([&] { return closed.isNull(); })) << "the closed window is gone";
    f.delegate->revealMainWindow();
    page = showPairing();
    ASSERT_NE(page, nullptr);
    // After the window was rebuilt, remote is false again: the choice lasts only as long as the
    // window.
    EXPECT_FALSE(page->property("remote").toBool());
}

TEST(HostViews, LaunchIssueScreenReplacesTheRootViewWhenModelsGo)
{
    ViewsFixture f;
    QList<HostRunningApplication> others;
    HostAppDelegate::Setup setup;
    // Captures others by reference, so each applicationsChanged call sees the list as the test
    // last set it.
    setup.otherApplications = [&others] { return others; };
    f.make(setup);
    ASSERT_NE(f.find(QStringLiteral("rootView")), nullptr);

    // One other copy, pid 4242, with a location and version. The location appears in the issue
    // screen's location text checked below.
    others = {HostRunningApplication{4242, QStringLiteral("/opt/Pylora.app"), QStringLiteral("0.9.0（12）"), false}};
    f.delegate->applicationsChanged();
    ASSERT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("launchView")) != nullptr; }));
    auto *title = f.find<QObject>(QStringLiteral("issueTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("已有一个 Pylora 正在运行"));
    EXPECT_EQ(f.find<QObject>(QStringLiteral("issueLocation"))->property("text").toString(), QStringLiteral("位置：/opt/Pylora.app"));
    EXPECT_TRUE(f.find(QStringLiteral("handOver"))->isVisible());
    EXPECT_FALSE(f.find(QStringLiteral("quitFailure"))->isVisible());

    // Escape is the screen's cancel button: it quits this copy.
    int quits = 0;
    // A second HostApp on the same delegate whose second action counts calls. It shows
    // pressLaunchIssueKey(false) runs that action exactly once.
    HostApp keys(f.delegate.get(), HostApp::Actions{[] {}, [&quits] { ++quits; }});
    keys.pressLaunchIssueKey(false);
    EXPECT_EQ(quits, 1);

    others.clear();
    f.delegate->applicationsChanged();
    // Models come back only after coordination finishes, so the test waits for it before looking
    // for rootView.
    test::runTask(f.delegate->waitForCoordination());
    EXPECT_TRUE(test::spinUntil([&] { return f.find(QStringLiteral("rootView")) != nullptr; }));
}

TEST(HostViews, OnlyACopyWithoutModelsQuitsWithItsLastWindow)
{
    // A copy blocked from the start has nothing to keep running for.
    test::ShellFixture holder;
    ViewsFixture blocked;
    // Made while holder exists and with the default setup, this copy reports quitsWithLastWindow
    // true.
    blocked.make({});
    EXPECT_TRUE(blocked.windows->quitsWithLastWindow());

    // The managing copy quits with its window only while its models are dropped.
    ViewsFixture f;
    QList<HostRunningApplication> others;
    HostAppDelegate::Setup setup;
    setup.otherApplications = [&others] { return others; };
    // Dropping holder's coordinator before f is made lets f start with models, as the next check
    // expects.
    holder.coordinator.reset();
    f.make(setup);
    EXPECT_FALSE(f.windows->quitsWithLastWindow());
    others = {HostRunningApplication{4242, std::nullopt, QStringLiteral("0.9.0（12）"), false}};
    f.delegate->applicationsChanged();
    // Dropping models takes effect at once, but getting them back needs waitForCoordination, as
    // the lines below show.
    EXPECT_TRUE(f.windows->quitsWithLastWindow());
    others.clear();
    f.delegate->applicationsChanged();
    test::runTask(f.delegate->waitForCoordination());
    EXPECT_FALSE(f.windows->quitsWithLastWindow());
}

namespace {

// The menu-bar window on the fixture's menu model.
std::unique_ptr<QObject> menuWindow(ViewsFixture &f)
{
    // The menu is set at creation, so no binding ever sees a null menu. On failure the component's
    // error is recorded and null is returned. The caller owns the result.
    QQmlComponent component(&f.engine, QUrl(QStringLiteral("qrc:/Pylora/Shell/HostMenuWindow.qml")));
    std::unique_ptr<QObject> window(
        component.createWithInitialProperties({{QStringLiteral("menu"), QVariant::fromValue(static_cast<QObject *>(f.hostApp->menu()))}}));
    EXPECT_NE(window, nullptr) << qPrintable(component.errorString());
    return window;
}

} // namespace

TEST(HostViews, MenuWindowLoadsWithoutWarnings)
{
    ViewsFixture f;
    f.make({});
    std::unique_ptr<QObject> window = menuWindow(f);
    ASSERT_NE(window, nullptr);
    auto *quick = qobject_cast<QQuickWindow *>(window.get());
    quick->show();
    // Showing the window starts the menu's automatic refresh, and hiding it stops it again.
    EXPECT_TRUE(test::spinUntil([&] { return f.hostApp->menu()->isAutomaticRefreshRunning(); }));
    auto *status = quick->findChild<QObject *>(QStringLiteral("menuStatusText"));
    ASSERT_NE(status, nullptr);
    // The compact keep-awake switch changes the app's one power model.
    auto *toggle = quick->findChild<QObject *>(QStringLiteral("sleepPreventionToggle"));
    ASSERT_NE(toggle, nullptr);
    // toggle flips checked and the toggled signal runs the QML handler, together mimicking a
    // click.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    EXPECT_TRUE(f.delegate->models()->powerModel()->isEnabled());
    EXPECT_TRUE(toggle->property("checked").toBool());
    quick->hide();
    EXPECT_TRUE(test::spinUntil([&] { return !f.hostApp->menu()->isAutomaticRefreshRunning(); }));
    // Destroys the window while the fixture's engine still exists.
    window.reset();
}

// The header spans the window: the status line has the room beside the tile, and the refresh
// button stays at the trailing edge while the line changes from the loading dots to a text.
TEST(HostViews, TheMenuHeaderKeepsTheRefreshButtonInPlace)
{
    ViewsFixture f;
    f.make({});
    std::unique_ptr<QObject> window = menuWindow(f);
    ASSERT_NE(window, nullptr);
    auto *quick = qobject_cast<QQuickWindow *>(window.get());
    quick->show();
    auto *refresh = quick->findChild<QQuickItem *>(QStringLiteral("menuRefresh"));
    auto *status = quick->findChild<QQuickItem *>(QStringLiteral("menuStatusText"));
    ASSERT_TRUE(refresh && status);
    auto *lifecycle = f.delegate->models()->lifecycleModel();
    const auto trailingEdge = [&] { return refresh->mapToScene(QPointF(refresh->width(), 0)).x(); };
    // For each state, the test waits until the menu's reading flag follows the lifecycle model. It
    // then gives layout 50 ms before checking that the refresh button's right edge stays 22 from
    // the window edge.
    for (const bool working : {true, false}) {
        lifecycle->setWorking(working);
        ASSERT_TRUE(test::spinUntil([&] { return f.hostApp->menu()->isReading() == working; }));
        QTest::qWait(50);
        EXPECT_DOUBLE_EQ(trailingEdge(), quick->width() - 22) << "working " << working;
    }
    ASSERT_TRUE(status->isVisible());
    // The status text ends exactly 10 left of the refresh button's left edge.
    EXPECT_DOUBLE_EQ(status->mapToScene(QPointF(status->width(), 0)).x(), refresh->mapToScene(QPointF()).x() - 10);
    quick->hide();
    EXPECT_TRUE(test::spinUntil([&] { return !f.hostApp->menu()->isAutomaticRefreshRunning(); }));
    window.reset();
}
