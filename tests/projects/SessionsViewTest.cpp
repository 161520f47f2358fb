/*
 * Drives the QML sessions page against a scripted Gateway. Each test queues replies on
 * `SessionServer`, loads `SessionsView` with the fixture's `SessionsPageModel`, then finds parts
 * of the page by object name and waits on model state with `spinUntil`. The page model sits over a
 * `GatewaySessionModel`, which in turn owns the traffic to the admin client. So the tests check
 * both what the page shows and which requests reach the Gateway, with which parameters. Project
 * re-reads are counted through the refresh callback the page model receives.
 */
#include "../design/DesignFixture.h"
#include "CoroTest.h"
#include "SessionFixture.h"
#include "projects/qml/SessionsPageModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links in the static QML module, so the "import Pylora.Projects" in `loadPage` resolves.
Q_IMPORT_QML_PLUGIN(Pylora_ProjectsPlugin)

using namespace pylora;
using namespace pylora::projects;
using namespace pylora::projects::test;
using pylora::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// Test project whose path is derived from its id, for example "/srv/p1".
ManagedProject project(QString id, QString name, bool available = true)
{
    ManagedProject p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.path = "/srv/" + p.id;
    p.available = available;
    return p;
}

// Refresh callback given to the page model. Each run adds one to the fixture's counter, so tests
// can assert when projects were re-read.
QCoro::Task<> countRefresh(int *count)
{
    ++*count;
    co_return;
}

class SessionsViewTest : public pylora::test::DesignTest {
protected:
    // The objects are built in dependency order: the client from the scripted gateway, the session
    // model on the client, and the page model on the session model. The projects state offers "p1"
    // as available and "p2" as not.
    void SetUp() override
    {
        DesignTest::SetUp();
        client = gateway.makeClient();
        sessions = std::make_unique<GatewaySessionModel>(client.get());
        pageModel = std::make_unique<SessionsPageModel>(sessions.get(), [this] { return countRefresh(&projectRefreshes); });
        pageModel->setProjectsState({{project("p1", "甲"), project("p2", "乙", false)}, true, false, std::nullopt});
    }
    // Tears down in the reverse order of `SetUp`. Loaded items go first, then the page model
    // before the session model it was built on. Pending events are then drained, so any work still
    // queued finishes before the base fixture tears down.
    void TearDown() override
    {
        m_items.clear();
        pageModel.reset();
        sessions.reset();
        // Page work that was about to start sees its owner gone and ends.
        EXPECT_TRUE(pylora::test::drainEvents());
        DesignTest::TearDown();
    }

    // Returns null when the component fails to load, so callers can `ASSERT` on it. The page model
    // is set only after creation, as a property.
    QQuickItem *loadPage()
    {
        QQuickItem *page = load(QStringLiteral("import Pylora.Projects\nSessionsView { width: 900; height: 700 }"));
        if (page)
            page->setProperty("pageModel", QVariant::fromValue(pageModel.get()));
        return page;
    }

    // Scripted Gateway. Replies must be queued before the request that consumes them, and `params`
    // records what each method was sent.
    SessionServer gateway;
    std::unique_ptr<gateway::GatewayAdminClient> client;
    std::unique_ptr<GatewaySessionModel> sessions;
    std::unique_ptr<SessionsPageModel> pageModel;
    // Number of times the page model has run its project-refresh callback.
    int projectRefreshes = 0;
};

} // namespace

TEST_F(SessionsViewTest, ShowsRowsAndReloadsOnAppearanceAndScope)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1"), sessionJson("s2", "2026-02-01T00:00:00Z")}));
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded(); }));
    // The first load also re-reads the projects exactly once.
    EXPECT_EQ(projectRefreshes, 1);
    ASSERT_TRUE(spinUntil([&] { return item(page, "sessionRow_s2") != nullptr; }));
    EXPECT_TRUE(item(page, "sessionRow_s1"));
    EXPECT_EQ(pageModel->listContent(), SessionsPageModel::CurrentList);
    EXPECT_EQ(pageModel->countText(), "2 个会话");

    // A new scope key starts a new first-page load.
    gateway.queueResult("session.archived.list", listJson({archivedJson("a1")}));
    // Setting both the project and the archived flag leads to a single archived read (checked
    // below), which serves the queued "a1".
    sessions->setProjectId("p1");
    sessions->setShowingArchived(true);
    ASSERT_TRUE(spinUntil([&] { return item(page, "archivedRow_a1") != nullptr; }));
    EXPECT_EQ(gateway.params("session.archived.list").size(), 1);
}

// The project picker names the chosen scope and sets it; a reread with the same projects keeps
// its entries in place, so an open picker stays as it is.
TEST_F(SessionsViewTest, ThePickerFollowsTheScopeAndKeepsItsEntries)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1")}));
    gateway.queueResult("session.list", listJson({sessionJson("s1")}));
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded(); }));
    QQuickItem *picker = item(page, "projectPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("displayText").toString(), "全部项目");

    SessionPickerModel *entries = pageModel->pickerEntries();
    // The `Fatal` tester stops the test at once if the picker model breaks the item-model contract
    // while its state is set again.
    QAbstractItemModelTester tester(entries, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(entries, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(entries, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(entries, &QAbstractItemModel::rowsRemoved);
    pageModel->setProjectsState({{project("p1", "甲"), project("p2", "乙", false)}, true, true, std::nullopt});
    // Setting equal projects again must not reset, insert or remove rows, so an open picker is not
    // disturbed.
    EXPECT_EQ(resets.count() + inserted.count() + removed.count(), 0);
    // The all-projects entry, shown as "全部项目", plus one entry per project. Index 1 maps to "p1",
    // as the next lines show.
    EXPECT_EQ(entries->count(), 3);

    // Emits the combo box's `activated` signal as a user's choice of entry 1 would.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
    EXPECT_EQ(sessions->projectId(), "p1");
    EXPECT_EQ(pageModel->pickerIndex(), 1);
    EXPECT_EQ(picker->property("displayText").toString(), "甲");
    ASSERT_TRUE(spinUntil([&] { return !sessions->isLoading(); }));
}

// The rename field is the kit's: rounded, on the surface, in the palette of either appearance.
TEST_F(SessionsViewTest, RenameFieldIsTheKitsField)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1")}));
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded(); }));
    // The field is found before any rename sheet opens, so its styling can be checked directly.
    auto *field = child<QObject>(page, "nameField");
    ASSERT_TRUE(field);
    for (const bool dark : {false, true}) {
        setDark(dark);
        auto *frame = field->property("background").value<QObject *>();
        ASSERT_TRUE(frame);
        // The colours must match the palette of each appearance after `setDark` switches it, not
        // just of the first.
        EXPECT_EQ(frame->property("color").value<QColor>(), HostPalette::color(pylora::ColorRole::SurfaceBackground, dark)) << dark;
        EXPECT_GT(frame->property("radius").toReal(), 0);
        EXPECT_EQ(field->property("color").value<QColor>(), HostPalette::color(pylora::ColorRole::PrimaryText, dark)) << dark;
    }
}

// The user closes the sheet while its change runs, with "取消" or Escape: the sheet goes, and the
// change completes in the model, its notice shows and the projects are re-read.
TEST_F(SessionsViewTest, ASheetClosedMidChangeGoesAtOnceAndTheChangeCompletes)
{
    gateway.queueResult("session.list", listJson({}));
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded(); }));
    auto *sheet = child<QObject>(page, "sessionDialog");
    auto *create = item(page, "sessions.create");
    ASSERT_TRUE(sheet && create);

    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "取消");
        const int refreshesBefore = projectRefreshes;
        const auto createsBefore = gateway.params("session.create").size();
        // The create reply is held back for one second, so the change is still running when the
        // sheet is closed.
        gateway.queueResult("session.create", {{"session", sessionJson("n1")}}, 1s);
        ASSERT_TRUE(create->isEnabled());
        QMetaObject::invokeMethod(create, "clicked");
        // Waiting for active focus means the Escape press below reaches the sheet.
        ASSERT_TRUE(spinUntil([&] { return sheet->property("opened").toBool() && sheet->property("activeFocus").toBool(); }));
        QMetaObject::invokeMethod(child<QObject>(sheet, "primaryButton"), "clicked");
        ASSERT_TRUE(sessions->isWorking());
        auto *cancel = child<QQuickItem>(sheet, "cancelButton");
        // While the change runs, only cancel stays usable, so the user cannot submit a second
        // time.
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_FALSE(child<QQuickItem>(sheet, "primaryButton")->isEnabled());

        if (escape)
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
        else
            QMetaObject::invokeMethod(cancel, "clicked");
        ASSERT_TRUE(spinUntil([&] { return !sheet->property("visible").toBool(); }));
        // Closing drops the page model's dialog even though the request has not finished.
        EXPECT_EQ(pageModel->dialog(), nullptr);
        EXPECT_TRUE(sessions->isWorking()) << "closing does not stop the change";

        ASSERT_TRUE(spinUntil([&] { return !sessions->isWorking(); }));
        // Exactly one create was sent per round, so closing neither repeated nor dropped it.
        EXPECT_EQ(gateway.params("session.create").size(), createsBefore + 1);
        ASSERT_TRUE(spinUntil([&] { return projectRefreshes > refreshesBefore; }));
        EXPECT_EQ(sessions->notice(), "会话已新建，可在获授权的 iPhone 中继续。");
        EXPECT_EQ(sessions->projectId(), "p1");
    }
}

// The name starts from the session, whose name here is its id. An all-space name cannot be
// submitted, and the padded name is sent trimmed. After the HTTP 500 reply the dialog shows its
// own error and offers "重试". The retry reuses the first attempt's idempotency key, so the Gateway
// can recognise it as the same change.
TEST_F(SessionsViewTest, DialogShowsItsOwnFailureAndRetriesWithTheSameKey)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1")}));
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded(); }));
    pageModel->openRename("s1");
    SessionDialogModel *dialog = pageModel->dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->name(), "s1");
    dialog->setName("   ");
    EXPECT_FALSE(dialog->canSubmit());
    dialog->setName("  新名字 ");
    gateway.queue("session.rename", {500, "boom", {}, {}});
    dialog->submit();
    ASSERT_TRUE(spinUntil([&] { return dialog->hasError(); }));
    EXPECT_EQ(dialog->primaryLabel(), "重试");
    EXPECT_TRUE(dialog->errorText().startsWith("Gateway 请求失败。"));
    gateway.queueResult("session.rename", {{"session", sessionJson("s1", "2026-01-01T00:00:00Z", "p1", "新名字")}});
    QSignalSpy dismissed(dialog, &SessionDialogModel::dismissRequested);
    dialog->submit();
    // Only a successful submit asks the sheet to close.
    ASSERT_TRUE(spinUntil([&] { return dismissed.size() == 1; }));
    const auto sent = gateway.params("session.rename");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(0).value("name"), "新名字");
    EXPECT_EQ(sent.at(0).value("idempotencyKey"), sent.at(1).value("idempotencyKey"));
}

TEST_F(SessionsViewTest, ActivationReloadsOnlyWhenIdle)
{
    gateway.queueResult("session.list", listJson({}));
    ASSERT_TRUE(loadPage());
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded(); }));
    // Clears the recorded traffic, so the first load's list read is not counted below.
    gateway.envelopes.clear();
    // The create takes 300 ms, so the first activation falls inside it.
    gateway.queueResult("session.create", {{"session", sessionJson("n1")}}, 300ms);
    // The returned task is kept in a variable for the rest of the test.
    auto change = sessions->perform(SessionMutation::create("p1"));
    pageModel->windowActivated();
    ASSERT_TRUE(spinUntil([&] { return !sessions->isWorking(); }));
    // Activation during a running change sent no list read. Once the model is idle, the next
    // activation sends exactly one.
    EXPECT_TRUE(gateway.params("session.list").isEmpty());
    pageModel->windowActivated();
    ASSERT_TRUE(spinUntil([&] { return gateway.params("session.list").size() == 1; }));
}

// "载入更多" is a command in the picker, not a scope: chosen as a user chooses it (the open
// picker's entry clicked), it reads the next page, the picker goes on naming the scope, and
// the entry cannot be chosen again while that page is being read.
TEST_F(SessionsViewTest, ChoosingLoadMoreReadsTheNextPageAndKeepsTheScopeNamed)
{
    // The first page returns cursor "c1", which the next read must send. The second page is
    // delayed, so the entry can be inspected while it is read.
    gateway.queueResult("session.list", listJson({sessionJson("s1")}, "c1"));
    // Long enough for the picker to be opened and looked at while the page is read, even under load.
    gateway.queueResult("session.list", listJson({sessionJson("s2")}, "c2"), 3s);
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(spinUntil([&] { return sessions->hasLoaded() && sessions->hasNextCursor() && !sessions->isLoading(); }));
    QQuickItem *picker = item(page, "projectPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("displayText").toString(), "全部项目");

    auto *popup = picker->property("popup").value<QObject *>();
    ASSERT_TRUE(popup);
    // Opens the picker, waits for the "more" delegate inside the popup's content, then lets a
    // frame render so a mouse click lands on laid-out geometry. It returns null if the popup never
    // opens.
    const auto moreEntry = [&]() -> QQuickItem * {
        QMetaObject::invokeMethod(popup, "open");
        if (!spinUntil([&] { return popup->property("opened").toBool(); }))
            return nullptr;
        auto *list = popup->property("contentItem").value<QQuickItem *>();
        QQuickItem *entry = nullptr;
        spinUntil([&] { return (entry = list ? item(list, "pickerEntry_more") : nullptr) != nullptr; });
        EXPECT_TRUE(pylora::test::waitForFrame(m_window.get()));
        return entry;
    };
    // A real mouse click at the entry's scene centre goes through the popup's own input handling,
    // unlike invoking `clicked` directly.
    const auto clickOn = [&](QQuickItem *target) {
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre);
    };

    QQuickItem *more = moreEntry();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->property("text").toString(), "载入更多");
    ASSERT_TRUE(more->isEnabled());
    clickOn(more);
    ASSERT_TRUE(spinUntil([&] { return sessions->isLoading() && gateway.params("session.list").size() == 2; }));
    EXPECT_EQ(gateway.params("session.list").last().value("cursor"), "c1");
    EXPECT_EQ(picker->property("displayText").toString(), "全部项目");

    // While the page is read the entry is there but cannot be chosen.
    more = moreEntry();
    ASSERT_TRUE(more);
    EXPECT_FALSE(more->isEnabled());
    clickOn(more);
    QMetaObject::invokeMethod(popup, "close");

    ASSERT_TRUE(spinUntil([&] { return !sessions->isLoading(); }));
    // The second page is appended to the first rather than replacing it.
    EXPECT_EQ(sessions->sessions().size(), 2);
    EXPECT_EQ(gateway.params("session.list").size(), 2);
    EXPECT_EQ(picker->property("displayText").toString(), "全部项目");
    more = moreEntry();
    ASSERT_TRUE(more);
    EXPECT_TRUE(more->isEnabled());
    QMetaObject::invokeMethod(popup, "close");
}

// An archived entry that was running when first read can be restored once a re-read finds it
// stopped, and the other way round.
TEST_F(SessionsViewTest, RestoreFollowsTheRereadEntrysRunningState)
{
    // The scope is set before the page loads, so the first read is the archived list. The three
    // queued replies are running, stopped and running, matching the initial state and the two
    // refreshes.
    sessions->setProjectId("p1");
    sessions->setShowingArchived(true);
    auto running = archivedJson("a1");
    running.insert("status", "running");
    gateway.queueResult("session.archived.list", listJson({running}));
    gateway.queueResult("session.archived.list", listJson({archivedJson("a1")}));
    gateway.queueResult("session.archived.list", listJson({running}));
    QQuickItem *page = loadPage();
    ASSERT_TRUE(page);
    QQuickItem *restore = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        QQuickItem *row = item(page, "archivedRow_a1");
        return row && (restore = item(row, "restoreButton")) != nullptr && !sessions->isLoading();
    }));
    EXPECT_FALSE(restore->isEnabled());

    auto *refresh = item(page, "refreshSessions");
    ASSERT_TRUE(refresh);
    for (const bool enabled : {true, false}) {
        const auto reads = gateway.params("session.archived.list").size();
        // The refresh button is waited for before each press, as a read can still be running.
        ASSERT_TRUE(spinUntil([&] { return refresh->isEnabled(); }));
        QMetaObject::invokeMethod(refresh, "clicked");
        ASSERT_TRUE(spinUntil([&] { return gateway.params("session.archived.list").size() == reads + 1 && !sessions->isLoading(); }));
        // After the first refresh finds "a1" stopped, restore is enabled. After the second finds
        // it running again, restore is disabled.
        EXPECT_EQ(restore->isEnabled(), enabled);
    }
}
