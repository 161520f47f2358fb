/*
 * Implements the projects page's rules as functions of a ProjectsPageState or of one project,
 * candidate or root issue. They return the Chinese texts, colours, flags and orders that the page
 * and ProjectRowsModel show. Time texts use the system locale by default. folderChoice checks a
 * chosen folder URL before it is approved, and operationOwnFailure decides whether a failure held
 * by the model belongs to the operation a sheet just ran.
 */
#include "ProjectRules.h"

#include "common/ScreenTime.h"
#include "projects/SessionTime.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace pylora::projects {

namespace {

// These are values of a project's optional codexStatus. An absent status equals neither, so
// codexSyncColor gives it the warning colour and offersCodexLink gives false.
const QString linked = QStringLiteral("linked");
const QString local = QStringLiteral("local");

// Two passes keep each group in input order: [A off, B on, C off] becomes [B, A, C].
template <typename Item>
QList<Item> availableFirst(const QList<Item> &items)
{
    QList<Item> ordered;
    ordered.reserve(items.size());
    for (const auto &item : items)
        if (item.available)
            ordered.append(item);
    for (const auto &item : items)
        if (!item.available)
            ordered.append(item);
    return ordered;
}

} // namespace

QString tabTitle(ProjectTab tab, const ProjectsPageState &state)
{
    // The count appears only after a successful load, for example "已允许 3", so an unloaded list
    // never reads as zero.
    if (tab == ProjectTab::allowed)
        return state.hasLoadedProjects ? QStringLiteral("已允许 %1").arg(state.projects.size()) : QStringLiteral("已允许");
    return state.hasLoadedCandidates ? QStringLiteral("建议添加 %1").arg(state.candidates.size()) : QStringLiteral("建议添加");
}

ProjectsBanner projectsBanner(const std::optional<ProjectFailure> &failure, bool issuesSheetOpen,
                              const std::optional<QString> &addedProjectName)
{
    // While the root-issues sheet is open, a failure is skipped, so an added project's success can
    // show instead. The success banner has no message.
    if (failure && !issuesSheetOpen)
        return {ProjectsBanner::Kind::failure, failure->title, failure->message};
    if (addedProjectName)
        return {ProjectsBanner::Kind::success, QStringLiteral("已允许访问「") + *addedProjectName + QStringLiteral("」"), {}};
    return {};
}

QString allowedFailureTitle(const ProjectsPageState &state)
{
    return state.hasLoadedProjects ? QStringLiteral("无法刷新项目") : QStringLiteral("无法载入项目");
}

QString allowedFailureMessage(const ProjectsPageState &state, const QLocale &locale)
{
    QString message = state.projectsError.value_or(QString());
    // The time of the last good read is added only when there is one, which tells the user the
    // list below is stale rather than empty.
    if (state.projectsUpdatedAt)
        message += QStringLiteral("\n上次成功读取的项目仍保留在下方（")
            + userTimeOfDay(*state.projectsUpdatedAt, locale) + QStringLiteral("）。");
    return message;
}

AllowedContent allowedContent(const ProjectsPageState &state)
{
    // A non-empty list is shown even before hasLoadedProjects is set. The loading section appears
    // only when there are no projects and no successful load.
    if (state.projects.isEmpty() && !state.hasLoadedProjects)
        return AllowedContent::loadingSection;
    if (state.projects.isEmpty())
        return AllowedContent::emptyPlaceholder;
    return AllowedContent::list;
}

QString allowedPlaceholderTitle(const ProjectsPageState &state)
{
    if (allowedContent(state) == AllowedContent::loadingSection)
        return state.projectsError ? QStringLiteral("尚未取得项目列表") : QStringLiteral("正在载入项目…");
    return QStringLiteral("尚未允许任何项目");
}

QString allowedPlaceholderMessage(const ProjectsPageState &state)
{
    if (allowedContent(state) == AllowedContent::loadingSection)
        return QStringLiteral("读取成功后会在这里显示已允许的目录。");
    return (state.candidates.isEmpty() ? QStringLiteral("选择一个项目目录，允许 iPhone 在其中创建会话。")
                                       : QStringLiteral("从“建议添加”中允许一个项目，或选择其他目录。"))
        + QStringLiteral("\n授权只开放选中的目录，不会开放整个 Mac。");
}

QString candidatesFailureMessage(const ProjectsPageState &state)
{
    QString message = state.candidatesError.value_or(QString());
    if (!state.candidates.isEmpty())
        message += QStringLiteral("\n上次读取的建议仍保留在下方。");
    return message;
}

QString suggestedPlaceholderTitle(const ProjectsPageState &state)
{
    if (state.hasLoadedCandidates)
        return QStringLiteral("暂无建议添加的项目");
    return state.candidatesError ? QStringLiteral("尚未取得建议目录") : QStringLiteral("正在读取建议目录…");
}

QString suggestedPlaceholderMessage(const ProjectsPageState &state)
{
    return state.hasLoadedCandidates ? QStringLiteral("可以手动选择项目目录，允许 iPhone 在其中创建会话。")
                                     : QStringLiteral("读取成功后会显示 Codex 中尚未允许访问的项目与目录。");
}

bool isProjectsRefreshDisabled(const ProjectsPageState &state)
{
    return state.isLoadingProjects || state.isLoadingCandidates;
}

bool isAddProjectDisabled(const ProjectsPageState &state)
{
    return state.isAddingProject || state.removingProjectId.has_value();
}

bool periodicRefreshAllowed(const ProjectsPageState &state)
{
    // Any open sheet, any running add, update or removal, any load, or an inactive window blocks
    // the periodic refresh.
    return state.windowActive && !state.renameSheetOpen && !state.removeSheetOpen && !state.isAddingProject
        && !state.updatingProjectId && !state.removingProjectId && !state.isLoadingProjects && !state.isLoadingCandidates;
}

std::variant<FolderChoice, ProjectFailure> folderChoice(const QUrl &url)
{
    const QString title = QStringLiteral("无法允许项目访问");
    const ProjectFailure notLocal{title, QStringLiteral("所选位置不是这台电脑上的目录。只能允许本机磁盘上的项目目录。")};
    // Rejects invalid URLs, non-file URLs and file URLs with a host, such as a network share, all
    // with the same message.
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty())
        return notLocal;
    // The path's own bytes, before any decoding replaced what is no valid text.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // Decodes with the system's encoding, and hasError below reports any bytes that could not be
    // decoded.
    auto decode = QStringDecoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    const QString path = decode(bytes);
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return notLocal;
    // A U+FFFD is what a decoder left for bytes it could not read (Qt's own folder dialog does so): such a
    // path may name another folder than the one chosen.
    if (decode.hasError() || path.contains(QChar::ReplacementCharacter) || QFile::encodeName(path) != bytes)
        return ProjectFailure{title, QStringLiteral("目录路径中有无法识别的字符，Pylora 无法准确指向这个目录。请重命名目录后再试。")};
    QString name = QFileInfo(path).fileName();
    // A path with no last component, such as "/", gets "Project" as its name.
    if (name.isEmpty())
        name = QStringLiteral("Project");
    return FolderChoice{name, path};
}

std::optional<ProjectFailure> operationOwnFailure(const std::optional<ProjectFailure> &before,
                                                  const std::optional<ProjectFailure> &after, bool clearedMeanwhile,
                                                  const QStringList &titles)
{
    // A failure whose title belongs to another operation is never this operation's failure.
    if (!after || !titles.contains(after->title))
        return std::nullopt;
    // If nothing cleared the failure during the run, an unchanged failure is the old one. Before
    // {t, "x"} and after {t, "x"} give none, while the same pair after a clear gives {t, "x"}.
    if (!clearedMeanwhile && before == after)
        return std::nullopt;
    return after;
}

QList<ManagedProject> projectsInDisplayOrder(const QList<ManagedProject> &projects)
{
    return availableFirst(projects);
}

QList<ProjectCandidate> candidatesInDisplayOrder(const QList<ProjectCandidate> &candidates)
{
    return availableFirst(candidates);
}

bool hasRootIssues(const ManagedProject &project)
{
    return project.rootIssues && !project.rootIssues->isEmpty();
}

RowColor projectIconColor(const ManagedProject &project)
{
    return hasRootIssues(project) ? RowColor::warning : RowColor::accent;
}

RowColor candidateIconColor(const ProjectCandidate &candidate)
{
    return candidate.available ? RowColor::accent : RowColor::warning;
}

RowColor codexSyncColor(const ManagedProject &project)
{
    return project.codexStatus == linked || project.codexStatus == local ? RowColor::secondary : RowColor::warning;
}

QString lastActivityText(const QString &stamp, const QLocale &locale)
{
    return formatGatewayStamp(stamp, locale);
}

QString projectSessionsLine(const ManagedProject &project)
{
    QString line = QStringLiteral("已载入 %1 个会话").arg(project.sessionCount);
    // The last-activity part is added only when the project has a stamp, and an unparsable stamp
    // shows as its raw text.
    if (project.lastActivity)
        line += QStringLiteral(" · 最近使用 ") + lastActivityText(*project.lastActivity);
    return line;
}

QString candidateActivityLine(const ProjectCandidate &candidate)
{
    return QStringLiteral("最近使用 ") + lastActivityText(candidate.lastActivity);
}

QString allowedSummary(const QList<ManagedProject> &projects)
{
    // Counts projects with a non-empty issue list: 5 projects with 2 having issues give "5 个项目 · 2
    // 个项目需要检查目录".
    const auto withIssues = std::count_if(projects.cbegin(), projects.cend(), &hasRootIssues);
    if (withIssues > 0)
        return QStringLiteral("%1 个项目 · %2 个项目需要检查目录").arg(projects.size()).arg(withIssues);
    return QStringLiteral("%1 个已允许的项目目录").arg(projects.size());
}

QString rootIssuesTooltip(const ManagedProject &project)
{
    return project.identityChangedIssues().isEmpty() ? QStringLiteral("查看目录状态") : QStringLiteral("需要重新批准目录");
}

QString rootIssuesAccessibleLabel(const ManagedProject &project)
{
    return QStringLiteral("查看") + project.name + QStringLiteral("的目录问题");
}

bool isProjectRowBusy(const ManagedProject &project, const ProjectsPageState &state)
{
    // An absent id equals no project's id, so when nothing is being removed or updated, no row is
    // busy.
    return state.removingProjectId == project.id || state.updatingProjectId == project.id;
}

bool areProjectControlsDisabled(const ProjectsPageState &state)
{
    // A single removal or update disables the controls of every row, not only the busy one.
    return state.removingProjectId.has_value() || state.updatingProjectId.has_value();
}

bool offersCodexLink(const ManagedProject &project)
{
    return project.codexStatus == local;
}

QString renameMenuTitle(const ManagedProject &project)
{
    return project.codexStatus == linked ? QStringLiteral("修改名称（同步 Codex）") : QStringLiteral("修改显示名称");
}

bool isCandidateRowBusy(const ProjectCandidate &candidate, const ProjectsPageState &state)
{
    return state.ignoringCandidatePath == candidate.path || state.addingProjectPath == candidate.path;
}

bool isIgnoreDisabled(const ProjectsPageState &state)
{
    return state.ignoringCandidatePath.has_value();
}

bool isAllowDisabled(const ProjectCandidate &candidate, const ProjectsPageState &state)
{
    // Unavailable candidates can never be allowed, and while any add runs, every Allow button is
    // disabled.
    return !candidate.available || state.isAddingProject;
}

QString nameEditorMessage(const ManagedProject &project)
{
    // Any status other than local, including linked, gets the sync wording; an absent status gets
    // the Pylora-only wording.
    if (project.codexStatus && *project.codexStatus != local)
        return QStringLiteral("名称会同步到关联的 Codex 项目，不会重命名磁盘目录。");
    return QStringLiteral("名称只影响 Pylora 中的显示，不会重命名磁盘目录。");
}

bool canSaveProjectName(const QString &name)
{
    return !name.trimmed().isEmpty();
}

QString removalCancelTitle(bool hasError)
{
    return hasError ? QStringLiteral("关闭") : QStringLiteral("取消");
}

QString removalConfirmTitle(bool hasError)
{
    return hasError ? QStringLiteral("重试移出") : QStringLiteral("移出允许列表");
}

QString removalSessionsLine(const ManagedProject &project)
{
    return QStringLiteral("上次读取时已载入会话：%1 个").arg(project.sessionCount);
}

std::optional<ManagedProject> currentProject(const QList<ManagedProject> &projects, const QString &projectId)
{
    // Returns the first match by id, or none when no listed project has that id.
    for (const auto &project : projects)
        if (project.id == projectId)
            return project;
    return std::nullopt;
}

QList<ManagedRootIssue> rootIssuesOf(const std::optional<ManagedProject> &project)
{
    return project ? project->rootIssues.value_or(QList<ManagedRootIssue>()) : QList<ManagedRootIssue>();
}

bool offersReapproval(const std::optional<ManagedProject> &project)
{
    // Reapproval is offered only when some issue is an identity change. Missing or inaccessible
    // folders get only the close button.
    return project && !project->identityChangedIssues().isEmpty();
}

QString rootIssuesTitle(const std::optional<ManagedProject> &project)
{
    return offersReapproval(project) ? QStringLiteral("重新批准目录？") : QStringLiteral("目录暂时不可用");
}

QString rootIssuesMessage(const std::optional<ManagedProject> &project)
{
    return offersReapproval(project) ? QStringLiteral("将重新批准下方需要确认身份的原目录。")
                                     : QStringLiteral("原授权仍保留。目录恢复后会自动重新核对，无需再次批准。");
}

QString rootIssuesCancelTitle(const std::optional<ManagedProject> &project)
{
    return offersReapproval(project) ? QStringLiteral("取消") : QStringLiteral("关闭");
}

QString rootIssueReasonText(ManagedRootIssue::Reason reason)
{
    switch (reason) {
    case ManagedRootIssue::Reason::identityChanged: return QStringLiteral("目录身份已变化或缺少可核验的身份，需要重新批准。");
    case ManagedRootIssue::Reason::missingOrOffline:
        return QStringLiteral("暂时找不到目录，请检查磁盘是否已连接、目录是否仍在原位置。");
    case ManagedRootIssue::Reason::accessFailed: return QStringLiteral("暂时无法访问目录，请检查目录权限或磁盘状态。");
    }
    // Reached only for a value outside the three enumerators, and gives an empty text.
    return {};
}

bool rootIssuesDialogClosesItself(const QList<ManagedRootIssue> &before, const QList<ManagedRootIssue> &after,
                                  const std::optional<QString> &updatingProjectId)
{
    // The dialog closes only when its issues change to empty. Before [a] and after [] with no
    // update running gives true, while [] to [] gives false, so an already empty sheet stays open.
    return before != after && after.isEmpty() && !updatingProjectId;
}

} // namespace pylora::projects
