/*
 * Checks the pure rules behind the projects page: tab titles, banners, placeholders, refresh and
 * button gating, folder choice, row order and colours, sheet texts and which failure each
 * operation shows. Each test builds small ProjectsPageState, ManagedProject or ProjectCandidate
 * values with the helpers below and compares a rule's result with the exact text or enum the page
 * shows. Time-dependent texts are checked with the local zone held at UTC+8, so the expected clock
 * times are fixed.
 */
#include "projects/qml/ProjectRules.h"
#include "FixedTimeZone.h"
#include "UserLocaleTimes.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pylora::projects;
using Reason = ManagedRootIssue::Reason;

namespace {

// Builds a project whose name is "名" plus the id and whose path sits under /srv/. It defaults to
// available with a "local" Codex status, so a test only passes the field it varies.
ManagedProject project(QString id, bool available = true, std::optional<QString> codex = QString("local"))
{
    ManagedProject p;
    p.id = id;
    p.name = "名" + id;
    p.path = "/srv/" + id;
    p.available = available;
    p.codexStatus = std::move(codex);
    return p;
}

// Label and path follow from the root id, so tests vary only the id and the reason.
ManagedRootIssue issue(QString rootId, Reason reason)
{
    return {rootId, "标签", "/srv/" + rootId, reason};
}

// Every candidate gets a session count of 0 and the same timestamp; tests vary only the path and
// availability.
ProjectCandidate candidate(QString path, bool available = true)
{
    return {path, "候选", 0, "2026-01-01T00:00:00Z", available};
}

} // namespace

TEST(ProjectPageRules, TabsCountOnceLoadedAndPlaceholdersAndFailuresFollowWhatWasRead)
{
    ProjectsPageState state;
    EXPECT_EQ(tabTitle(ProjectTab::allowed, state), "已允许");
    EXPECT_EQ(tabTitle(ProjectTab::suggested, state), "建议添加");
    // Both loaded flags are set in one step. Before this, titles carry no count; afterwards even
    // an empty list shows "0".
    state.hasLoadedProjects = state.hasLoadedCandidates = true;
    EXPECT_EQ(tabTitle(ProjectTab::allowed, state), "已允许 0");
    state.candidates = {candidate("/a"), candidate("/b")};
    EXPECT_EQ(tabTitle(ProjectTab::suggested, state), "建议添加 2");

    const ProjectFailure failure{"无法允许项目访问", "磁盘已满"};
    // A failure shows as a failure banner only when the second argument is false. When it is true,
    // the success text with the given name wins even though a failure is passed.
    EXPECT_EQ(projectsBanner(failure, false, QString("甲")), (ProjectsBanner{ProjectsBanner::Kind::failure, failure.title, failure.message}));
    EXPECT_EQ(projectsBanner(failure, true, QString("甲")), (ProjectsBanner{ProjectsBanner::Kind::success, "已允许访问「甲」", {}}));
    EXPECT_EQ(projectsBanner(std::nullopt, false, std::nullopt), ProjectsBanner{});

    // Each row gives a state and the content and placeholder texts expected for it. Designated
    // initializers leave every other state field at its default.
    struct Case {
        const char *name;
        ProjectsPageState state;
        AllowedContent content;
        QString title;
        QString message;
    };
    // This sentence is appended to both loaded-but-empty messages and to neither loading message.
    const QString tail = "\n授权只开放选中的目录，不会开放整个 Mac。";
    // A read error before any load still counts as loading. Projects held without
    // hasLoadedProjects set still give the list.
    const QList<Case> cases{
        {"loading", {}, AllowedContent::loadingSection, "正在载入项目…", "读取成功后会在这里显示已允许的目录。"},
        {"first read failed", {.projectsError = QString("断开")}, AllowedContent::loadingSection, "尚未取得项目列表",
         "读取成功后会在这里显示已允许的目录。"},
        {"empty with suggestions", {.candidates = {candidate("/a")}, .hasLoadedProjects = true}, AllowedContent::emptyPlaceholder,
         "尚未允许任何项目", "从“建议添加”中允许一个项目，或选择其他目录。" + tail},
        {"empty", {.hasLoadedProjects = true}, AllowedContent::emptyPlaceholder, "尚未允许任何项目",
         "选择一个项目目录，允许 iPhone 在其中创建会话。" + tail},
        {"kept after a port change", {.projects = {project("p")}}, AllowedContent::list, "尚未允许任何项目", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(allowedContent(c.state), c.content);
        // Placeholder texts matter only when no list is shown, so list rows skip them.
        if (c.content != AllowedContent::list) {
            EXPECT_EQ(allowedPlaceholderTitle(c.state), c.title);
            EXPECT_EQ(allowedPlaceholderMessage(c.state), c.message);
        }
    }

    // With no successful load, the failure title says loading failed and the message is the raw
    // error alone.
    ProjectsPageState failed{.projectsError = QString("超时")};
    EXPECT_EQ(allowedFailureTitle(failed), "无法载入项目");
    EXPECT_EQ(allowedFailureMessage(failed), "超时");
    failed.hasLoadedProjects = true;
    // 03:04 UTC on the last good read becomes 11:04 at UTC+8. The refresh-failure message then
    // appends that local time, written by the locale passed in.
    failed.projectsUpdatedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), QTimeZone::utc());
    EXPECT_EQ(allowedFailureTitle(failed), "无法刷新项目");
    const pylora::test::FixedTimeZone shanghai("CST-8");
    EXPECT_EQ(allowedFailureMessage(failed, QLocale(QLocale::Chinese, QLocale::China)),
              "超时\n上次成功读取的项目仍保留在下方（11:04）。");
    EXPECT_EQ(allowedFailureMessage(failed, QLocale(QLocale::English, QLocale::UnitedStates)),
              "超时\n上次成功读取的项目仍保留在下方（11:04 AM）。");

    // With no candidates held, the failure message is the error alone. Once candidates exist, a
    // note that they are kept is added.
    ProjectsPageState suggestions{.candidatesError = QString("读失败")};
    EXPECT_EQ(candidatesFailureMessage(suggestions), "读失败");
    EXPECT_EQ(suggestedPlaceholderTitle(suggestions), "尚未取得建议目录");
    suggestions.candidates = {candidate("/a")};
    EXPECT_EQ(candidatesFailureMessage(suggestions), "读失败\n上次读取的建议仍保留在下方。");
    EXPECT_EQ(suggestedPlaceholderTitle({}), "正在读取建议目录…");
    EXPECT_EQ(suggestedPlaceholderTitle({.hasLoadedCandidates = true}), "暂无建议添加的项目");
    EXPECT_EQ(suggestedPlaceholderMessage({.hasLoadedCandidates = true}), "可以手动选择项目目录，允许 iPhone 在其中创建会话。");
}

TEST(ProjectPageRules, PeriodicRefreshWaitsForAnActiveIdleWindowAndAddingWaitsForOtherChanges)
{
    // A default state is idle with an active window, so periodic refresh may run. Each entry below
    // sets one field that must hold it back.
    EXPECT_TRUE(periodicRefreshAllowed({}));
    const QList<std::pair<const char *, ProjectsPageState>> held{
        {"window inactive", {.windowActive = false}},
        {"rename sheet", {.renameSheetOpen = true}},
        {"removal sheet", {.removeSheetOpen = true}},
        {"adding", {.isAddingProject = true}},
        {"updating", {.updatingProjectId = QString("p")}},
        {"removing", {.removingProjectId = QString("p")}},
        {"loading projects", {.isLoadingProjects = true}},
        {"loading candidates", {.isLoadingCandidates = true}},
    };
    for (const auto &[name, state] : held) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(periodicRefreshAllowed(state));
    }
    // An open root-issues sheet, unlike the rename and removal sheets, does not stop periodic
    // refresh.
    EXPECT_TRUE(periodicRefreshAllowed({.issuesSheetOpen = true}));

    // Refreshing is blocked by a candidates load but not by an add. Adding is blocked by a removal
    // or another add, but not by a rename.
    EXPECT_TRUE(isProjectsRefreshDisabled({.isLoadingCandidates = true}));
    EXPECT_FALSE(isProjectsRefreshDisabled({.isAddingProject = true}));
    EXPECT_TRUE(isAddProjectDisabled({.removingProjectId = QString("p")}));
    EXPECT_TRUE(isAddProjectDisabled({.isAddingProject = true}));
    EXPECT_FALSE(isAddProjectDisabled({.updatingProjectId = QString("p")}));
}

// A refused folder says why, so that the chooser's answer never ends in silence.
TEST(ProjectPageRules, OnlyALocalReadableFolderIsChosenAndARefusedOneSaysWhy)
{
    const ProjectFailure notLocal{"无法允许项目访问", "所选位置不是这台电脑上的目录。只能允许本机磁盘上的项目目录。"};
    const ProjectFailure unreadable{"无法允许项目访问", "目录路径中有无法识别的字符，Pylora 无法准确指向这个目录。请重命名目录后再试。"};
    struct Case {
        const char *name;
        QUrl url;
        std::variant<FolderChoice, ProjectFailure> choice;
    };
    // The root and a trailing slash have no last segment, so the name falls back to "Project"
    // while the path stays as given. Non-file schemes, a file URL with a host, an empty URL and a
    // relative one are all treated as not local.
    const QList<Case> cases{
        {"plain", QUrl::fromLocalFile("/home/me/app"), FolderChoice{"app", "/home/me/app"}},
        {"Chinese and spaces", QUrl::fromLocalFile("/home/me/我的 项目"), FolderChoice{"我的 项目", "/home/me/我的 项目"}},
        {"root", QUrl::fromLocalFile("/"), FolderChoice{"Project", "/"}},
        {"trailing slash", QUrl("file:///home/me/app/"), FolderChoice{"Project", "/home/me/app/"}},
        {"remote", QUrl("sftp://host/home/me/app"), notLocal},
        {"web", QUrl("https://example.com/app"), notLocal},
        {"file on another host", QUrl("file://server/share/app"), notLocal},
        {"invalid bytes", QUrl::fromEncoded("file:///home/me/caf%E9"), unreadable},
        // What Qt's own dialog gives for those bytes: valid text, but naming another folder.
        {"replacement character", QUrl::fromEncoded("file:///home/me/caf%EF%BF%BD"), unreadable},
        {"replacement character in a parent", QUrl::fromEncoded("file:///home/%EF%BF%BD/app"), unreadable},
        {"empty", QUrl(), notLocal},
        {"relative", QUrl("file:app"), notLocal},
    };
    // The expected value is a variant: a FolderChoice when accepted, a ProjectFailure when
    // refused. Comparing the variant also checks which alternative came back.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(folderChoice(c.url), c.choice);
    }
}

TEST(ProjectRowRules, UsableRowsComeFirstAndIssuesAndBusyRowsShowInColourTextAndControls)
{
    auto withIssues = project("b", false);
    withIssues.rootIssues = QList<ManagedRootIssue>{issue("r1", Reason::missingOrOffline)};
    auto emptyIssues = project("c");
    emptyIssues.rootIssues = QList<ManagedRootIssue>{};
    // Order of input: a (unavailable), b (unavailable, one issue), c (available, empty issue
    // list), d (available). The expected c, d, a, b puts usable rows first and keeps input order
    // within each group.
    const QList<ManagedProject> projects{project("a", false), withIssues, emptyIssues, project("d")};
    QStringList order;
    for (const auto &p : projectsInDisplayOrder(projects))
        order << p.id;
    EXPECT_EQ(order, (QStringList{"c", "d", "a", "b"}));
    QStringList candidates;
    // Candidates sort the same way: the one available path /y moves ahead, and /x then /z keep
    // their order.
    for (const auto &c : candidatesInDisplayOrder({candidate("/x", false), candidate("/y"), candidate("/z", false)}))
        candidates << c.path;
    EXPECT_EQ(candidates, (QStringList{"/y", "/x", "/z"}));

    EXPECT_EQ(projectIconColor(withIssues), RowColor::warning);
    EXPECT_EQ(projectIconColor(emptyIssues), RowColor::accent);
    EXPECT_EQ(candidateIconColor(candidate("/x", false)), RowColor::warning);
    // Of four projects, only b is counted as needing a check. An empty issue list, as on c, does
    // not count.
    EXPECT_EQ(allowedSummary(projects), "4 个项目 · 1 个项目需要检查目录");
    EXPECT_EQ(allowedSummary({project("a")}), "1 个已允许的项目目录");
    EXPECT_EQ(rootIssuesTooltip(withIssues), "查看目录状态");
    // Adding an identityChanged issue switches the tooltip from the plain status wording to the
    // re-approval wording.
    withIssues.rootIssues->append(issue("r2", Reason::identityChanged));
    EXPECT_EQ(rootIssuesTooltip(withIssues), "需要重新批准目录");
    EXPECT_EQ(rootIssuesAccessibleLabel(withIssues), "查看名b的目录问题");

    // One row per Codex status. Only "local" offers linking, only "linked" gets the syncing rename
    // title, and both "error" and a missing status show the warning colour.
    for (const auto &[codex, color, link, rename] :
         QList<std::tuple<std::optional<QString>, RowColor, bool, QString>>{
             {QString("linked"), RowColor::secondary, false, "修改名称（同步 Codex）"},
             {QString("local"), RowColor::secondary, true, "修改显示名称"},
             {QString("error"), RowColor::warning, false, "修改显示名称"},
             {std::nullopt, RowColor::warning, false, "修改显示名称"}}) {
        const auto p = project("x", true, codex);
        EXPECT_EQ(codexSyncColor(p), color);
        EXPECT_EQ(offersCodexLink(p), link);
        EXPECT_EQ(renameMenuTitle(p), rename);
    }

    auto counted = project("x");
    counted.sessionCount = 3;
    EXPECT_EQ(projectSessionsLine(counted), "已载入 3 个会话");
    // A lastActivity that is not a parseable time is shown verbatim after the session count.
    counted.lastActivity = "不是时间";
    EXPECT_EQ(projectSessionsLine(counted), "已载入 3 个会话 · 最近使用 不是时间");
    auto raw = candidate("/x");
    raw.lastActivity = "昨天";
    EXPECT_EQ(candidateActivityLine(raw), "最近使用 昨天");

    // Adding /y and renaming d are in flight at once. Only rows matching those keys are busy, but
    // project controls are disabled page-wide.
    ProjectsPageState state{.addingProjectPath = QString("/y"), .updatingProjectId = QString("d")};
    EXPECT_TRUE(isProjectRowBusy(project("d"), state));
    EXPECT_FALSE(isProjectRowBusy(project("a"), state));
    EXPECT_TRUE(areProjectControlsDisabled(state));
    EXPECT_TRUE(isCandidateRowBusy(candidate("/y"), state));
    EXPECT_FALSE(isIgnoreDisabled(state));
    // An unavailable candidate cannot be allowed even when idle. An available one is blocked only
    // while an add runs.
    EXPECT_TRUE(isAllowDisabled(candidate("/x", false), {}));
    EXPECT_TRUE(isAllowDisabled(candidate("/x"), {.isAddingProject = true}));
    EXPECT_FALSE(isAllowDisabled(candidate("/x"), {}));
}

// A project's last use and the time of the last good read, as the user's own locale writes them.
TEST(ProjectRowRules, LastUseAndLastReadAreWrittenInTheUsersLocale)
{
    // The same moment is written through every locale in the shared table. Both the last-use
    // date-time and the time in the refresh-failure message must match that locale's expected
    // form.
    const pylora::test::FixedTimeZone shanghai("CST-8");
    const ProjectsPageState failed{.projects = {project("p")},
                                   .hasLoadedProjects = true,
                                   .projectsError = QString("超时"),
                                   .projectsUpdatedAt = pylora::test::userLocaleMoment()};
    for (const auto &c : pylora::test::userLocaleTimes) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(c.locale);
        EXPECT_EQ(lastActivityText(pylora::test::userLocaleStamp, locale).toStdString(), c.dateTime);
        EXPECT_EQ(allowedFailureMessage(failed, locale).toStdString(),
                  std::string("超时\n上次成功读取的项目仍保留在下方（") + c.time + "）。");
    }
}

TEST(ProjectSheetRules, SheetsSayWhatTheyChangeAndReapprovalIsOfferedOnlyForAChangedIdentity)
{
    EXPECT_EQ(nameEditorMessage(project("a", true, QString("linked"))), "名称会同步到关联的 Codex 项目，不会重命名磁盘目录。");
    EXPECT_EQ(nameEditorMessage(project("a", true, std::nullopt)), "名称只影响 Pylora 中的显示，不会重命名磁盘目录。");
    EXPECT_EQ(nameEditorMessage(project("a")), "名称只影响 Pylora 中的显示，不会重命名磁盘目录。");
    // Whitespace-only names are refused, while a name with surrounding spaces is accepted.
    EXPECT_FALSE(canSaveProjectName(" \t\n"));
    EXPECT_TRUE(canSaveProjectName(" 名 "));
    EXPECT_EQ(removalCancelTitle(true), "关闭");
    EXPECT_EQ(removalConfirmTitle(false), "移出允许列表");
    EXPECT_EQ(removalConfirmTitle(true), "重试移出");

    auto moved = project("m");
    moved.rootIssues = QList<ManagedRootIssue>{issue("r1", Reason::missingOrOffline), issue("r2", Reason::accessFailed)};
    const QList<ManagedProject> listed{project("a"), moved};
    // The found project is a copy taken now, so the issue appended at 254 to `moved` does not
    // reach it. The later checks therefore use `moved` directly.
    const auto current = currentProject(listed, "m");
    ASSERT_TRUE(current);
    EXPECT_EQ(rootIssuesOf(current).size(), 2);
    EXPECT_EQ(rootIssuesTitle(current), "目录暂时不可用");
    EXPECT_EQ(rootIssuesCancelTitle(current), "关闭");
    // Missing or inaccessible roots alone offer no re-approval; only an identityChanged issue
    // does.
    EXPECT_FALSE(offersReapproval(current));
    moved.rootIssues->append(issue("r3", Reason::identityChanged));
    EXPECT_EQ(rootIssuesTitle(moved), "重新批准目录？");
    EXPECT_EQ(rootIssuesMessage(moved), "将重新批准下方需要确认身份的原目录。");
    EXPECT_TRUE(offersReapproval(moved));
    EXPECT_FALSE(currentProject(listed, "gone"));
    EXPECT_TRUE(rootIssuesOf(std::nullopt).isEmpty());
    EXPECT_EQ(rootIssueReasonText(Reason::accessFailed), "暂时无法访问目录，请检查目录权限或磁盘状态。");

    // Closes itself only in the first case: the first list is non-empty, the second differs from
    // it, and no id is given.
    const QList<ManagedRootIssue> some{issue("r1", Reason::missingOrOffline)};
    EXPECT_TRUE(rootIssuesDialogClosesItself(some, {}, std::nullopt));
    EXPECT_FALSE(rootIssuesDialogClosesItself(some, {}, QString("p")));
    EXPECT_FALSE(rootIssuesDialogClosesItself({}, {}, std::nullopt));
    EXPECT_FALSE(rootIssuesDialogClosesItself(some, some, std::nullopt));
}

// A sheet never shows another operation's older failure.
TEST(ProjectSheetRules, EachOperationShowsOnlyItsOwnFailure)
{
    const QStringList removal{"暂时无法移出项目"};
    const ProjectFailure old{"无法修改项目名称", "旧的失败"};
    const ProjectFailure refused{"暂时无法移出项目", "项目中仍有会话"};
    struct Case {
        const char *name;
        std::optional<ProjectFailure> before, after;
        bool cleared;
        std::optional<ProjectFailure> shown;
    };
    // A failure is shown only if `after` exists and its title is in the operation's list. It must
    // also differ from `before` or follow a cleared run. The last row fails on the title: the
    // rename failure is not in the removal list.
    const QList<Case> cases{
        {"refused at once, another failure stays", old, old, false, std::nullopt},
        {"ran and failed", std::nullopt, refused, false, refused},
        {"ran over an older failure", old, refused, true, refused},
        {"same failure again after a retry", refused, refused, true, refused},
        {"same failure, not run", refused, refused, false, std::nullopt},
        {"failed without a failure", old, std::nullopt, true, std::nullopt},
        {"another operation failed meanwhile", std::nullopt, old, true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(operationOwnFailure(c.before, c.after, c.cleared, removal), c.shown);
    }
}
