#include "../design/DesignFixture.h"
#include "CoroTest.h"
#include "FakeGateway.h"
#include "projects/qml/ProjectsPageModel.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <string_view>
// The module's plugin is imported once, in SessionsViewTest.cpp.

using namespace pylora;
using namespace pylora::projects;
using pylora::test::FakeGateway;
using pylora::test::spinUntil;
using namespace std::chrono_literals;

namespace {

QJsonObject projectJson(const QString &id, const QJsonArray &issues = {})
{
    QJsonObject p{{"id", id}, {"name", "名" + id}, {"path", "/srv/" + id}, {"available", true}, {"sessionCount", 1},
                  {"codexStatus", "local"}};
    if (!issues.isEmpty())
        p.insert("rootIssues", issues);
    return p;
}

QJsonObject candidateJson(const QString &name)
{
    return {{"path", "/srv/" + name}, {"name", name}, {"sessionCount", 0}, {"lastActivity", "2026-01-01T00:00:00Z"}, {"available", true}};
}

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QJsonArray identityIssue{QJsonObject{{"rootId", "r1"}, {"label", "主目录"}, {"path", "/srv/b"}, {"reason", "identity_changed"}}};

class ProjectsViewTest : public pylora::test::DesignTest {
protected:
    void SetUp() override
    {
        DesignTest::SetUp();
        // The Gateway's lists: reads answered once a scripted change was answered see it.
        server.on("GET", "v1/local/projects", [this](const FakeGateway::Request &) {
            return FakeGateway::Reply{200, jsonBytes({{"projects", changeAnswered() ? projectsAfter : projectsBefore}, {"refreshing", false}}), {}, {}};
        });
        server.on("GET", "v1/local/project-candidates", [this](const FakeGateway::Request &) {
            return FakeGateway::Reply{200, jsonBytes({{"candidates", changeAnswered() ? candidatesAfter : candidatesBefore}}), {}, {}};
        });
        server.on("DELETE", "v1/local/projects/a", 409, R"({"error": {"message": "项目中仍有已载入的会话", "code": "PROJECT_HAS_SESSIONS"}})");
        server.on("POST", "v1/local/projects/b/roots/r1/reapprove", 500, R"({"error": {"message": "目录无法核验", "code": "X"}})");
        management = makeManagement();
        page = makePage();
    }
    std::unique_ptr<management::GatewayManagementModel> makeManagement()
    {
        management::GatewayManagementModel::Setup setup;
        setup.port = server.port();
        setup.canManage = [] { return true; };
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        return std::make_unique<management::GatewayManagementModel>(setup);
    }
    void TearDown() override
    {
        m_items.clear();
        page.reset();
        management.reset();
        EXPECT_TRUE(pylora::test::drainEvents());
        DesignTest::TearDown();
    }
    std::unique_ptr<ProjectsPageModel> makePage()
    {
        return std::make_unique<ProjectsPageModel>(management.get(), [this](const QString &id) { openedSessions << id; });
    }
    void loadProjects()
    {
        pylora::test::runTask(page->refreshAll());
        ASSERT_TRUE(management->hasLoadedProjects());
    }

    // A change the Gateway answers after a while; until then it reads as before.
    void scriptChange(const QString &method, const QString &path, const QByteArray &reply)
    {
        server.on(method, path, [this, reply](const FakeGateway::Request &) {
            changeReceived.start();
            return FakeGateway::Reply{200, reply, changeTime, {}};
        });
    }
    bool changeAnswered() const { return changeReceived.isValid() && changeReceived.elapsed() >= changeTime.count(); }

    // The page as the shell shows it, with its lists loaded.
    QQuickItem *showPage()
    {
        QQuickItem *view = load(QStringLiteral("import Pylora.Projects\nProjectsView { width: 900; height: 700 }"));
        if (!view)
            return nullptr;
        view->setProperty("pageModel", QVariant::fromValue(page.get()));
        EXPECT_TRUE(spinUntil([&] {
            return management->hasLoadedProjects() && management->hasLoadedCandidates() && !management->isLoadingProjects()
                && !management->isLoadingCandidates();
        }));
        return view;
    }
    // Waits for a frame drawn after the latest changes: only then do items sit where they show.
    void settle()
    {
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
        m_window->update();
        EXPECT_TRUE(frames.wait(2000));
    }
    // Selecting another section: the shell's loader drops the page; its model stays.
    void leaveSection() { m_items.clear(); }
    // A main window of its own, as each opening of the shell's window is.
    void openWindow()
    {
        m_items.clear();
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(900, 700);
        m_window->show();
        // Laid out only once exposed: clicks before would miss their items.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // One case of a table: a new window, models and Gateway history.
    void startCase()
    {
        openWindow();
        page.reset();
        management = makeManagement();
        page = makePage();
        changeReceived.invalidate();
        server.clearRequests();
    }
    // Closing the main window and opening it again: the page goes with the window, and the next
    // opening builds the root view, and with it the page model, afresh.
    QQuickItem *reopenWindow()
    {
        openWindow();
        auto old = std::exchange(page, makePage());
        old.reset();
        return showPage();
    }

    // The shown item of that name (the three sheets share their button names).
    QQuickItem *shown(const QString &name, QQuickItem *root = nullptr) const
    {
        for (QQuickItem *child : (root ? root : m_window->contentItem())->childItems()) {
            if (child->objectName() == name && child->isVisible())
                return child;
            if (QQuickItem *found = shown(name, child))
                return found;
        }
        return nullptr;
    }
    void click(const QString &name, QQuickItem *root = nullptr)
    {
        settle();
        QQuickItem *target = shown(name, root);
        ASSERT_TRUE(target) << qPrintable(name);
        ASSERT_TRUE(target->isEnabled()) << qPrintable(name);
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre);
    }
    void openMenuEntry(const QString &projectId, const QString &entry)
    {
        click(QStringLiteral("projectMenu"), shown(QStringLiteral("projectRow_") + projectId));
        click(entry);
    }
    bool busy() const
    {
        return management->isAddingProject() || !management->updatingProjectId().isEmpty()
            || !management->removingProjectId().isEmpty() || !management->ignoringCandidatePath().isEmpty();
    }
    std::optional<gateway::ManagedProject> listed(const QString &id) const { return currentProject(management->projects(), id); }

    FakeGateway server;
    QJsonArray projectsBefore{projectJson("a"), projectJson("b", identityIssue)};
    QJsonArray candidatesBefore{candidateJson("c")};
    QJsonArray projectsAfter = projectsBefore;
    QJsonArray candidatesAfter = candidatesBefore;
    QElapsedTimer changeReceived;
    const std::chrono::milliseconds changeTime{500};
    std::unique_ptr<management::GatewayManagementModel> management;
    std::unique_ptr<ProjectsPageModel> page;
    QStringList openedSessions;
};

} // namespace

TEST_F(ProjectsViewTest, LoadsBothListsWhenShownAndRendersRows)
{
    QQuickItem *view = load(QStringLiteral("import Pylora.Projects\nProjectsView { width: 900; height: 700 }"));
    ASSERT_TRUE(view);
    view->setProperty("pageModel", QVariant::fromValue(page.get()));
    ASSERT_TRUE(spinUntil([&] { return management->hasLoadedProjects() && management->hasLoadedCandidates(); }));
    ASSERT_TRUE(spinUntil([&] { return item(view, "projectRow_b") != nullptr; }));
    EXPECT_EQ(page->allowedTabTitle(), "已允许 2");
    EXPECT_EQ(page->suggestedTabTitle(), "建议添加 1");
    EXPECT_EQ(page->allowedSummaryText(), "2 个项目 · 1 个项目需要检查目录");
    page->openSessions("a");
    EXPECT_EQ(openedSessions, QStringList{"a"});
}

// The page goes away while its ten-second refresh sleeps: nothing resumes into it.
TEST_F(ProjectsViewTest, APageDestroyedWhileItsRefreshSleepsIsNotResumedInto)
{
    page->refreshWork()->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return management->hasLoadedProjects() && management->hasLoadedCandidates(); }));
    // The loads answered: what is left to run takes the refresh into its sleep.
    ASSERT_TRUE(pylora::test::drainEvents());
    ASSERT_TRUE(page->refreshWork()->running());
    page.reset();
    EXPECT_TRUE(pylora::test::drainEvents());
    EXPECT_TRUE(management->hasLoadedProjects());
}

// The user allows a suggestion and leaves the page the way the shell does, before the Gateway
// answered: the project still ends up allowed.
TEST_F(ProjectsViewTest, ASuggestionAllowedJustBeforeLeavingStillEndsUpAllowed)
{
    projectsAfter.append(projectJson("c"));
    candidatesAfter = {};
    for (const bool windowClosed : {false, true}) {
        SCOPED_TRACE(windowClosed ? "window closed and opened again" : "another section selected");
        startCase();
        scriptChange("POST", "v1/local/projects", jsonBytes({{"project", projectJson("c")}}));
        ASSERT_TRUE(showPage());
        click("tab1");
        ASSERT_TRUE(spinUntil([&] { return shown("candidateRow_/srv/c") != nullptr; }));
        click("allowButton", shown("candidateRow_/srv/c"));
        ASSERT_TRUE(spinUntil([&] { return changeReceived.isValid(); })) << "the change was sent";
        EXPECT_TRUE(management->isAddingProject());
        if (windowClosed) {
            ASSERT_TRUE(reopenWindow());
        } else {
            leaveSection();
        }
        EXPECT_TRUE(spinUntil([&] { return listed("c").has_value() && !busy(); }, 5s));
        EXPECT_FALSE(management->projectOperationFailure());
        EXPECT_TRUE(management->projectCandidates().isEmpty());
        if (windowClosed) {
            EXPECT_TRUE(spinUntil([&] { return shown("projectRow_c") != nullptr; }));
        }
    }
}

// Every project change started from the page runs to its end when the window closes and opens
// again before the Gateway answered: the reopened page shows what the Gateway applied.
TEST_F(ProjectsViewTest, ChangesOutliveTheWindow)
{
    QJsonObject linked = projectJson("a");
    linked.insert("codexStatus", "linked");
    QJsonObject renamed = projectJson("a");
    renamed.insert("name", "Renamed");
    const QJsonObject b = projectJson("b", identityIssue);
    struct Case {
        const char *name;
        QString method;
        QString path;
        QByteArray reply;
        QJsonArray projectsAfter;
        QJsonArray candidatesAfter;
        std::function<void()> start;
        std::function<bool()> applied;
    };
    const QList<Case> cases{
        {"link Codex", "POST", "v1/local/projects/a/codex", "{}", {linked, b}, {candidateJson("c")},
         [&] { openMenuEntry("a", "linkEntry"); }, [&] { return listed("a") && listed("a")->codexStatus == QStringLiteral("linked"); }},
        {"rename", "PATCH", "v1/local/projects/a", jsonBytes({{"project", renamed}}), {renamed, b}, {candidateJson("c")},
         [&] {
             openMenuEntry("a", "renameEntry");
             settle();
             QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
             for (const char key : std::string_view("Renamed"))
                 QTest::keyClick(m_window.get(), key);
             click("saveButton");
         },
         [&] {
             const auto sent = server.requestsTo("v1/local/projects/a");
             return listed("a") && listed("a")->name == QStringLiteral("Renamed") && sent.size() == 1
                 && sent.first().body == R"({"name":"Renamed"})";
         }},
        {"remove", "DELETE", "v1/local/projects/a", "{}", {b}, {candidateJson("c")}, [&] { openMenuEntry("a", "removeEntry"); click("removeButton"); },
         [&] { return !listed("a"); }},
        {"re-approve", "POST", "v1/local/projects/b/roots/r1/reapprove", "{}", {projectJson("a"), projectJson("b")}, {candidateJson("c")},
         [&] {
             click("projects.rootIssues.b");
             click("projects.reapprove");
         },
         [&] { return listed("b") && !hasRootIssues(*listed("b")); }},
        {"ignore", "POST", "v1/local/project-candidates/ignore", "{}", {projectJson("a"), b}, {},
         [&] {
             click("tab1");
             settle();
             click("ignoreButton", shown("candidateRow_/srv/c"));
         },
         [&] { return management->projectCandidates().isEmpty(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        projectsAfter = c.projectsAfter;
        candidatesAfter = c.candidatesAfter;
        scriptChange(c.method, c.path, c.reply);
        ASSERT_TRUE(showPage());
        c.start();
        ASSERT_TRUE(spinUntil([&] { return changeReceived.isValid(); })) << "the change was sent";
        EXPECT_TRUE(busy());
        ASSERT_TRUE(reopenWindow());
        EXPECT_TRUE(spinUntil([&] { return c.applied() && !busy(); }, 5s));
        EXPECT_FALSE(management->projectOperationFailure());
    }
}

// Cancelling a sheet while its change runs, with "取消" or Escape, closes it at once; the change
// goes on in the model.
TEST_F(ProjectsViewTest, ASheetCancelledMidChangeClosesAtOnceAndTheChangeGoesOn)
{
    QJsonObject renamed = projectJson("a");
    renamed.insert("name", "Renamed");
    const QJsonObject b = projectJson("b", identityIssue);
    struct Sheet {
        const char *name;
        QString method;
        QString path;
        QByteArray reply;
        QJsonArray projectsAfter;
        const char *confirm;
        std::function<void()> start;
        std::function<bool()> applied;
    };
    const QList<Sheet> sheets{
        {"rename", "PATCH", "v1/local/projects/a", jsonBytes({{"project", renamed}}), {renamed, b}, "saveButton",
         [&] { openMenuEntry("a", "renameEntry"); click("saveButton"); },
         [&] { return listed("a") && listed("a")->name == QStringLiteral("Renamed"); }},
        {"remove", "DELETE", "v1/local/projects/a", "{}", {b}, "removeButton", [&] { openMenuEntry("a", "removeEntry"); click("removeButton"); },
         [&] { return !listed("a"); }},
        {"re-approve", "POST", "v1/local/projects/b/roots/r1/reapprove", "{}", {projectJson("a"), projectJson("b")}, "projects.reapprove",
         [&] {
             click("projects.rootIssues.b");
             click("projects.reapprove");
         },
         [&] { return listed("b") && !hasRootIssues(*listed("b")); }},
    };
    for (const auto &sheet : sheets) {
        for (const bool escape : {false, true}) {
            SCOPED_TRACE(std::string(sheet.name) + (escape ? ", Escape" : ", 取消"));
            startCase();
            projectsAfter = sheet.projectsAfter;
            scriptChange(sheet.method, sheet.path, sheet.reply);
            ASSERT_TRUE(showPage());
            sheet.start();
            ASSERT_TRUE(spinUntil([&] { return changeReceived.isValid(); })) << "the change was sent";
            ASSERT_TRUE(page->sheet() && page->sheet()->isWorking());
            // The sheet's actions stay enabled while it works; pressing one again sends nothing.
            QQuickItem *confirm = shown(sheet.confirm);
            ASSERT_TRUE(confirm);
            EXPECT_TRUE(confirm->isEnabled());
            click(sheet.confirm);
            QCoreApplication::processEvents();
            if (escape) {
                QTest::keyClick(m_window.get(), Qt::Key_Escape);
            } else {
                click("cancelButton");
            }
            EXPECT_TRUE(spinUntil([&] { return page->sheet() == nullptr && !shown("cancelButton"); }, 1s)) << "the sheet closes at once";
            EXPECT_TRUE(busy()) << "the change still runs";
            EXPECT_TRUE(spinUntil([&] { return sheet.applied() && !busy(); }, 5s));
            EXPECT_EQ(server.requestsTo(sheet.path).size(), 1) << "the second press sent nothing";
            EXPECT_FALSE(management->projectOperationFailure());
            EXPECT_EQ(page->bannerKind(), ProjectsBanner::Kind::none);
        }
    }
}

TEST_F(ProjectsViewTest, RemovalShowsItsOwnRefusal)
{
    loadProjects();
    page->openRemove("a");
    ProjectSheetModel *sheet = page->sheet();
    ASSERT_TRUE(sheet);
    sheet->confirm();
    ASSERT_TRUE(spinUntil([&] { return sheet->hasError(); }));
    EXPECT_EQ(sheet->errorText(), "项目中仍有已载入的会话");
    EXPECT_EQ(sheet->cancelTitle(), "关闭");
    EXPECT_EQ(sheet->confirmTitle(), "重试移出");
    page->closeSheet();
    // The banner shows the refusal once the sheet is gone.
    EXPECT_EQ(page->bannerTitle(), "暂时无法移出项目");
}

// Closing the root-issues dialog clears the failure it showed, never one it kept hidden.
TEST_F(ProjectsViewTest, ClosingRootIssuesClearsOnlyWhatItShowed)
{
    loadProjects();
    page->openRemove("a");
    page->sheet()->confirm();
    ASSERT_TRUE(spinUntil([&] { return page->sheet()->hasError(); }));
    page->closeSheet();
    ASSERT_TRUE(management->projectOperationFailure());

    EXPECT_EQ(page->bannerTitle(), "暂时无法移出项目");
    page->openIssues("b");
    EXPECT_EQ(page->bannerKind(), ProjectsBanner::Kind::none); // hidden while the dialog is open
    page->closeSheet();
    // The dialog never showed that failure: it is still on the banner.
    EXPECT_EQ(page->bannerKind(), ProjectsBanner::Kind::failure);
    EXPECT_EQ(page->bannerTitle(), "暂时无法移出项目");
    ASSERT_TRUE(management->projectOperationFailure());

    page->openIssues("b");
    ProjectSheetModel *issues = page->sheet();
    EXPECT_TRUE(issues->offersReapproval());
    issues->confirm();
    ASSERT_TRUE(spinUntil([&] { return issues->hasError(); }));
    EXPECT_EQ(issues->errorText(), "目录无法核验");
    page->closeSheet();
    // The failure it showed is retired with it, in the model too.
    EXPECT_EQ(page->bannerKind(), ProjectsBanner::Kind::none);
    EXPECT_FALSE(management->projectOperationFailure());
}

// Rereading the projects with the same issues keeps the issue sheet's rows in place.
TEST_F(ProjectsViewTest, RereadingKeepsTheRootIssueRows)
{
    ASSERT_TRUE(showPage());
    page->openIssues("b");
    settle();
    EXPECT_TRUE(shown("issuesScroller"));
    RootIssueRowsModel *rows = page->sheet()->issues();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_GT(rows->count(), 0);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    loadProjects();
    EXPECT_EQ(resets.count() + inserted.count() + removed.count() + changed.count(), 0);
}

// A folder the chooser returns and the page refuses says why on the banner and sends nothing;
// the next change that starts takes the notice away.
TEST_F(ProjectsViewTest, RefusedFoldersSayWhy)
{
    ASSERT_TRUE(showPage());
    server.clearRequests();
    const QList<std::pair<QUrl, QString>> refused{
        {QUrl("sftp://host/srv/x"), "所选位置不是这台电脑上的目录。只能允许本机磁盘上的项目目录。"},
        {QUrl::fromEncoded("file:///srv/caf%E9"), "目录路径中有无法识别的字符，Pylora 无法准确指向这个目录。请重命名目录后再试。"},
        {QUrl::fromEncoded("file:///srv/caf%EF%BF%BD"), "目录路径中有无法识别的字符，Pylora 无法准确指向这个目录。请重命名目录后再试。"},
    };
    for (const auto &[url, message] : refused) {
        SCOPED_TRACE(qPrintable(url.toString()));
        EXPECT_FALSE(page->addFolder(url));
        QQuickItem *banner = shown("projectsBannerFailure");
        EXPECT_TRUE(banner);
        if (!banner)
            continue;
        EXPECT_EQ(banner->property("title").toString(), "无法允许项目访问");
        EXPECT_EQ(banner->property("message").toString(), message);
    }
    settle();
    EXPECT_FALSE(busy());
    // An add that did start is let finish, so that its request has reached the Gateway.
    EXPECT_TRUE(spinUntil([&] { return !busy(); }));
    EXPECT_TRUE(server.requestsTo("v1/local/projects").isEmpty());

    scriptChange("POST", "v1/local/projects", jsonBytes({{"project", projectJson("x")}}));
    EXPECT_TRUE(page->addFolder(QUrl::fromLocalFile("/srv/x")));
    EXPECT_FALSE(shown("projectsBannerFailure"));
    ASSERT_TRUE(spinUntil([&] { return listed("x").has_value() && !busy(); }));
}

namespace {

// The text of an item's attached tooltip; empty when it has none.
QString toolTipOf(const QObject *item)
{
    for (const QObject *child : item->children())
        if (std::string_view(child->metaObject()->className()).find("ToolTipAttached") != std::string_view::npos)
            return child->property("text").toString();
    return {};
}

bool isSelectableText(const QQuickItem *item)
{
    return item->inherits("QQuickTextEdit") && item->property("readOnly").toBool()
        && item->property("selectByMouse").toBool();
}

} // namespace

// A suggestion row names its folder and path in full on hover, as the project rows do.
TEST_F(ProjectsViewTest, ASuggestionRowShowsItsNameAndPathOnHover)
{
    ASSERT_TRUE(showPage());
    page->setSelectedTab(int(ProjectTab::suggested));
    QQuickItem *row = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (row = shown("candidateRow_/srv/c")) != nullptr; }));
    QQuickItem *name = shown("candidateName", row);
    QQuickItem *path = shown("candidatePath", row);
    ASSERT_TRUE(name && path);
    EXPECT_EQ(toolTipOf(name), "c");
    EXPECT_EQ(toolTipOf(path), "/srv/c");
}

// The removal sheet names the project and its path on hover, and the path can be selected.
TEST_F(ProjectsViewTest, TheRemovalSheetsPathIsSelectableAndBothLinesShowInFull)
{
    ASSERT_TRUE(showPage());
    page->openRemove("a");
    QQuickItem *name = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (name = shown("removalName")) != nullptr; }));
    QQuickItem *path = shown("removalPath");
    ASSERT_TRUE(path);
    EXPECT_EQ(toolTipOf(name), "名a");
    EXPECT_EQ(toolTipOf(path), "/srv/a");
    EXPECT_TRUE(isSelectableText(path));
    EXPECT_EQ(path->property("text").toString(), "/srv/a");
    page->closeSheet();
}

// Each folder path in the root-issues sheet can be selected.
TEST_F(ProjectsViewTest, TheRootIssuePathsAreSelectable)
{
    ASSERT_TRUE(showPage());
    page->openIssues("b");
    QQuickItem *path = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (path = shown("issuePath")) != nullptr; }));
    EXPECT_TRUE(isSelectableText(path));
    EXPECT_EQ(path->property("text").toString(), "/srv/b");
    page->closeSheet();
}
