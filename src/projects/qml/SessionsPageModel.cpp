/*
 * Backs the sessions page and its session sheets over a GatewaySessionModel. SessionsPageModel
 * passes on the session model's state signals as stateChanged and rebuilds the project picker on
 * each of them, on cursor changes and on project updates. It derives each control's rule from a
 * SessionsPageState snapshot built by pageState. The open methods create a SessionDialogModel that
 * replaces any earlier one, and closeDialog or leave drop it with deleteLater. A sheet submits its
 * change through the session model's runChange and hears the outcome only while it still exists:
 * it emits dismissRequested on success and shows the error otherwise.
 */
#include "SessionsPageModel.h"

namespace pylora::projects {

namespace {

// Builds the id and name maps that a QML option list reads. With onlyAvailable, projects whose
// available flag is false are left out, so the list is empty when none is available.
QVariantList optionsOf(const QList<ManagedProject> &projects, bool onlyAvailable)
{
    QVariantList options;
    for (const auto &project : projects)
        if (!onlyAvailable || project.available)
            options.append(QVariantMap{{QStringLiteral("id"), project.id}, {QStringLiteral("name"), project.name}});
    return options;
}

} // namespace

// ---- SessionDialogModel ----

SessionDialogModel::SessionDialogModel(SessionDialog dialog, GatewaySessionModel *sessions, QList<ManagedProject> projects,
                                       GatewaySessionModel::AfterSuccess onSuccess, QObject *parent)
    : QObject(parent), m_dialog(std::move(dialog)), m_sessions(sessions), m_projects(std::move(projects)),
      m_onSuccess(std::move(onSuccess)), m_name(initialDialogName(m_dialog)),
      m_projectId(initialDialogProjectId(sessions ? sessions->projectId() : QString(), m_projects))
{
    // Without a session model isWorking always reads false, so there is nothing to follow.
    if (sessions)
        connect(sessions, &GatewaySessionModel::isWorkingChanged, this, &SessionDialogModel::isWorkingChanged);
}

QVariantList SessionDialogModel::projectOptions() const
{
    // The sheet offers only available projects. The copy it reads is taken at construction, which
    // matches the CONSTANT property.
    return optionsOf(m_projects, true);
}

void SessionDialogModel::setName(const QString &name)
{
    // An unchanged value emits nothing, so canSubmit and nameTooLong are read again only after a
    // real edit.
    if (m_name == name)
        return;
    m_name = name;
    emit inputChanged();
}

void SessionDialogModel::setProjectId(const QString &projectId)
{
    if (m_projectId == projectId)
        return;
    m_projectId = projectId;
    emit inputChanged();
}

void SessionDialogModel::submit()
{
    // Nothing is sent while the input fails the dialog's rule, the session model is gone or the
    // session model is already working.
    if (!canSubmit() || !m_sessions || m_sessions->isWorking())
        return;
    // The mutation is built from the name and project as they are at this press.
    const SessionMutation mutation = dialogMutation(m_dialog, m_name, m_projectId);
    // A message from an earlier try is cleared before the new change runs. primaryLabel follows
    // errorChanged, so the button label switches back too.
    if (m_error) {
        m_error.reset();
        emit errorChanged();
    }
    // The change belongs to the session model; this sheet only hears how it ended, if it is
    // still open then.
    m_sessions->runChange(
        mutation, this,
        [this](SessionChangeOutcome outcome) {
            // On success the sheet only asks to be closed. On failure the error is kept for the
            // sheet to show, and a new press calls submit again.
            if (outcome.applied) {
                emit dismissRequested();
                return;
            }
            m_error = outcome.error;
            emit errorChanged();
        },
        m_onSuccess);
}

// ---- SessionsPageModel ----

SessionsPageModel::SessionsPageModel(GatewaySessionModel *sessions, RefreshProjects refreshProjects, QObject *parent)
    : QObject(parent), m_sessions(sessions), m_refreshProjects(std::move(refreshProjects)),
      m_appearWork(new PageWork(this)), m_scopeWork(new PageWork(this))
{
    // Work done when the page appears rereads the projects. Without a refresher it returns
    // completed() and does nothing.
    m_appearWork->setWork([this](Cancellation) { return m_refreshProjects ? m_refreshProjects() : completed(); });
    // Scope work loads the first page of sessions and passes the token on, so that the load can be
    // cancelled.
    m_scopeWork->setWork([this](Cancellation token) {
        return m_sessions ? m_sessions->loadSessions(false, std::move(token)) : completed();
    });
    // The constructor reads sessions directly here and in the connections below, so it must be
    // given a non-null session model.
    m_scopeWork->setKey(sessions->loadScopeKey());
    // Each new scope key is handed to scopeWork, which, as the header says, loads the first page
    // again whenever the key changes.
    connect(sessions, &GatewaySessionModel::loadScopeKeyChanged, this,
            [this] { m_scopeWork->setKey(m_sessions->loadScopeKey()); });
    // Each of these session model changes becomes a single stateChanged, which notifies every
    // property derived from pageState.
    for (auto signal : {&GatewaySessionModel::isLoadingChanged, &GatewaySessionModel::isWorkingChanged,
                        &GatewaySessionModel::hasLoadedChanged, &GatewaySessionModel::showingArchivedChanged,
                        &GatewaySessionModel::projectIdChanged, &GatewaySessionModel::sessionsChanged,
                        &GatewaySessionModel::archivedSessionsChanged})
        connect(sessions, signal, this, &SessionsPageModel::stateChanged);
    // The cursor decides only whether the picker offers "more", so it rebuilds the picker without
    // emitting stateChanged.
    connect(sessions, &GatewaySessionModel::nextCursorChanged, this, &SessionsPageModel::refreshPicker);
    connect(this, &SessionsPageModel::stateChanged, this, &SessionsPageModel::refreshPicker);
    // Every stateChanged also rebuilds the picker. This first build fills it before the page reads
    // it.
    refreshPicker();
}

SessionsPageModel::~SessionsPageModel() = default;

void SessionsPageModel::setProjectsState(ProjectsState state)
{
    if (m_projects == state)
        return;
    m_projects = std::move(state);
    // projectsRevision changes with every new project state, so bindings that pass it to
    // projectName or restoreDisabled are evaluated again.
    ++m_projectsRevision;
    emit projectsChanged();
    // pageState includes the projects, so their rules change too, and stateChanged also rebuilds
    // the picker.
    emit stateChanged();
}

void SessionsPageModel::refreshPicker()
{
    QList<SessionPickerEntry> entries;
    // "more" comes first, and only when another page exists. It cannot be selected while a load is
    // running.
    if (m_sessions && m_sessions->hasNextCursor())
        entries.append({QStringLiteral("more"), QString(), QStringLiteral("载入更多"), !m_sessions->isLoading()});
    // "all" is always listed, with an empty project id.
    entries.append({QStringLiteral("all"), QString(), pickerAllTitle()});
    for (const auto &project : m_projects.projects)
        entries.append({QStringLiteral("project"), project.id, project.name});
    // The model keys rows by kind and project id, so rows that stay are updated in place rather
    // than reset.
    m_pickerEntries.replaceRows(std::move(entries));

    // The shown index is the first row that is not "more" and whose projectId equals the chosen
    // one, so an empty choice matches "all". Example: with rows more, all, p1, p2 and p2 chosen,
    // the index is 3. A chosen id that is not listed gives -1.
    const QString chosen = m_sessions ? m_sessions->projectId() : QString();
    int index = -1;
    for (int i = 0; i < m_pickerEntries.rows().size() && index < 0; ++i) {
        const SessionPickerEntry &entry = m_pickerEntries.rows().at(i);
        if (entry.kind != QLatin1String("more") && entry.projectId == chosen)
            index = i;
    }
    // pickerIndexChanged is emitted only when the index really moves.
    if (index != m_pickerIndex) {
        m_pickerIndex = index;
        emit pickerIndexChanged();
    }
}

void SessionsPageModel::activatePickerEntry(int index)
{
    // An index outside the current rows is ignored.
    if (!m_sessions || index < 0 || index >= m_pickerEntries.rows().size())
        return;
    const SessionPickerEntry &entry = m_pickerEntries.rows().at(index);
    if (entry.kind == QLatin1String("more")) {
        if (!m_sessions->isLoading())
            loadMore();
    } else {
        // "all" and project rows both set the session model's project id: an empty id for "all",
        // the project's own id otherwise.
        m_sessions->setProjectId(entry.projectId);
    }
}

SessionsPageState SessionsPageModel::pageState() const
{
    // A snapshot for the rule functions. Without a session model the session fields keep their
    // defaults, while the project fields are always filled.
    SessionsPageState state;
    if (m_sessions) {
        state.isLoading = m_sessions->isLoading();
        state.isWorking = m_sessions->isWorking();
        state.hasLoaded = m_sessions->hasLoaded();
        state.showingArchived = m_sessions->showingArchived();
        state.projectId = m_sessions->projectId();
    }
    state.hasLoadedProjects = m_projects.hasLoaded;
    state.projects = m_projects.projects;
    return state;
}

int SessionsPageModel::listContent() const
{
    if (!m_sessions)
        return CurrentPlaceholder;
    // Maps the rule's result onto the QML enum. A value outside the switch falls back to the
    // current placeholder.
    const auto content = sessionsListContent(pageState(), m_sessions->visibleSessionsModel()->rowCount(),
                                             m_sessions->archivedSessionsModel()->rowCount());
    switch (content) {
    case SessionsListContent::currentList: return CurrentList;
    case SessionsListContent::currentPlaceholder: return CurrentPlaceholder;
    case SessionsListContent::archivedList: return ArchivedList;
    case SessionsListContent::archivedPlaceholder: return ArchivedPlaceholder;
    case SessionsListContent::chooseProject: return ChooseProject;
    }
    return CurrentPlaceholder;
}

QString SessionsPageModel::countText() const
{
    if (!m_sessions)
        return sessionCountText(0);
    // Counts the archived rows or the visible rows, whichever list is shown. The cast gives both
    // branches of the conditional one type.
    const auto *rows = m_sessions->showingArchived() ? static_cast<QAbstractItemModel *>(m_sessions->archivedSessionsModel())
                                                     : m_sessions->visibleSessionsModel();
    return sessionCountText(rows->rowCount());
}

QString SessionsPageModel::projectName(const QString &projectId, bool hasProject, int) const
{
    // Only the project id is set, and only when hasProject is true, so sessionProjectName sees a
    // session without a project otherwise.
    ManagedSession session;
    if (hasProject)
        session.projectId = projectId;
    return sessionProjectName(session, m_projects.projects);
}

pylora::ColorRole SessionsPageModel::statusColor(bool isActive) const
{
    return isActive ? pylora::ColorRole::Accent : pylora::ColorRole::SecondaryText;
}

// A missing session model or an unknown candidate counts as disabled. The first entry with a
// matching candidate id decides.
bool SessionsPageModel::restoreDisabled(const QString &candidateId, int, bool) const
{
    if (!m_sessions)
        return true;
    for (const auto &entry : m_sessions->archivedSessions())
        if (entry.candidateId == candidateId)
            return isRestoreDisabled(entry, m_projects.projects, m_sessions->isWorking());
    return true;
}

void SessionsPageModel::startTask(std::function<QCoro::Task<>(Cancellation)> work)
{
    m_tasks.start(std::move(work));
}

QCoro::Task<> SessionsPageModel::refreshAll(Cancellation token)
{
    // The page may be destroyed while the projects refresh is awaited. self tells whether it still
    // exists, and only then are members read.
    QPointer<SessionsPageModel> self(this);
    if (m_refreshProjects) {
        QCoro::Task<> projects = m_refreshProjects();
        co_await std::move(projects);
    }
    // Sessions load after the projects, and not at all if the page or the session model went away
    // or the token was cancelled in the meantime.
    if (!self || !m_sessions || token.isCancelled())
        co_return;
    co_await m_sessions->loadSessions(false, token);
}

void SessionsPageModel::refresh()
{
    if (refreshDisabled())
        return;
    // Runs as a task of the page's task group, with its own cancellation token.
    startTask([this](Cancellation token) { return refreshAll(std::move(token)); });
}

void SessionsPageModel::retryProjects()
{
    // The lambda captures a copy of the refresher and ignores the token.
    if (m_refreshProjects)
        startTask([refresh = m_refreshProjects](Cancellation) { return refresh(); });
}

void SessionsPageModel::retrySessions()
{
    if (!m_sessions)
        return;
    m_sessions->reload();
}

void SessionsPageModel::loadMore()
{
    if (!m_sessions)
        return;
    m_sessions->loadMore();
}

void SessionsPageModel::windowActivated()
{
    if (!m_sessions)
        return;
    // Reloads only when the rule allows it for the current state.
    if (reloadsOnActivation(pageState()))
        m_sessions->reload();
}

void SessionsPageModel::openRename(const QString &sessionId)
{
    if (!m_sessions)
        return;
    // Only visible sessions are searched. The first one with the id opens, and only if renaming it
    // is allowed; otherwise nothing happens.
    for (const auto &session : m_sessions->visibleSessionsModel()->rows())
        if (session.id == sessionId && !isRenameDisabled(session))
            return open({SessionDialog::Kind::rename, session, {}});
}

void SessionsPageModel::openArchive(const QString &sessionId)
{
    if (!m_sessions)
        return;
    for (const auto &session : m_sessions->visibleSessionsModel()->rows())
        if (session.id == sessionId && !isArchiveDisabled(session))
            return open({SessionDialog::Kind::archive, session, {}});
}

void SessionsPageModel::openRestore(const QString &candidateId)
{
    if (!m_sessions)
        return;
    // This one check covers both an unknown candidate and a restore that the rule forbids.
    if (restoreDisabled(candidateId))
        return;
    for (const auto &entry : m_sessions->archivedSessions())
        if (entry.candidateId == candidateId)
            return open({SessionDialog::Kind::restore, {}, entry});
}

void SessionsPageModel::openProjects()
{
    if (m_onProjects)
        m_onProjects();
}

void SessionsPageModel::openCreate()
{
    if (!createDisabled())
        open({SessionDialog::Kind::create, {}, {}});
}

void SessionsPageModel::open(SessionDialog dialog)
{
    // Opening the sheet that is already open does nothing, so its input and error stay. A
    // different sheet replaces it.
    if (m_dialog && m_dialog->dialog().id() == dialog.id())
        return;
    if (m_dialog)
        m_dialog->deleteLater();
    // The sheet gets a copy of the current projects and the projects refresher as its action after
    // a successful change.
    m_dialog = new SessionDialogModel(std::move(dialog), m_sessions, m_projects.projects, m_refreshProjects, this);
    emit dialogChanged();
}

void SessionsPageModel::leave()
{
    // Both pieces of page work stop before the sheet is dropped.
    m_appearWork->setActive(false);
    m_scopeWork->setActive(false);
    closeDialog();
}

void SessionsPageModel::closeDialog()
{
    if (!m_dialog)
        return;
    // Later: the sheet that asked may still be on the stack.
    m_dialog->deleteLater();
    // The pointer is cleared at once, so the page reads no sheet even before the old object is
    // deleted.
    m_dialog = nullptr;
    emit dialogChanged();
}

} // namespace pylora::projects
