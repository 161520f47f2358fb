#include "../app/design/DesignFixture.h"
#include "CoroTest.h"
#include "FakeGateway.h"
#include "projects/qml/ProjectsPageModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
// The module's plugin is imported once, in SessionsViewTest.cpp.

using namespace pylora;
using namespace pylora::projects;
using pylora::test::FakeGateway;
using pylora::test::spinFor;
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

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class ProjectsViewTest : public pylora::test::DesignTest {
protected:
    void SetUp() override
    {
        DesignTest::SetUp();
        const QJsonArray issues{QJsonObject{{"rootId", "r1"}, {"label", "主目录"}, {"path", "/srv/b"}, {"reason", "identity_changed"}}};
        server.on("GET", "v1/local/projects",
                  200, jsonBytes({{"projects", QJsonArray{projectJson("a"), projectJson("b", issues)}}, {"refreshing", false}}));
        server.on("GET", "v1/local/project-candidates", 200,
                  jsonBytes({{"candidates", QJsonArray{QJsonObject{{"path", "/srv/c"}, {"name", "c"}, {"sessionCount", 0},
                                                              {"lastActivity", "2026-01-01T00:00:00Z"}, {"available", true}}}}}));
        server.on("DELETE", "v1/local/projects/a", 409, R"({"error": {"message": "项目中仍有已载入的会话", "code": "PROJECT_HAS_SESSIONS"}})");
        server.on("POST", "v1/local/projects/b/roots/r1/reapprove", 500, R"({"error": {"message": "目录无法核验", "code": "X"}})");
        management::GatewayManagementModel::Setup setup;
        setup.port = server.port();
        setup.canManage = [] { return true; };
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        management = std::make_unique<management::GatewayManagementModel>(setup);
        page = std::make_unique<ProjectsPageModel>(management.get(), [this](const QString &id) { openedSessions << id; });
    }
    void TearDown() override
    {
        m_items.clear();
        page.reset();
        management.reset();
        spinFor(50ms);
        DesignTest::TearDown();
    }
    void loadProjects()
    {
        pylora::test::runTask(page->refreshAll());
        ASSERT_TRUE(management->hasLoadedProjects());
    }

    FakeGateway server;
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
TEST_F(ProjectsViewTest, PageDestroyedWhileItsRefreshSleeps)
{
    page->refreshWork()->setActive(true);
    ASSERT_TRUE(spinUntil([&] { return management->hasLoadedProjects() && management->hasLoadedCandidates(); }));
    spinFor(100ms);
    page.reset();
    spinFor(300ms);
    EXPECT_TRUE(management->hasLoadedProjects());
}

// The page goes away while an allow from a suggestion runs: the model still adds the project.
TEST_F(ProjectsViewTest, PageLeftMidAllow)
{
    loadProjects();
    const FakeGateway::Reply added{200, jsonBytes(QJsonObject{{"project", projectJson("c")}}), 300ms, {}};
    server.on("POST", "v1/local/projects", added);
    page->allowCandidate("/srv/c");
    EXPECT_TRUE(management->isAddingProject());
    page.reset();
    ASSERT_TRUE(spinUntil([&] { return !management->isAddingProject(); }));
    spinFor(200ms);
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
    EXPECT_EQ(page->bannerKind(), int(ProjectsBanner::Kind::none)); // hidden while the dialog is open
    page->closeSheet();
    // The dialog never showed that failure: it is still on the banner.
    EXPECT_EQ(page->bannerKind(), int(ProjectsBanner::Kind::failure));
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
    EXPECT_EQ(page->bannerKind(), int(ProjectsBanner::Kind::none));
    EXPECT_FALSE(management->projectOperationFailure());
}

TEST_F(ProjectsViewTest, RefusedFoldersSendNothing)
{
    loadProjects();
    server.clearRequests();
    EXPECT_FALSE(page->addFolder(QUrl("sftp://host/srv/x")));
    EXPECT_FALSE(page->addFolder(QUrl::fromEncoded("file:///srv/caf%E9")));
    spinFor(100ms);
    EXPECT_TRUE(server.requestsTo("v1/local/projects").isEmpty());
}
