/*
 * Holds the sessions page's presentation rules as free functions over the records and a page
 * state. They cover status and title texts, which actions are disabled, which list content and
 * placeholder to show, and the dialogs' texts, validation and resulting mutation. None keeps
 * state, so the rows model and the page can call them on every read. For the dialogs, the initial
 * project and name come first, then canSubmitDialog, then dialogMutation, which builds the
 * SessionMutation sent to the gateway.
 */
#include "SessionRules.h"

namespace pylora::projects {

namespace {

const QString running = QStringLiteral("running");
const QString unavailable = QStringLiteral("unavailable");

// Linear search by id that returns null when no project has the id. The returned pointer points
// into the list and is valid only while that list is unchanged.
const ManagedProject *findProject(const QList<ManagedProject> &projects, const QString &id)
{
    for (const auto &project : projects)
        if (project.id == id)
            return &project;
    return nullptr;
}

bool anyAvailable(const QList<ManagedProject> &projects)
{
    return std::any_of(projects.cbegin(), projects.cend(), [](const ManagedProject &p) { return p.available; });
}

} // namespace

bool isSessionActive(const ManagedSession &session)
{
    // Either signal counts: a session reported as running, or one that carries an active turn id
    // whatever its status.
    return session.status == running || session.activeTurnId.has_value();
}

QString sessionStatusText(const ManagedSession &session)
{
    // The checks run in priority order: pending approvals beat activity, which beats
    // unavailability. Example: status "running" with 2 pending approvals gives the approval text
    // with 2, not the running text.
    if (session.pendingApprovalCount >= 1)
        return QStringLiteral("等待审批 · %1 项").arg(session.pendingApprovalCount);
    if (isSessionActive(session))
        return QStringLiteral("正在执行");
    if (session.status == unavailable)
        return QStringLiteral("会话暂不可用");
    return QStringLiteral("空闲");
}

QString sessionDisplayTitle(const ManagedSession &session)
{
    return session.title.value_or(QStringLiteral("新会话"));
}

QString archivedDisplayTitle(const ArchivedSession &session)
{
    return session.title.value_or(QStringLiteral("未命名会话"));
}

QString sessionProjectName(const ManagedSession &session, const QList<ManagedProject> &projects)
{
    // Two fallbacks stay distinct: a session with no project id at all, and an id that names no
    // project in the given list.
    if (!session.projectId)
        return QStringLiteral("无项目");
    if (const auto *project = findProject(projects, *session.projectId))
        return project->name;
    return QStringLiteral("项目不可用");
}

bool isRenameDisabled(const ManagedSession &session)
{
    return session.status == unavailable;
}

bool isArchiveDisabled(const ManagedSession &session)
{
    return isSessionActive(session);
}

QString sessionMenuLabel(const ManagedSession &session)
{
    return QStringLiteral("管理 ") + sessionDisplayTitle(session);
}

bool isRestoreDisabled(const ArchivedSession &session, const QList<ManagedProject> &projects, bool isWorking)
{
    // The archived session's project must be in the list and available. A project missing from the
    // list disables restore just as an unavailable one does.
    const bool projectAvailable = std::any_of(projects.cbegin(), projects.cend(), [&](const ManagedProject &p) {
        return p.id == session.projectId && p.available;
    });
    return isWorking || session.status == running || !projectAvailable;
}

bool isCreateDisabled(const SessionsPageState &state)
{
    // Before the projects load, creation stays off; after they load, it needs at least one
    // available project.
    return state.isWorking || !state.hasLoadedProjects || !anyAvailable(state.projects);
}

bool isRefreshDisabled(const SessionsPageState &state)
{
    return state.isLoading || state.isWorking;
}

bool reloadsOnActivation(const SessionsPageState &state)
{
    // The exact inverse of isRefreshDisabled: activation reloads only when a manual refresh would
    // also be allowed.
    return !state.isWorking && !state.isLoading;
}

QString sessionsFailureTitle(const SessionsPageState &state)
{
    return state.hasLoaded ? QStringLiteral("刷新失败，保留上次列表") : QStringLiteral("无法读取会话");
}

QString projectPickerAllTitle(const SessionsPageState &state)
{
    return state.showingArchived ? QStringLiteral("请选择项目") : QStringLiteral("全部项目");
}

QString explanationText(const SessionsPageState &state)
{
    return state.showingArchived ? QStringLiteral("归档列表包含所选项目中可读取的 Codex 归档会话。恢复后会加入 Pylora。")
                                 : QStringLiteral("按需读取已添加项目中的 Codex 会话。运行中及待审批的任务请在 iPhone 中处理。");
}

SessionsListContent sessionsListContent(const SessionsPageState &state, qsizetype visibleCount, qsizetype archivedCount)
{
    // The current view ignores the project choice, while the archived view needs a project before
    // counts matter. Example: in the archived view with project "p" and archivedCount 0, the
    // result is archivedPlaceholder. With an empty project it is chooseProject, even if
    // archivedCount is 3.
    if (!state.showingArchived)
        return visibleCount > 0 ? SessionsListContent::currentList : SessionsListContent::currentPlaceholder;
    if (state.projectId.isEmpty())
        return SessionsListContent::chooseProject;
    return archivedCount > 0 ? SessionsListContent::archivedList : SessionsListContent::archivedPlaceholder;
}

QString placeholderTitle(const SessionsPageState &state)
{
    if (!state.showingArchived)
        return state.hasLoaded ? QStringLiteral("暂无会话") : QStringLiteral("尚未取得会话列表");
    if (state.projectId.isEmpty())
        return QStringLiteral("选择项目查看归档");
    return state.hasLoaded ? QStringLiteral("暂无归档会话") : QStringLiteral("尚未取得归档列表");
}

QString placeholderMessage(const SessionsPageState &state)
{
    if (!state.showingArchived)
        return QStringLiteral("选择一个已允许的项目，即可新建会话。");
    if (state.projectId.isEmpty())
        return QStringLiteral("在上方选择项目，查看并恢复其中的归档会话。");
    return QStringLiteral("归档保留原有历史，恢复后会重新出现在当前列表。");
}

bool offersAddProject(const SessionsPageState &state)
{
    // Offered only once projects have loaded and the list is empty; a list holding only
    // unavailable projects does not offer it.
    return !state.showingArchived && state.hasLoadedProjects && state.projects.isEmpty();
}

QString sessionCountText(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" 个会话");
}

QString SessionDialog::id() const
{
    // Rename and archive ids carry the session id and restore carries the candidate id, so dialogs
    // for different targets get different ids. Every create dialog shares one id.
    switch (kind) {
    case Kind::rename: return QStringLiteral("rename:") + session.id;
    case Kind::archive: return QStringLiteral("archive:") + session.id;
    case Kind::restore: return QStringLiteral("restore:") + archived.candidateId;
    case Kind::create: return QStringLiteral("create");
    }
    return {};
}

QString dialogTitle(SessionDialog::Kind kind)
{
    switch (kind) {
    case SessionDialog::Kind::rename: return QStringLiteral("修改会话名称");
    case SessionDialog::Kind::archive: return QStringLiteral("归档会话？");
    case SessionDialog::Kind::restore: return QStringLiteral("恢复会话？");
    case SessionDialog::Kind::create: return QStringLiteral("新建会话");
    }
    return {};
}

QString dialogMessage(SessionDialog::Kind kind)
{
    switch (kind) {
    case SessionDialog::Kind::rename: return QStringLiteral("更新原会话的名称，已连接的 iPhone 刷新后可见。");
    case SessionDialog::Kind::archive:
        return QStringLiteral("归档原 Codex 会话，保留聊天历史和磁盘文件。尚未保存历史的空白会话会直接移除，无法恢复。");
    case SessionDialog::Kind::restore: return QStringLiteral("恢复原 Codex 会话并加入 Pylora，手机访问权限沿用项目设置。");
    case SessionDialog::Kind::create: return QStringLiteral("在所选项目中创建会话，手机访问权限沿用项目设置。");
    }
    return {};
}

QString dialogPrimaryLabel(SessionDialog::Kind kind, bool hasError)
{
    if (hasError)
        return QStringLiteral("重试");
    switch (kind) {
    case SessionDialog::Kind::rename: return QStringLiteral("保存");
    case SessionDialog::Kind::archive: return QStringLiteral("归档");
    case SessionDialog::Kind::restore: return QStringLiteral("恢复");
    case SessionDialog::Kind::create: return QStringLiteral("新建");
    }
    return {};
}

QString dialogDetailText(const SessionDialog &dialog)
{
    switch (dialog.kind) {
    case SessionDialog::Kind::archive: return sessionDisplayTitle(dialog.session);
    case SessionDialog::Kind::restore: return archivedDisplayTitle(dialog.archived);
    default: return {};
    }
}

QString initialDialogProjectId(const QString &modelProjectId, const QList<ManagedProject> &projects)
{
    // Prefers the model's current project if it is available, then the first available project,
    // and otherwise returns an empty id. Example: model "b" with projects [a available, b
    // unavailable] gives "a".
    for (const auto &project : projects)
        if (project.id == modelProjectId && project.available)
            return project.id;
    for (const auto &project : projects)
        if (project.available)
            return project.id;
    return {};
}

QString initialDialogName(const SessionDialog &dialog)
{
    return dialog.kind == SessionDialog::Kind::rename ? dialog.session.title.value_or(QString()) : QString();
}

bool isValidSessionName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // Length is counted in UTF-16 units after trimming, so "  ab  " counts 2. Blank or
    // whitespace-only names fail, as do names over 100.
    return !trimmed.isEmpty() && trimmed.size() <= 100;
}

bool isSessionNameTooLong(const QString &name)
{
    // Checks only the upper bound, so a blank name is invalid without being reported as too long.
    return name.trimmed().size() > 100;
}

bool canSubmitDialog(const SessionDialog &dialog, const QString &name, const QString &projectId)
{
    switch (dialog.kind) {
    case SessionDialog::Kind::rename: return isValidSessionName(name);
    case SessionDialog::Kind::create: return !projectId.isEmpty();
    // Archive and restore dialogs take no input and can always be submitted.
    default: return true;
    }
}

SessionMutation dialogMutation(const SessionDialog &dialog, const QString &name, const QString &projectId)
{
    switch (dialog.kind) {
    // Trimmed the same way as in validation, so the name sent is the one that passed the 100-unit
    // check.
    case SessionDialog::Kind::rename: return SessionMutation::rename(dialog.session.id, name.trimmed());
    case SessionDialog::Kind::archive: return SessionMutation::archive(dialog.session.id);
    case SessionDialog::Kind::restore: return SessionMutation::restore(dialog.archived.projectId, dialog.archived.candidateId);
    case SessionDialog::Kind::create: return SessionMutation::create(projectId);
    }
    return SessionMutation::create(projectId);
}

} // namespace pylora::projects
