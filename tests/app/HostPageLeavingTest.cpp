// Leaving a page the way the shell does it (another section, the menu-bar extra's devices
// action) runs that page's leaving rules, and coming back starts the page afresh.
#include "ShellFixture.h"

#include "../projects/SessionFixture.h"
#include "CoroTest.h"
#include "app/HostApp.h"
#include "app/HostAppDelegate.h"
#include "app/HostAppModels.h"
#include "app/HostWindows.h"
#include "ViewHarness.h"
#include "management/GatewayManagementModel.h"
#include "projects/qml/ProjectsPageModel.h"
#include "projects/qml/SessionsPageModel.h"
#include "settings/qml/SettingsPageModel.h"
#include "settings/HostSettingsModel.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::app;
using pylora::projects::test::listJson;
using pylora::projects::test::SessionServer;
using pylora::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// Compact JSON text of an object, used for the fake Gateway's replies and for payloads.
QByteArray body(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QByteArray ReadyHealth =
    R"({"status":"ok","protocolVersion":1,"serverVersion":"0.5.2","appServer":"ready","codexVersion":"1","compatibility":"ok"})";

// The whole app on a fake Gateway, its main window open.
struct LeavingFixture : test::ShellFixture {
    // The fake Gateway answers health as ready, lists one available project p1, and returns no
    // candidates and no devices; the session server's first session.list returns an empty list.
    LeavingFixture() : ShellFixture(false)
    {
        gateway.on("GET", "v1/health", 200, ReadyHealth);
        gateway.on("GET", "v1/local/projects", 200,
                   body({{"projects", QJsonArray{QJsonObject{{"id", "p1"}, {"name", "网站"}, {"path", "/srv/p1"}, {"available", true}, {"sessionCount", 0}}}}}));
        gateway.on("GET", "v1/local/project-candidates", 200, body({{"candidates", QJsonArray{}}}));
        gateway.on("GET", "v1/local/devices", 200, body({{"devices", QJsonArray{}}}));
        sessions.queueResult("session.list", listJson({}));
        writeGatewayConfiguration(gateway.port());
        writeFile(QStringLiteral("local-admin-token"), QByteArray(64, 't'));
        QFile::setPermissions(folder + QStringLiteral("/local-admin-token"), QFile::ReadOwner | QFile::WriteOwner);

        // The delegate gets the fixture's environment and a quit that does nothing; the app's two
        // actions do nothing either.
        HostAppDelegate::Setup setup;
        setup.environment = environment();
        setup.quit = [] {};
        delegate = std::make_unique<HostAppDelegate>(setup);
        hostApp = std::make_unique<HostApp>(delegate.get(), HostApp::Actions{[] {}, [] {}});
        windows = std::make_unique<HostWindows>(hostApp.get(), &engine);
        // The delegate's requests to show the main window go through the windows object, as in the
        // app.
        delegate->setShowMainWindow([this] { windows->revealMainWindow(); });
        windows->revealMainWindow();
        EXPECT_TRUE(spinUntil([this] { return windows->mainWindow() && windows->mainWindow()->isExposed(); }));
    }
    // Torn down in the reverse order of building, windows before the app before the delegate, then
    // the event queue is drained so deferred deletions run inside the test.
    ~LeavingFixture()
    {
        windows.reset();
        hostApp.reset();
        delegate.reset();
        EXPECT_TRUE(test::drainEvents());
    }

    HostRootViewModel *root() const { return hostApp->root(); }

    // Closes the main window as the window system does (through the close guard) and waits
    // until it is gone.
    void closeWindow()
    {
        // Held by QPointer so the wait below can see the window being deleted.
        const QPointer<QQuickWindow> window = windows->mainWindow();
        ASSERT_NE(window, nullptr);
        window->close();
        EXPECT_TRUE(spinUntil([&] { return window.isNull(); })) << "the closed window is gone";
    }
    // Opens it again, as the tray's "打开 Pylora" does.
    void reopen()
    {
        hostApp->revealMainWindow();
        EXPECT_TRUE(spinUntil([this] { return windows->mainWindow() && windows->mainWindow()->isExposed(); }));
        EXPECT_TRUE(test::waitForFrame(windows->mainWindow()));
    }

    // The page a sidebar row shows, once the old one is gone.
    QQuickItem *show(HostSection section)
    {
        root()->selectSection(section);
        QQuickItem *page = nullptr;
        // The page's object name is page_ followed by the section's raw value; if it never
        // appears, null is returned and the caller's check fails.
        spinUntil([&] { return (page = find(QStringLiteral("page_") + rawValue(section))) != nullptr; });
        EXPECT_TRUE(test::waitForFrame(windows->mainWindow()));
        return page;
    }

    template <typename T = QQuickItem>
    T *find(const QString &name) const
    {
        // Null while no main window exists, for instance after closeWindow.
        return windows->mainWindow() ? windows->mainWindow()->findChild<T *>(name) : nullptr;
    }
    bool shown(const QString &name) const
    {
        auto *item = find(name);
        return item && item->isVisible();
    }
    // Counts the fake Gateway's requests with this method and path, to tell whether a page read
    // again.
    qsizetype count(const QString &method, const QString &path) const
    {
        qsizetype n = 0;
        for (const auto &request : gateway.requests())
            n += request.method == method && request.path == path;
        return n;
    }

    SessionServer sessions;
    // Members start in declaration order, so sessions and harness exist before these references to
    // their server and engine are bound.
    test::FakeGateway &gateway = sessions.server;
    test::ViewHarness harness;
    QQmlEngine &engine = harness.engine;
    std::unique_ptr<HostAppDelegate> delegate;
    std::unique_ptr<HostApp> hostApp;
    // Reset first in the destructor, while the harness whose engine it was given still exists.
    std::unique_ptr<HostWindows> windows;
};

} // namespace

TEST(HostPageLeaving, ThePairingSuccessIsGoneAfterAVisitToAnotherPage)
{
    LeavingFixture f;
    // The payload the POST returns; the later read of p1 reports the pairing as used by a device,
    // which the page shows as a success card.
    const QString payload = QString::fromUtf8(body({{"pairingId", "p1"}, {"v", 1}, {"secret", "s"}}));
    f.gateway.on("POST", "v1/local/pairings", 200, body({{"payload", payload}, {"expiresAt", "2099-01-01T00:00:00Z"}}));
    f.gateway.on("GET", "v1/local/pairings/p1", 200,
                 body({{"pairingId", "p1"}, {"status", "used"}, {"expiresAt", "2099-01-01T00:00:00Z"}, {"deviceId", "dev_9"}}));

    QQuickItem *view = f.show(HostSection::pairing);
    ASSERT_NE(view, nullptr);
    QObject *page = view->property("page").value<QObject *>();
    ASSERT_NE(page, nullptr);
    // The page gets an access choice and an endpoint before generateLocal starts a pairing.
    page->setProperty("fullAccess", true);
    page->setProperty("endpoint", QStringLiteral("ws://192.168.1.20:8787/v1/session"));
    QMetaObject::invokeMethod(page, "generateLocal");
    ASSERT_TRUE(spinUntil([&] { return f.shown(QStringLiteral("successCard")); }));

    f.show(HostSection::overview);
    // Leaving the page cancels the pairing, so the model no longer reports it completed.
    EXPECT_FALSE(f.hostApp->root()->managementModel()->pairingCompleted()) << "leaving cancels the pairing";
    f.show(HostSection::pairing);
    EXPECT_FALSE(f.shown(QStringLiteral("successCard")));
    // Back on the page, the grant choice is shown again instead of the earlier success.
    EXPECT_TRUE(f.shown(QStringLiteral("grantSection")));
}

TEST(HostPageLeaving, TheSessionsPageDropsItsSheetAndReloadsWhenShownAgain)
{
    LeavingFixture f;
    f.show(HostSection::sessions);
    // Waits for the first session.list and an enabled create button before opening the sheet.
    ASSERT_TRUE(spinUntil([&] { return !f.sessions.params("session.list").isEmpty(); }));
    auto *create = f.find<QObject>(QStringLiteral("sessions.create"));
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(spinUntil([&] { return create->property("enabled").toBool(); }));
    QMetaObject::invokeMethod(create, "clicked");
    ASSERT_TRUE(spinUntil([&] { return f.find<QObject>(QStringLiteral("sessionDialog"))->property("opened").toBool(); }));

    // The menu-bar extra's devices action switches pages under the open sheet.
    f.hostApp->showDevices();
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("page_devices")) != nullptr; }));
    ASSERT_TRUE(test::waitForFrame(f.windows->mainWindow()));
    // Counts taken after the switch, to compare against once the page is shown again.
    const auto lists = f.sessions.params("session.list").size();
    const auto projectReads = f.count("GET", "v1/local/projects");
    // Away from the page its model is gone, and a new scope loads nothing: the run a key
    // change would start has had its turn of the loop once a frame is drawn.
    EXPECT_EQ(f.root()->sessionsPage(), nullptr);
    auto *sessions = f.delegate->models()->sessionModel();
    // With the page gone, setting a project scope starts no load; the frame wait gives any such
    // load its turn of the event loop.
    sessions->setProjectId(QStringLiteral("p1"));
    ASSERT_TRUE(test::waitForFrame(f.windows->mainWindow()));
    EXPECT_FALSE(sessions->isLoading());
    EXPECT_EQ(f.sessions.params("session.list").size(), lists);

    // Back: no sheet, the projects and the first page are read again, and the sheet opens anew.
    f.show(HostSection::sessions);
    // The rebuilt page has no sheet open and holds no dialog.
    EXPECT_FALSE(f.find<QObject>(QStringLiteral("sessionDialog"))->property("visible").toBool());
    EXPECT_EQ(f.root()->sessionsPage()->dialog(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return f.sessions.params("session.list").size() > lists; }));
    // The scope set while away is the one the new first read uses.
    EXPECT_EQ(f.sessions.params("session.list").last().value("projectId").toString(), QStringLiteral("p1"));
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/projects") > projectReads; }));
    // Looked up again because the button found earlier belonged to the page that was removed.
    create = f.find<QObject>(QStringLiteral("sessions.create"));
    ASSERT_TRUE(spinUntil([&] { return create->property("enabled").toBool(); }));
    QMetaObject::invokeMethod(create, "clicked");
    EXPECT_TRUE(spinUntil([&] { return f.find<QObject>(QStringLiteral("sessionDialog"))->property("opened").toBool(); }));
}

TEST(HostPageLeaving, TheProjectsPageStopsRefreshingAwayAndLoadsAgainOnReturn)
{
    LeavingFixture f;
    f.show(HostSection::projects);
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/project-candidates") >= 1; }));
    // Held by QPointer: the page's refresh work is deleted when the page goes.
    const QPointer<PageWork> polling = f.root()->projectsPage()->refreshWork();
    EXPECT_TRUE(polling->active());

    f.show(HostSection::overview);
    // Right after leaving, the work is either already deleted or at least stopped.
    EXPECT_TRUE(!polling || !polling->active()) << "no periodic refresh while another page is shown";
    EXPECT_TRUE(spinUntil([&] { return polling.isNull(); })) << "the page's work goes with it";
    const auto candidateReads = f.count("GET", "v1/local/project-candidates");
    f.show(HostSection::projects);
    // The new projects page reads the candidates again rather than keeping the last visit's.
    EXPECT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/project-candidates") > candidateReads; }));
}

TEST(HostPageLeaving, TheDevicesAndCodexPagesEndTheirWorkAndStartAfresh)
{
    LeavingFixture f;
    QQuickItem *devices = f.show(HostSection::devices);
    ASSERT_NE(devices, nullptr);
    // Tracks the devices page object, which must be deleted once the page is left.
    QPointer<QObject> polling = devices->property("page").value<QObject *>();
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/devices") >= 1; }));
    const auto deviceReads = f.count("GET", "v1/local/devices");
    f.show(HostSection::codex);
    EXPECT_TRUE(polling.isNull()) << "the 5-second reading ends with the page";

    QQuickItem *codex = f.find(QStringLiteral("page_codex"));
    ASSERT_NE(codex, nullptr);
    QObject *codexPage = codex->property("pageModel").value<QObject *>();
    ASSERT_NE(codexPage, nullptr);
    // Moves the Codex page off its first tab, so the next visit can be seen to start at group 0.
    codexPage->setProperty("group", 2);
    QPointer<QObject> firstRead = codexPage->property("firstRead").value<QObject *>();

    f.show(HostSection::devices);
    // Leaving the Codex page deletes its first read along with it.
    EXPECT_TRUE(firstRead.isNull()) << "the Codex page's initial read ends with it";
    EXPECT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/devices") > deviceReads; }));
    codex = f.show(HostSection::codex);
    QObject *shownAgain = codex->property("pageModel").value<QObject *>();
    EXPECT_EQ(shownAgain->property("group").toInt(), 0) << "the tabs start again at the status";
    // The new visit's read ends before the app does, as it would in use.
    QPointer<QObject> readAgain = shownAgain->property("firstRead").value<QObject *>();
    // Waits for the new visit's first read to stop running, so it has finished before the fixture
    // tears down.
    EXPECT_TRUE(spinUntil([&] { return readAgain && !readAgain->property("running").toBool(); }));
}

TEST(HostPageLeaving, LeavingTheSettingsPageEmptiesTheRelayEnrollmentCode)
{
    LeavingFixture f;
    f.show(HostSection::settings);
    auto *settings = f.root()->settingsModel();
    settings->setEnrollmentCode(QStringLiteral("ABCD"));
    settings->setNotificationEnrollmentCode(QStringLiteral("push-code"));
    settings->setDeviceName(QStringLiteral("Edited"));

    f.show(HostSection::overview);
    // Leaving empties only the relay enrolment code; the notification code and the device name
    // keep their edits.
    EXPECT_EQ(settings->enrollmentCode(), QString());
    EXPECT_EQ(settings->notificationEnrollmentCode(), QStringLiteral("push-code")) << "only a successful enrolment empties it";
    EXPECT_EQ(settings->deviceName(), QStringLiteral("Edited")) << "other unapplied edits stay";
    f.show(HostSection::settings);
    // Returning to the page does not bring the emptied code back.
    EXPECT_EQ(settings->enrollmentCode(), QString());
}

// Closing the main window ends what its pages were doing: the projects page's periodic
// refresh, and the sessions page's reading of a new scope.
TEST(HostPageLeaving, NothingOfAClosedWindowKeepsWorking)
{
    LeavingFixture f;
    f.show(HostSection::projects);
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/project-candidates") >= 1; }));
    const QPointer<PageWork> polling = f.root()->projectsPage()->refreshWork();
    ASSERT_TRUE(polling && polling->active());
    // Closing and then draining events deletes the projects page's refresh work.
    f.closeWindow();
    EXPECT_TRUE(test::drainEvents());
    EXPECT_TRUE(polling.isNull()) << "the 10-second refresh ends with the window";

    f.reopen();
    f.show(HostSection::sessions);
    auto *sessions = f.delegate->models()->sessionModel();
    // Waits until the sessions page has listed and its model is idle, so the count below starts
    // from a settled point.
    ASSERT_TRUE(spinUntil([&] { return !f.sessions.params("session.list").isEmpty() && !sessions->isLoading(); }));
    f.closeWindow();
    const auto lists = f.sessions.params("session.list").size();
    // The sessions model comes from the delegate's models and is still there after the close, but
    // without the window a new scope reads nothing.
    sessions->setProjectId(QStringLiteral("p1"));
    EXPECT_TRUE(test::drainEvents());
    EXPECT_FALSE(sessions->isLoading());
    EXPECT_EQ(f.sessions.params("session.list").size(), lists) << "a new scope loads nothing without the window";
}

// What was typed on the settings page, and the notices it showed, belong to the window.
TEST(HostPageLeaving, AReopenedWindowStartsWithFreshSettings)
{
    LeavingFixture f;
    f.show(HostSection::settings);
    auto *settings = f.root()->settingsModel();
    // Typed fields and, below, a notice, all of which must be gone in the next window.
    settings->setEnrollmentCode(QStringLiteral("ABCD"));
    settings->setRelayURL(QStringLiteral("https://typed.example"));
    settings->setNotificationOrigin(QStringLiteral("https://push.example"));
    settings->setNotificationEnrollmentCode(QStringLiteral("push-code"));
    // The fake Gateway has no notification status: the read ends in a warning.
    settings->startLoadNotifications();
    // Waits until the notification read has left its warning notice.
    ASSERT_TRUE(spinUntil([&] { return settings->notificationNotice().has_value(); }));

    f.closeWindow();
    f.reopen();
    ASSERT_NE(f.find(QStringLiteral("page_settings")), nullptr);
    // Read again from the root after the reopen, so the checks are on the model the new window
    // uses.
    settings = f.root()->settingsModel();
    EXPECT_EQ(settings->enrollmentCode(), QString());
    EXPECT_EQ(settings->relayURL(), QString());
    EXPECT_EQ(settings->notificationOrigin(), QString());
    EXPECT_EQ(settings->notificationEnrollmentCode(), QString());
    EXPECT_FALSE(settings->notificationNotice().has_value());
}

// A question open when the window closes goes with it: after "放弃修改" nothing comes back.
TEST(HostPageLeaving, ADiscardedQuestionIsNotAskedAgainInTheNextWindow)
{
    LeavingFixture f;
    f.show(HostSection::settings);
    auto *settings = f.root()->settingsModel();
    // Turning on the generation API and asking to apply brings up a confirmation question.
    settings->setGenerationAPIEnabled(true);
    settings->startRequestGenerationAPIApply(false);
    ASSERT_TRUE(spinUntil([&] { return settings->generationAPIConfirmation().has_value(); }));

    const QPointer<QQuickWindow> window = f.windows->mainWindow();
    // Closing here goes through the close guard, which asks about the unapplied change in
    // settingsCloseDialog.
    window->close();
    QObject *discard = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        auto *dialog = f.find<QObject>(QStringLiteral("settingsCloseDialog"));
        if (!dialog || !dialog->property("opened").toBool())
            return false;
        // Picks the button by its text and a clicked() signal, so an item with the same text but
        // no such signal is not taken.
        for (auto *button : dialog->findChildren<QObject *>())
            if (button->property("text").toString() == QStringLiteral("放弃修改") && button->metaObject()->indexOfSignal("clicked()") >= 0)
                discard = button;
        return discard != nullptr;
    }));
    QMetaObject::invokeMethod(discard, "clicked");
    // Discarding lets the close go through, and the window is deleted.
    ASSERT_TRUE(spinUntil([&] { return window.isNull(); })) << "discarding closes the window";

    f.reopen();
    ASSERT_NE(f.find(QStringLiteral("page_settings")), nullptr);
    EXPECT_FALSE(f.root()->settingsModel()->generationAPIConfirmation().has_value());
    EXPECT_FALSE(f.root()->settingsPage()->generationAPIConfirmationShown());
    // The discarded change is not applied: the lifecycle model still has the generation API off.
    EXPECT_FALSE(f.delegate->models()->lifecycleModel()->generationAPISettings().enabled);
}

// An update navigation is answered once: later visits and windows go where the user asks.
TEST(HostPageLeaving, AnAnsweredUpdateNavigationLeadsNowhereLater)
{
    LeavingFixture f;
    f.show(HostSection::overview);
    // An update navigation opens the settings page on its general and network group.
    f.delegate->models()->updateModel()->requestNavigation();
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("page_settings")) != nullptr; }));
    ASSERT_TRUE(test::waitForFrame(f.windows->mainWindow()));
    EXPECT_EQ(f.root()->settingsPage()->groupTitle(), QStringLiteral("通用与网络"));

    // From the pairing page to its settings, and back.
    f.show(HostSection::pairing);
    // From pairing, settings opens on the remote connection group with a way back to pairing.
    f.root()->openSettingsFromPairing();
    ASSERT_TRUE(spinUntil([&] { return f.find(QStringLiteral("page_settings")) != nullptr; }));
    ASSERT_TRUE(test::waitForFrame(f.windows->mainWindow()));
    EXPECT_EQ(f.root()->settingsPage()->groupTitle(), QStringLiteral("远程连接"));
    EXPECT_TRUE(f.shown(QStringLiteral("returnToPairingButton")));

    f.show(HostSection::devices);
    f.closeWindow();
    f.reopen();
    // The reopened window shows the section chosen last, not the settings page the earlier update
    // navigation asked for.
    EXPECT_EQ(f.root()->selection(), HostSection::devices);
    EXPECT_NE(f.find(QStringLiteral("page_devices")), nullptr);
}

// The projects page shown again starts on its first tab, without the last visit's banner.
TEST(HostPageLeaving, TheProjectsPageStartsAfreshOnReturn)
{
    LeavingFixture f;
    // Leaves the projects page on its second tab with a failure banner, caused by a URL that is no
    // local folder.
    const auto leaveProjectsDirty = [&f] {
        f.show(HostSection::projects);
        auto *page = f.root()->projectsPage();
        page->setSelectedTab(1);
        // The folder chooser handed back a place that is no local folder.
        page->addFolder(QUrl(QStringLiteral("https://example.com/project")));
        EXPECT_TRUE(page->showsFailureBanner());
    };
    // A fresh page is on its first tab with no banner of either kind.
    const auto expectFresh = [&f] {
        auto *page = f.root()->projectsPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->selectedTab(), 0);
        EXPECT_FALSE(page->showsFailureBanner());
        EXPECT_FALSE(page->showsSuccessBanner());
    };
    // Checked once after visiting another section and once after closing and reopening the window.
    leaveProjectsDirty();
    f.show(HostSection::overview);
    f.show(HostSection::projects);
    expectFresh();

    leaveProjectsDirty();
    f.closeWindow();
    f.reopen();
    ASSERT_NE(f.find(QStringLiteral("page_projects")), nullptr);
    expectFresh();
}
