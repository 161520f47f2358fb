/*
 * Turns the management model's state into what the projects page shows, and passes the page's
 * actions on to that model. ProjectsPageModel listens to three management signals and takes one
 * ProjectsPageState snapshot from them. From it, it rebuilds the project and candidate row models,
 * lets the one open ProjectSheetModel react, and then emits a single stateChanged. Each user
 * action starts a coroutine in the page's task group. These coroutines copy QPointers and recheck
 * them after every await, because the page, the sheet or the management model can be destroyed
 * while they wait. Sheet operations compare the failure from before the call with the one after it
 * to decide what the sheet shows.
 */
#include "ProjectsPageModel.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProjectsPage, "pylora.projects.page")

namespace pylora::projects {

namespace {

// Gap between periodic refreshes in refreshLoop. The wait starts after the previous refresh ends
// (or after a skipped one), so the time from start to start is this plus the refresh time.
constexpr std::chrono::seconds refreshPeriod{10};

// Keeps only the title and message of the management model's operation failure; an absent failure
// stays absent.
std::optional<ProjectFailure> failureOf(const std::optional<management::ManagementOperationFailure> &failure)
{
    if (!failure)
        return std::nullopt;
    return ProjectFailure{failure->title, failure->message};
}

// The management model reports "none" as an empty string; this turns that into nullopt, so
// ProjectsPageState has only one way to say absent.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// Titles that mark a failure as coming from this sheet kind's operation; sheetTask passes them to
// operationOwnFailure. The Issues kind has two. The final return is reached only for a value
// outside the enum.
QStringList failureTitles(ProjectSheetModel::Kind kind)
{
    switch (kind) {
    case ProjectSheetModel::Rename: return {QStringLiteral("无法修改项目名称")};
    case ProjectSheetModel::Remove: return {QStringLiteral("暂时无法移出项目")};
    case ProjectSheetModel::Issues: return {QStringLiteral("暂时无法重新批准目录"), QStringLiteral("目录已重新批准，等待刷新")};
    }
    return {};
}

// Notes whether the model's project failure was cleared while an operation ran (it clears it
// when it starts), so that a failure equal to the older one still counts as this run's.
class FailureWatch : public QObject {
public:
    // The connection uses this object as its context, so it ends when sheetTask's unique_ptr
    // destroys the watch on any return path.
    explicit FailureWatch(management::GatewayManagementModel *model)
    {
        connect(model, &management::GatewayManagementModel::projectOperationsChanged, this, [this, model] {
            // The flag only ever goes from false to true; a new failure that arrives after the
            // clear does not reset it.
            if (!model->projectOperationFailure())
                cleared = true;
        });
    }
    bool cleared = false;
};

} // namespace

// ---- ProjectSheetModel ----

ProjectSheetModel::ProjectSheetModel(Kind kind, ManagedProject project, ProjectsPageModel *page)
    : QObject(page), m_kind(kind), m_project(std::move(project)), m_page(page), m_name(m_project.name)
{
    // Snapshot of the root issues when the sheet opens, kept so modelChanged can compare it with
    // the next list. If the project is no longer listed, rootIssuesOf receives nullopt.
    m_issues = rootIssuesOf(live());
    m_issueRows.replaceRows(m_issues);
}

// Emits only on a real change; canSave shares the nameChanged signal, so QML rereads it as the
// user types.
void ProjectSheetModel::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
}

// Emits changed as well as errorChanged, because cancelTitle (which depends on hasError for
// Remove) is notified through changed.
void ProjectSheetModel::setError(std::optional<ProjectFailure> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
    emit changed();
}

// Looks the project up again by id in the management model's current list, so it reflects updates
// made after the sheet opened, while m_project stays as it was at opening. Returns nullopt when
// the page or management model is gone, or when the id is no longer listed.
std::optional<ManagedProject> ProjectSheetModel::live() const
{
    if (!m_page || !m_page->management())
        return std::nullopt;
    return currentProject(m_page->management()->projects(), m_project.id);
}

QString ProjectSheetModel::cancelTitle() const
{
    switch (m_kind) {
    case Rename: return QStringLiteral("取消");
    case Remove: return removalCancelTitle(hasError());
    case Issues: return rootIssuesCancelTitle(live());
    }
    return {};
}

// Checks whether any removal (for Remove) or any update (for Rename and Issues) is running, not
// whether this project's is: the id is only tested for being non-empty.
bool ProjectSheetModel::isWorking() const
{
    if (!m_page || !m_page->management())
        return false;
    const auto *model = m_page->management();
    return m_kind == Remove ? !model->removingProjectId().isEmpty() : !model->updatingProjectId().isEmpty();
}

QString ProjectSheetModel::title() const
{
    switch (m_kind) {
    case Rename: return QStringLiteral("修改项目名称");
    case Remove: return QStringLiteral("移出允许列表？");
    case Issues: return rootIssuesTitle(live());
    }
    return {};
}

QString ProjectSheetModel::message() const
{
    switch (m_kind) {
    case Rename: return nameMessage();
    case Remove: return QStringLiteral("移出后，iPhone 将不能在此项目中新建会话。Codex 项目与磁盘目录会保留。");
    case Issues: return rootIssuesMessage(live());
    }
    return {};
}

bool ProjectSheetModel::offersReapproval() const
{
    return projects::offersReapproval(live());
}

// Any checks happen in the page's runSheetOperation; once the page is gone, the action is dropped.
void ProjectSheetModel::confirm()
{
    if (m_page)
        m_page->runSheetOperation(this);
}

// For Issues, the old issue list, the fresh one and the id being updated decide whether the dialog
// closes by itself. The stored list is replaced before dismissRequested, so the next call compares
// against this one. changed is emitted for every kind, so title, message and the other
// changed-bound properties are reread.
void ProjectSheetModel::modelChanged()
{
    if (m_kind == Issues) {
        const auto issues = rootIssuesOf(live());
        const auto updating = m_page ? nonEmpty(m_page->management()->updatingProjectId()) : std::nullopt;
        const bool closes = rootIssuesDialogClosesItself(m_issues, issues, updating);
        m_issues = issues;
        m_issueRows.replaceRows(m_issues);
        if (closes)
            emit dismissRequested();
    }
    emit changed();
}

// ---- ProjectsPageModel ----

ProjectsPageModel::ProjectsPageModel(management::GatewayManagementModel *management, OpenSessions openSessions, QObject *parent)
    : QObject(parent), m_management(management), m_openSessions(std::move(openSessions)), m_refreshWork(new PageWork(this)),
      m_projectRows(new ProjectRowsModel(this)), m_candidateRows(new CandidateRowsModel(this))
{
    // The page work's cancellation token goes straight to refreshLoop, which ends when it is
    // cancelled.
    m_refreshWork->setWork([this](Cancellation token) { return refreshLoop(std::move(token)); });
    // Any of the three signals rebuilds every row and all page state; rows are never patched one
    // at a time.
    for (auto signal : {&management::GatewayManagementModel::projectsChanged, &management::GatewayManagementModel::candidatesChanged,
                        &management::GatewayManagementModel::projectOperationsChanged})
        connect(management, signal, this, &ProjectsPageModel::modelChanged);
    // Signals report only later changes, so this call fills the rows from whatever the management
    // model already holds.
    modelChanged();
}

ProjectsPageModel::~ProjectsPageModel() = default;

// Builds a new snapshot on every call, and most QML getters call it. Without a management model it
// returns a default-constructed state.
ProjectsPageState ProjectsPageModel::pageState() const
{
    ProjectsPageState state;
    const auto *m = m_management.data();
    if (!m)
        return state;
    state.projects = m->projects();
    state.candidates = m->projectCandidates();
    state.hasLoadedProjects = m->hasLoadedProjects();
    state.hasLoadedCandidates = m->hasLoadedCandidates();
    // The projects error follows the hasProjectsError flag, so an error with an empty message
    // still counts. The candidates error counts only when its message is non-empty.
    state.projectsError = m->hasProjectsError() ? std::optional(m->projectsErrorMessage()) : std::nullopt;
    state.candidatesError = nonEmpty(m->candidatesErrorMessage());
    state.projectsUpdatedAt = m->projectsUpdatedAt();
    state.isLoadingProjects = m->isLoadingProjects();
    state.isLoadingCandidates = m->isLoadingCandidates();
    state.isAddingProject = m->isAddingProject();
    state.addingProjectPath = nonEmpty(m->addingProjectPath());
    state.removingProjectId = nonEmpty(m->removingProjectId());
    state.updatingProjectId = nonEmpty(m->updatingProjectId());
    state.ignoringCandidatePath = nonEmpty(m->ignoringCandidatePath());
    // Only one sheet can be open, so at most one of these three flags is true.
    state.renameSheetOpen = m_sheet && m_sheet->kind() == ProjectSheetModel::Rename;
    state.removeSheetOpen = m_sheet && m_sheet->kind() == ProjectSheetModel::Remove;
    state.issuesSheetOpen = m_sheet && m_sheet->kind() == ProjectSheetModel::Issues;
    state.windowActive = m_windowActive;
    return state;
}

// Every row's busy and disabled flags come from one snapshot, so rows agree with each other. The
// sheet is told before stateChanged, so its own signals come first.
void ProjectsPageModel::modelChanged()
{
    if (!m_management)
        return;
    const ProjectsPageState state = pageState();
    QList<ProjectRow> projectRows;
    for (auto &project : projectsInDisplayOrder(state.projects)) {
        const bool busy = isProjectRowBusy(project, state);
        // The controls-disabled flag depends only on the page state, so it is the same for every
        // project row.
        projectRows.append({std::move(project), busy, areProjectControlsDisabled(state)});
    }
    m_projectRows->replaceRows(std::move(projectRows));
    QList<CandidateRow> candidateRows;
    for (auto &candidate : candidatesInDisplayOrder(state.candidates)) {
        const bool busy = isCandidateRowBusy(candidate, state);
        const bool allowDisabled = isAllowDisabled(candidate, state);
        candidateRows.append({std::move(candidate), busy, isIgnoreDisabled(state), allowDisabled});
    }
    m_candidateRows->replaceRows(std::move(candidateRows));
    if (m_sheet)
        m_sheet->modelChanged();
    emit stateChanged();
}

// The flag only enters pageState, which the periodic refresh check receives; it starts no refresh
// itself.
void ProjectsPageModel::setWindowActive(bool active)
{
    if (m_windowActive == active)
        return;
    m_windowActive = active;
    emit stateChanged();
}

// Any number other than the suggested tab's maps to allowed; for example, 7 selects the allowed
// tab. A real switch also drops the success banner's project name.
void ProjectsPageModel::setSelectedTab(int tab)
{
    const auto next = tab == int(ProjectTab::suggested) ? ProjectTab::suggested : ProjectTab::allowed;
    if (m_tab == next)
        return;
    m_tab = next;
    m_addedProjectName.reset();
    emit stateChanged();
}

std::optional<ProjectFailure> ProjectsPageModel::failure() const
{
    return m_management ? failureOf(m_management->projectOperationFailure()) : std::nullopt;
}

ProjectsBanner ProjectsPageModel::banner() const
{
    // A refused folder is the user's latest step: it shows before an older operation failure.
    return projectsBanner(m_folderRefusal ? m_folderRefusal : failure(), m_sheet && m_sheet->kind() == ProjectSheetModel::Issues,
                          m_addedProjectName);
}

bool ProjectsPageModel::hasProjectsError() const
{
    return pageState().projectsError.has_value();
}

bool ProjectsPageModel::hasCandidatesError() const
{
    return pageState().candidatesError.has_value();
}

// Maps QML's warning flag to a palette role: true gives Warning, false gives Accent.
pylora::ColorRole ProjectsPageModel::color(bool warning) const
{
    return warning ? pylora::ColorRole::Warning : pylora::ColorRole::Accent;
}

void ProjectsPageModel::startTask(std::function<QCoro::Task<>(Cancellation)> work)
{
    m_tasks.start(std::move(work));
}

QCoro::Task<> ProjectsPageModel::refreshAll(Cancellation token)
{
    // A QPointer copy, checked before use, so a management model destroyed before the task runs
    // ends it quietly.
    QPointer<management::GatewayManagementModel> model = m_management;
    if (!model)
        co_return;
    // Both reads run at once; each publishes its own state.
    QCoro::Task<> projects = model->refreshProjects(token);
    QCoro::Task<> candidates = model->refreshCandidates(token);
    co_await std::move(projects);
    co_await std::move(candidates);
}

// Refreshes once right away without checking periodicRefreshAllowed, then again after each
// refreshPeriod while the page exists and the token is live. When the check rejects the state,
// only that refresh is skipped and the loop keeps waiting. self is checked after every sleep
// because the page can be destroyed during it; a CancelledError ends the loop without error.
QCoro::Task<> ProjectsPageModel::refreshLoop(Cancellation token)
{
    QPointer<ProjectsPageModel> self(this);
    try {
        co_await refreshAll(token);
        while (self && !token.isCancelled()) {
            const Deadline next = Deadline::after(refreshPeriod);
            co_await sleepUntil(next, token);
            if (!self || token.isCancelled())
                co_return;
            if (periodicRefreshAllowed(pageState()))
                co_await refreshAll(token);
        }
    } catch (const CancelledError &) {
        // The page went away or was hidden.
    }
}

// A one-off refreshAll in the task group, separate from the periodic loop. It does nothing while
// refreshDisabled is true.
void ProjectsPageModel::refresh()
{
    if (!refreshDisabled())
        startTask([this](Cancellation token) { return refreshAll(std::move(token)); });
}

// Rereads only the projects list, and without the refreshDisabled check that refresh applies.
void ProjectsPageModel::retryProjects()
{
    QPointer<management::GatewayManagementModel> model = m_management;
    if (model)
        startTask([model](Cancellation token) { return model->refreshProjects(std::move(token)); });
}

// Rereads only the candidates list, again without the refreshDisabled check.
void ProjectsPageModel::retryCandidates()
{
    QPointer<management::GatewayManagementModel> model = m_management;
    if (model)
        startTask([model](Cancellation token) { return model->refreshCandidates(std::move(token)); });
}

// folderChoice either refuses the URL with a failure or returns a name and path. A refusal is
// stored for the banner, emits stateChanged, starts nothing and returns false. An accepted folder
// clears the old refusal, and the add ignores the token.
bool ProjectsPageModel::addFolder(const QUrl &url)
{
    const auto decision = folderChoice(url);
    if (const auto *refusal = std::get_if<ProjectFailure>(&decision)) {
        qCInfo(lcProjectsPage) << "refused a folder the chooser returned:" << url;
        m_folderRefusal = *refusal;
        emit stateChanged();
        return false;
    }
    clearFolderRefusal();
    QPointer<management::GatewayManagementModel> model = m_management;
    startTask([model, choice = std::get<FolderChoice>(decision)](Cancellation) -> QCoro::Task<> {
        // The model and choice are coroutine parameters, so the coroutine frame holds its own
        // copies instead of referring to the outer lambda's captures, which end when the outer
        // lambda returns.
        return [](QPointer<management::GatewayManagementModel> model, FolderChoice choice) -> QCoro::Task<> {
            if (model)
                co_await model->addProject(choice.name, choice.path);
        }(model, choice);
    });
    return true;
}

void ProjectsPageModel::clearFolderRefusal()
{
    if (!m_folderRefusal)
        return;
    m_folderRefusal.reset();
    emit stateChanged();
}

// After a successful add, the projects list is reread before the name is set, so the success
// banner appears once the list holds the project. A failed add, or a page destroyed meanwhile,
// leaves m_addedProjectName unset.
QCoro::Task<> ProjectsPageModel::allowTask(ProjectCandidate candidate, Cancellation token)
{
    QPointer<ProjectsPageModel> self(this);
    QPointer<management::GatewayManagementModel> model = m_management;
    if (!model)
        co_return;
    const bool added = co_await model->addProject(candidate.name, candidate.path);
    if (!added || !self || !model)
        co_return;
    co_await model->refreshProjects(token);
    if (!self)
        co_return;
    m_addedProjectName = candidate.name;
    emit stateChanged();
}

// Finds the candidate by path. An unknown path, or a candidate whose allow is disabled, does
// nothing. Both banner states are cleared before the task starts, and only the first match starts
// one.
void ProjectsPageModel::allowCandidate(const QString &path)
{
    if (!m_management)
        return;
    for (const auto &candidate : m_management->projectCandidates()) {
        if (candidate.path != path || isAllowDisabled(candidate, pageState()))
            continue;
        m_addedProjectName.reset();
        m_folderRefusal.reset();
        emit stateChanged();
        startTask([this, candidate](Cancellation token) { return allowTask(candidate, std::move(token)); });
        return;
    }
}

// Ignoring can only be disabled for the page as a whole, not per candidate. Unlike allowCandidate,
// this keeps the success name and clears only the folder refusal.
void ProjectsPageModel::ignoreCandidate(const QString &path)
{
    if (!m_management)
        return;
    QPointer<management::GatewayManagementModel> model = m_management;
    for (const auto &candidate : m_management->projectCandidates()) {
        if (candidate.path == path && !isIgnoreDisabled(pageState())) {
            clearFolderRefusal();
            return startTask([model, candidate](Cancellation) { return model->ignoreCandidate(candidate); });
        }
    }
}

// Acts only when the id is listed and offersCodexLink accepts the project. The inner coroutine
// takes its values as parameters, for the same reason as in addFolder.
void ProjectsPageModel::linkCodex(const QString &projectId)
{
    if (!m_management)
        return;
    QPointer<management::GatewayManagementModel> model = m_management;
    const auto project = currentProject(m_management->projects(), projectId);
    if (!project || !offersCodexLink(*project))
        return;
    clearFolderRefusal();
    startTask([model, project = *project](Cancellation) -> QCoro::Task<> {
        return [](QPointer<management::GatewayManagementModel> model, ManagedProject project) -> QCoro::Task<> {
            if (model)
                co_await model->linkCodexProject(project);
        }(model, project);
    });
}

// Calls the callback given at construction; if that callback is empty, this does nothing.
void ProjectsPageModel::openSessions(const QString &projectId)
{
    if (m_openSessions)
        m_openSessions(projectId);
}

void ProjectsPageModel::openRename(const QString &projectId) { open(ProjectSheetModel::Rename, projectId); }
void ProjectsPageModel::openRemove(const QString &projectId) { open(ProjectSheetModel::Remove, projectId); }
void ProjectsPageModel::openIssues(const QString &projectId) { open(ProjectSheetModel::Issues, projectId); }

// Only one sheet at a time: a request while a sheet is open, or for an id that is not listed, is
// ignored. The new sheet is a Qt child of the page.
void ProjectsPageModel::open(ProjectSheetModel::Kind kind, const QString &projectId)
{
    if (!m_management)
        return;
    const auto project = currentProject(m_management->projects(), projectId);
    if (!project || m_sheet)
        return;
    m_sheet = new ProjectSheetModel(kind, *project, this);
    emit sheetChanged();
    emit stateChanged();
}

void ProjectsPageModel::closeSheet()
{
    if (!m_sheet)
        return;
    // The root-issues sheet hides the banner while it is open; closing it retires the failure it
    // showed itself, never one the user has not seen.
    const auto shown = m_sheet->kind() == ProjectSheetModel::Issues ? m_sheet->shownFailure() : std::nullopt;
    // deleteLater lets QML and any handler running on the sheet finish first. m_sheet is nulled
    // first, so readers woken by sheetChanged already see no sheet.
    m_sheet->deleteLater();
    m_sheet = nullptr;
    emit sheetChanged();
    if (shown && m_management)
        m_management->clearProjectOperationFailure({shown->title, shown->message});
    emit stateChanged();
}

// Checks each kind before starting. Rename needs a non-empty trimmed name (for example "  " trims
// to empty and nothing happens) and no update running. Remove always proceeds. Issues acts on the
// live project and stops if it is no longer listed. The sheet's error and the folder refusal are
// cleared, then sheetTask gets a QPointer so it can tell whether the sheet closed during the wait.
void ProjectsPageModel::runSheetOperation(ProjectSheetModel *sheet)
{
    if (!sheet || !m_management)
        return;
    ManagedProject project = sheet->project();
    const QString name = sheet->name().trimmed();
    switch (sheet->kind()) {
    case ProjectSheetModel::Rename:
        if (name.isEmpty() || !m_management->updatingProjectId().isEmpty())
            return;
        break;
    case ProjectSheetModel::Remove: break;
    case ProjectSheetModel::Issues:
        if (const auto live = sheet->live())
            project = *live;
        else
            return;
        break;
    }
    sheet->setError(std::nullopt);
    clearFolderRefusal();
    QPointer<ProjectSheetModel> guarded(sheet);
    const auto kind = sheet->kind();
    startTask([this, guarded, kind, project, name](Cancellation) {
        return sheetTask(guarded, kind, project, name);
    });
}

// Records the failure from before the call and watches for it being cleared, then awaits the
// operation for the sheet's kind. name is used only for Rename. Success asks the sheet to dismiss.
// Failure sets the sheet's error to whatever operationOwnFailure picks from the failure before,
// the failure after, the cleared flag and the kind's titles. If the page, model or sheet went away
// during the await, nothing is touched.
QCoro::Task<> ProjectsPageModel::sheetTask(QPointer<ProjectSheetModel> sheet, ProjectSheetModel::Kind kind,
                                           ManagedProject project, QString name)
{
    QPointer<ProjectsPageModel> self(this);
    QPointer<management::GatewayManagementModel> model = m_management;
    if (!model)
        co_return;
    const auto before = failure();
    // Must exist before the operation starts, or a clear that happens during the call would be
    // missed.
    const auto watch = std::make_unique<FailureWatch>(model.data());
    bool succeeded = false;
    if (kind == ProjectSheetModel::Rename)
        succeeded = co_await model->renameProject(project, name);
    else if (kind == ProjectSheetModel::Remove)
        succeeded = co_await model->removeProject(project);
    else
        succeeded = co_await model->reapproveProjectRoot(project);
    if (!self || !model || !sheet)
        co_return;
    if (succeeded) {
        emit sheet->dismissRequested();
        co_return;
    }
    sheet->setError(operationOwnFailure(before, failure(), watch->cleared, failureTitles(kind)));
}

} // namespace pylora::projects
