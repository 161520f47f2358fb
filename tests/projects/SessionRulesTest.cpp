/*
 * Table-driven tests for the pure rules behind the sessions page. They cover row status text and
 * menu enabling, display titles and project names, and when restore is allowed. They also cover
 * toolbar buttons and placeholder content, and the dialogs' ids, labels, starting values,
 * resulting mutations and submit checks. The helpers `session()` and `project()` build minimal
 * records that set only the fields these rules read. Each table row runs under `SCOPED_TRACE` with
 * its name, so a failure points at the exact case.
 */
#include "projects/SessionRules.h"

#include <gtest/gtest.h>

using namespace pylora::projects;

namespace {

// The id is always "s1", which is why the later dialog ids end in "s1".
ManagedSession session(QString status, qint64 pending = 0, std::optional<QString> turn = std::nullopt)
{
    ManagedSession s;
    s.id = "s1";
    s.status = std::move(status);
    s.pendingApprovalCount = pending;
    s.activeTurnId = std::move(turn);
    return s;
}

ManagedProject project(QString id, QString name, bool available)
{
    ManagedProject p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.available = available;
    return p;
}

} // namespace

TEST(SessionRowRules, StatusMenuAndProjectName)
{
    struct Case {
        const char *name;
        ManagedSession session;
        QString text;
        bool active, renameDisabled, archiveDisabled;
    };
    // Pending approvals decide the text whatever the status. Otherwise an active turn shows as
    // running even when status is unavailable or idle, and an unknown status word reads as idle. A
    // row is active when running or holding a turn, not merely when awaiting approval. Archive is
    // disabled exactly when active, and rename only for unavailable status.
    const QList<Case> cases{
        {"running with two approvals", session("running", 2), "等待审批 · 2 项", true, false, true},
        {"idle with one approval", session("idle", 1), "等待审批 · 1 项", false, false, false},
        {"running", session("running"), "正在执行", true, false, true},
        {"turn only", session("idle", 0, "t1"), "正在执行", true, false, true},
        {"unavailable", session("unavailable"), "会话暂不可用", false, true, false},
        {"unavailable with a turn", session("unavailable", 0, "t"), "正在执行", true, true, true},
        {"idle", session("idle"), "空闲", false, false, false},
        {"other word", session("paused"), "空闲", false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionStatusText(c.session), c.text);
        EXPECT_EQ(isSessionActive(c.session), c.active);
        EXPECT_EQ(isRenameDisabled(c.session), c.renameDisabled);
        EXPECT_EQ(isArchiveDisabled(c.session), c.archiveDisabled);
    }

    auto untitled = session("idle");
    // With no title the row shows a fallback name, and the menu label prefixes whichever title is
    // shown.
    EXPECT_EQ(sessionDisplayTitle(untitled), "新会话");
    EXPECT_EQ(sessionMenuLabel(untitled), "管理 新会话");
    untitled.title = "计划";
    EXPECT_EQ(sessionMenuLabel(untitled), "管理 计划");
    // Archived entries use a different fallback title from current sessions.
    EXPECT_EQ(archivedDisplayTitle(ArchivedSession{}), "未命名会话");

    // Two projects share id p1. The name comes from the first match even though it is unavailable,
    // so availability plays no part here. No projectId and an unknown id give two different texts.
    const QList<ManagedProject> projects{project("p1", "甲", false), project("p1", "重复", true), project("p2", "乙", true)};
    auto s = session("idle");
    EXPECT_EQ(sessionProjectName(s, projects), "无项目");
    s.projectId = "p1";
    EXPECT_EQ(sessionProjectName(s, projects), "甲");
    s.projectId = "gone";
    EXPECT_EQ(sessionProjectName(s, projects), "项目不可用");
}

TEST(SessionRowRules, RestoreNeedsAnAvailableListedProject)
{
    const QList<ManagedProject> projects{project("p1", "甲", true), project("p2", "乙", false)};
    struct Case {
        const char *name;
        QString projectId;
        QString status;
        bool working;
        bool disabled;
    };
    // Restore is enabled only when no work is running, the entry's status is archived, and its
    // project is listed and available. Each row breaks one of these.
    const QList<Case> cases{
        {"available", "p1", "archived", false, false},
        {"working", "p1", "archived", true, true},
        {"running entry", "p1", "running", false, true},
        {"unavailable project", "p2", "archived", false, true},
        {"unlisted project", "p3", "archived", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ArchivedSession a;
        a.projectId = c.projectId;
        a.status = c.status;
        EXPECT_EQ(isRestoreDisabled(a, projects, c.working), c.disabled);
    }
}

TEST(SessionPageRules, ToolbarPlaceholdersAndTexts)
{
    const auto available = QList<ManagedProject>{project("p1", "甲", true)};
    const auto unavailable = QList<ManagedProject>{project("p1", "甲", false)};
    struct Case {
        const char *name;
        SessionsPageState state;
        bool createDisabled, refreshDisabled, reloads, addProject;
    };
    // Create needs loaded projects with at least one available, and is blocked by working but not
    // by loading. Refresh is blocked by either. Activation reloads only when neither is in
    // progress. Adding a project is offered only in the current view when the loaded project list
    // is empty.
    const QList<Case> cases{
        {"projects not loaded", {.hasLoadedProjects = false}, true, false, true, false},
        {"loaded, none approved", {.hasLoadedProjects = true}, true, false, true, true},
        {"all unavailable", {.hasLoadedProjects = true, .projects = unavailable}, true, false, true, false},
        {"one available", {.hasLoadedProjects = true, .projects = available}, false, false, true, false},
        {"working", {.isWorking = true, .hasLoadedProjects = true, .projects = available}, true, true, false, false},
        {"loading", {.isLoading = true, .hasLoadedProjects = true, .projects = available}, false, true, false, false},
        {"archived, none approved", {.showingArchived = true, .hasLoadedProjects = true}, true, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCreateDisabled(c.state), c.createDisabled);
        EXPECT_EQ(isRefreshDisabled(c.state), c.refreshDisabled);
        EXPECT_EQ(reloadsOnActivation(c.state), c.reloads);
        EXPECT_EQ(offersAddProject(c.state), c.addProject);
    }

    struct ContentCase {
        const char *name;
        SessionsPageState state;
        qsizetype visible, archived;
        SessionsListContent content;
        QString title, message;
    };
    const QString currentMessage = "选择一个已允许的项目，即可新建会话。";
    // The current view counts visible rows and the archived view counts archived rows. "current
    // empty loaded" has 0 visible and 5 archived, so it shows the placeholder. "archived rows" has
    // 0 visible and 2 archived, so it lists them. The archived view without a project asks for one
    // whatever the counts. Titles differ by whether a list has loaded yet.
    const QList<ContentCase> contents{
        {"current rows", {}, 3, 0, SessionsListContent::currentList, "尚未取得会话列表", currentMessage},
        {"current empty loaded", {.hasLoaded = true}, 0, 5, SessionsListContent::currentPlaceholder, "暂无会话", currentMessage},
        {"archived no project", {.hasLoaded = true, .showingArchived = true}, 3, 3, SessionsListContent::chooseProject,
         "选择项目查看归档", "在上方选择项目，查看并恢复其中的归档会话。"},
        {"archived rows", {.showingArchived = true, .projectId = "p"}, 0, 2, SessionsListContent::archivedList,
         "尚未取得归档列表", "归档保留原有历史，恢复后会重新出现在当前列表。"},
        {"archived empty loaded", {.hasLoaded = true, .showingArchived = true, .projectId = "p"}, 4, 0,
         SessionsListContent::archivedPlaceholder, "暂无归档会话", "归档保留原有历史，恢复后会重新出现在当前列表。"},
    };
    for (const auto &c : contents) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionsListContent(c.state, c.visible, c.archived), c.content);
        EXPECT_EQ(placeholderTitle(c.state), c.title);
        EXPECT_EQ(placeholderMessage(c.state), c.message);
    }

    // After an earlier success the failure title says the last list is kept; with nothing loaded
    // it says sessions could not be read.
    EXPECT_EQ(sessionsFailureTitle({.hasLoaded = true}), "刷新失败，保留上次列表");
    EXPECT_EQ(sessionsFailureTitle({}), "无法读取会话");
    // The archived view labels the picker's catch-all entry as a request to pick a project, since
    // archived lists are fetched per project.
    EXPECT_EQ(projectPickerAllTitle({.showingArchived = true}), "请选择项目");
    EXPECT_EQ(projectPickerAllTitle({}), "全部项目");
    EXPECT_EQ(sessionCountText(0), "0 个会话");
}

TEST(SessionDialogRules, IdsTextsAndInitialValues)
{
    // The aggregate order is kind, current session, archived entry. Ids join the kind to the
    // session id, or to the candidate id for restore, and create has no suffix.
    SessionDialog rename{SessionDialog::Kind::rename, session("idle"), {}};
    SessionDialog archive{SessionDialog::Kind::archive, session("idle"), {}};
    ArchivedSession entry;
    entry.candidateId = "c9";
    entry.projectId = "p2";
    SessionDialog restore{SessionDialog::Kind::restore, {}, entry};
    SessionDialog create{SessionDialog::Kind::create, {}, {}};
    EXPECT_EQ(rename.id(), "rename:s1");
    EXPECT_EQ(archive.id(), "archive:s1");
    EXPECT_EQ(restore.id(), "restore:c9");
    EXPECT_EQ(create.id(), "create");

    EXPECT_EQ(dialogPrimaryLabel(SessionDialog::Kind::archive, false), "归档");
    EXPECT_EQ(dialogPrimaryLabel(SessionDialog::Kind::archive, true), "重试");
    EXPECT_EQ(dialogDetailText(archive), "新会话");
    EXPECT_EQ(dialogDetailText(restore), "未命名会话");
    EXPECT_EQ(initialDialogName(rename), "");
    rename.session.title = "旧名";
    EXPECT_EQ(initialDialogName(rename), "旧名");

    const QList<ManagedProject> projects{project("a", "A", false), project("b", "B", true), project("c", "C", true)};
    EXPECT_EQ(initialDialogProjectId("c", projects), "c");
    // The chosen project is kept only if it is available. Otherwise the first available one is
    // used, and an empty id results when none is available.
    EXPECT_EQ(initialDialogProjectId("a", projects), "b"); // chosen but unavailable
    EXPECT_EQ(initialDialogProjectId("", projects), "b");  // all projects
    EXPECT_EQ(initialDialogProjectId("c", {project("c", "C", false)}), "");

    // Restore takes its project and candidate from the entry, rename trims the outer whitespace of
    // the text but keeps inner spaces, and create uses the picked project. Archive ignores both
    // inputs.
    EXPECT_EQ(dialogMutation(restore, {}, {}), SessionMutation::restore("p2", "c9"));
    EXPECT_EQ(dialogMutation(rename, "  新 名\n", {}), SessionMutation::rename("s1", "新 名"));
    EXPECT_EQ(dialogMutation(create, {}, "b"), SessionMutation::create("b"));
    EXPECT_EQ(dialogMutation(archive, "ignored", "x"), SessionMutation::archive("s1"));
}

TEST(SessionDialogRules, SubmitRules)
{
    const SessionDialog rename{SessionDialog::Kind::rename, {}, {}};
    // The emoji takes two UTF-16 units, so 50 of them land exactly on the 100-unit limit.
    const QString emoji = QString::fromUtf8("😀"); // two UTF-16 units
    // Too long: the limit hint turns red, so a disabled save always has its reason in sight.
    struct Case {
        const char *name;
        QString text;
        bool valid;
        bool tooLong;
    };
    // The limit is 100 UTF-16 units counted after trimming, so 100 letters wrapped in spaces pass.
    // 101 units, or 50 emoji plus one letter, fail as too long. Blank or empty text fails without
    // being too long.
    const QList<Case> cases{
        {"blank", " \n\t ", false, false},
        {"empty", "", false, false},
        {"100 units", QString(100, u'a'), true, false},
        {"100 units inside spaces", "  " + QString(100, u'a') + "\n", true, false},
        {"101 units", QString(101, u'a'), false, true},
        {"50 emoji", emoji.repeated(50), true, false},
        {"50 emoji and one more unit", emoji.repeated(50) + "a", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(canSubmitDialog(rename, c.text, {}), c.valid);
        EXPECT_EQ(isSessionNameTooLong(c.text), c.tooLong);
    }
    // Archive and restore can always be submitted. Create ignores the text and needs a non-empty
    // project id.
    EXPECT_TRUE(canSubmitDialog({SessionDialog::Kind::archive, {}, {}}, {}, {}));
    EXPECT_TRUE(canSubmitDialog({SessionDialog::Kind::restore, {}, {}}, {}, {}));
    EXPECT_FALSE(canSubmitDialog({SessionDialog::Kind::create, {}, {}}, "x", ""));
    EXPECT_TRUE(canSubmitDialog({SessionDialog::Kind::create, {}, {}}, "", "p"));
}
