/*
 * View model of the overview page: each query reads the status, lifecycle and management models
 * afresh into an OverviewInput and passes it to an OverviewRules function. Every parameterless
 * signal of those models is forwarded as changed, which also refills the five keyed list models.
 * Two PageWork loaders refresh devices and projects, and diagnostics, keyed on the Gateway's
 * health. User actions run in a task group and capture model QPointers, so they can finish after
 * the page is gone. An export has two steps: runExport fetches the text and emits
 * saveLocationRequested, then saveExport writes the file the view chose.
 */
#include "OverviewPageModel.h"

#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"

#include <QDir>
#include <QMetaMethod>
#include <QSaveFile>
#include <QStandardPaths>

namespace pylora::management {

namespace {

using namespace std::chrono_literals;
// Keys come from the title: two notices titled "A" get keys "A" and "A#1", so both rows stay
// distinct.
QList<OverviewNoticeRow> noticeRows(const QList<OverviewNotice> &notices)
{
    RowKeys keys;
    QList<OverviewNoticeRow> rows;
    for (const auto &notice : notices)
        rows.append({keys.next(notice.title), notice.title, notice.message, int(notice.style)});
    return rows;
}

// Writes `bytes` whole or not at all, readable by this user alone.
std::optional<QString> writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // The owner-only permissions are set before any byte is written; a short write counts as a
    // failure, and the error text is taken before the write is cancelled.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

// Only what the rules read is copied; the project list goes in as a count alone.
void readManagement(const GatewayManagementModel &model, OverviewInput &in)
{
    in.devices = model.devices();
    in.projectCount = int(model.projects().size());
    in.hasLoadedDevices = model.hasLoadedDevices();
    in.hasLoadedProjects = model.hasLoadedProjects();
    in.diagnostics = model.diagnostics();
    in.isLoadingDiagnostics = model.isLoadingDiagnostics();
    in.isRestartingAppServer = model.isRestartingAppServer();
    in.isExportingDiagnostics = model.isExportingDiagnostics();
}

// An empty string becomes nullopt, so an empty message counts as no message.
std::optional<QString> present(const QString &text) { return text.isEmpty() ? std::nullopt : std::optional(text); }

// The page's toolbar refresh; it runs on after the page goes away.
QCoro::Task<> refreshAll(QPointer<lifecycle::GatewayLifecycleModel> lifecycle, QPointer<gateway::GatewayStatusModel> status,
                         QPointer<GatewayManagementModel> management)
{
    // A fresh token that nothing here cancels.
    const Cancellation none;
    // Each step checks its own pointer, since a model may be destroyed while an earlier step was
    // awaited; the lifecycle refresh is called without co_await.
    if (lifecycle)
        lifecycle->refresh();
    if (status)
        co_await status->refresh(3s, none);
    if (management)
        co_await management->refreshDiagnostics();
}

// A service operation and the status check after it.
QCoro::Task<> thenCheckStatus(QCoro::Task<> operation, QPointer<gateway::GatewayStatusModel> status)
{
    const Cancellation none;
    // The operation is awaited to its end first, so the status check sees the service as the
    // operation left it.
    co_await std::move(operation);
    if (status)
        co_await status->refresh(3s, none);
}

// Adapts restart's Task<bool> to the Task<> that thenCheckStatus takes; the bool is dropped.
QCoro::Task<> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }

} // namespace

OverviewPageModel::OverviewPageModel(QObject *parent) : QObject(parent)
{
    // Both loaders capture this and get their token from the PageWork that runs them.
    m_listsWork.setWork([this](Cancellation token) { return loadLists(std::move(token)); });
    m_diagnosticsWork.setWork([this](Cancellation token) { return loadDiagnostics(std::move(token)); });
    // Page-state changes are chained into changed, so a toggle also re-reads every property and
    // rebuilds the lists.
    connect(this, &OverviewPageModel::pageStateChanged, this, &OverviewPageModel::changed);
    connect(this, &OverviewPageModel::changed, this, &OverviewPageModel::updateLists);
}

void OverviewPageModel::updateLists()
{
    // Each list is computed from its own fresh input() and handed to its model's replaceRows.
    m_serviceNotices.replaceRows(computeServiceNotices());
    m_technicalRows.replaceRows(computeTechnicalRows());
    m_appServerNotices.replaceRows(computeAppServerNotices());
    m_recentErrors.replaceRows(computeRecentErrors());
    m_resultNotices.replaceRows(computeResultNotices());
}

// The refresh and the service operations take no token, so they run to their end; they check their models.
OverviewPageModel::~OverviewPageModel() = default;

void OverviewPageModel::setActive(bool active)
{
    // An unchanged value returns early: no signal and no queued call.
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    // The queued call reads m_active when it runs, so a true-then-false within one turn leaves
    // both loaders inactive; with this as its context the call is dropped if the model is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_listsWork.setActive(m_active);
            m_diagnosticsWork.setActive(m_active);
        },
        Qt::QueuedConnection);
}

void OverviewPageModel::setStatusModel(gateway::GatewayStatusModel *model)
{
    // The same pointer returns early; otherwise connectModels rewires all three models.
    if (m_status == model)
        return;
    m_status = model;
    connectModels();
}

void OverviewPageModel::setLifecycleModel(lifecycle::GatewayLifecycleModel *model)
{
    if (m_lifecycle == model)
        return;
    m_lifecycle = model;
    connectModels();
}

void OverviewPageModel::setManagementModel(GatewayManagementModel *model)
{
    if (m_management == model)
        return;
    m_management = model;
    connectModels();
}

// Every published change of the three models redraws the page.
void OverviewPageModel::connectModels()
{
    // Old connections go first, so a replaced model no longer redraws the page.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    // changed() is looked up as a QMetaMethod so it can be connected to signals found only at run
    // time.
    const QMetaMethod redraw = metaObject()->method(metaObject()->indexOfSignal("changed()"));
    for (QObject *model : {static_cast<QObject *>(m_status.data()), static_cast<QObject *>(m_lifecycle.data()),
                           static_cast<QObject *>(m_management.data())}) {
        if (!model)
            continue;
        const QMetaObject *meta = model->metaObject();
        // The loop starts past QObject's own methods, so signals such as destroyed are skipped;
        // only parameterless signals can be connected to the parameterless changed().
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
                m_connections.append(connect(model, method, this, redraw));
        }
    }
    // Health changes also re-key the loaders, apart from the redraw connections above.
    if (m_status)
        m_connections.append(connect(m_status, &gateway::GatewayStatusModel::healthChanged, this, &OverviewPageModel::updateWorkKeys));
    // Run once directly so the keys match the new status model at once, then every property is
    // republished.
    updateWorkKeys();
    emit modelsChanged();
    emit changed();
}

// Lists reload each time a Gateway answers anew; diagnostics whenever its App Server report
// changes.
void OverviewPageModel::updateWorkKeys()
{
    // Null when there is no status model or it has no health.
    const auto *health = m_status && m_status->health() ? &*m_status->health() : nullptr;
    // A bool key changes only when health appears or disappears: present, absent, present gives
    // true, false, true.
    m_listsWork.setKey(health != nullptr);
    // Without health the key is an empty QVariant.
    m_diagnosticsWork.setKey(health ? QVariant(health->appServer) : QVariant());
}

OverviewInput OverviewPageModel::input() const
{
    // Each model that is absent leaves its fields at OverviewInput's defaults.
    OverviewInput in;
    if (m_status) {
        in.status = m_status->state();
        in.health = m_status->health();
        in.port = m_status->port();
        in.isRefreshing = m_status->isRefreshing();
    }
    if (m_lifecycle) {
        in.service = m_lifecycle->state();
        in.isWorking = m_lifecycle->isWorking();
        in.stopping = m_lifecycle->stopping();
        in.desiredRunning = m_lifecycle->desiredRunning();
        in.startupPhase = m_lifecycle->startupPhase();
        in.startupChecking = m_lifecycle->isStartupChecking();
        in.lifecycleError = m_lifecycle->errorText();
        in.isRunningOtherBuild = m_lifecycle->isRunningOtherBuild();
        // The relay base URL is filled only when the lifecycle has relay settings.
        if (const auto &relay = m_lifecycle->relaySettings())
            in.relaySettingsBaseUrl = relay->baseUrl;
    }
    if (m_management)
        readManagement(*m_management, in);
    return in;
}

// Without a lifecycle model the name is empty.
QString OverviewPageModel::deviceName() const { return m_lifecycle ? m_lifecycle->deviceName() : QString(); }
pylora::ColorRole OverviewPageModel::heroAccent() const { return management::heroAccent(accentInputs(input())); }
// The badge title is the lifecycle's startup phase, or empty without that model.
QString OverviewPageModel::serviceBadgeTitle() const { return m_lifecycle ? m_lifecycle->startupPhase() : QString(); }
pylora::ColorRole OverviewPageModel::serviceAccent() const { return management::serviceAccent(accentInputs(input())); }
// Progress shows only while a lifecycle model exists and reports work.
bool OverviewPageModel::showsServiceProgress() const { return m_lifecycle && m_lifecycle->isWorking(); }

OverviewPageModel::ServiceButtons OverviewPageModel::serviceButtons() const
{
    // Maps the rules' enum onto the one exposed to QML; any unlisted value falls through to None
    // below.
    switch (management::serviceButtons(input())) {
    case management::ServiceButtons::none: return ServiceButtons::None;
    case management::ServiceButtons::stopStart: return ServiceButtons::StopStart;
    case management::ServiceButtons::retryDisable: return ServiceButtons::RetryDisable;
    case management::ServiceButtons::restartDisable: return ServiceButtons::RestartDisable;
    case management::ServiceButtons::approval: return ServiceButtons::Approval;
    case management::ServiceButtons::enable: return ServiceButtons::Enable;
    }
    return ServiceButtons::None;
}

QList<OverviewNoticeRow> OverviewPageModel::computeServiceNotices() const { return noticeRows(management::serviceNotices(input())); }

QString OverviewPageModel::lastCheckLine() const
{
    return management::lastCheckLine(m_status ? m_status->lastUpdated() : QDateTime());
}

QList<OverviewTextRow> OverviewPageModel::computeTechnicalRows() const
{
    TechnicalTimes times;
    if (m_status) {
        times.lastUpdated = m_status->lastUpdated();
        times.lastSuccessAt = m_status->lastSuccessAt();
        times.latencyMilliseconds = m_status->latencyMilliseconds();
    }
    RowKeys keys;
    QList<OverviewTextRow> rows;
    // Keyed by label; a repeated label gets "#n".
    for (const auto &row : technicalDetails(input(), times, m_appPath))
        rows.append({keys.next(row.label), row.label, row.value});
    return rows;
}

QList<OverviewNoticeRow> OverviewPageModel::computeAppServerNotices() const
{
    const OverviewInput in = input();
    // Without diagnostic issues the list is empty even if appServerNotice would give a notice.
    if (!management::hasDiagnosticIssues(in))
        return {};
    const auto notice = appServerNotice(in);
    return notice ? noticeRows({*notice}) : QList<OverviewNoticeRow>();
}

QList<OverviewTextRow> OverviewPageModel::computeRecentErrors() const
{
    RowKeys keys;
    QList<OverviewTextRow> errors;
    // Rows are keyed by each error's identity(), with "#n" on repeats.
    for (const auto &error : shownRecentErrors(input()))
        errors.append({keys.next(error.identity()), error.event, error.message});
    return errors;
}

QList<OverviewNoticeRow> OverviewPageModel::computeResultNotices() const
{
    // Works on a copy: the diagnostics error is read live from the management model on every call
    // and never stored in m_results.
    auto results = m_results;
    if (m_management)
        results.diagnosticsErrorMessage = present(m_management->diagnosticsErrorMessage());
    return noticeRows(diagnosticsResultNotices(results));
}

void OverviewPageModel::setResults(DiagnosticsResults results)
{
    m_results = std::move(results);
    // Emitting changed rebuilds the result notices and republishes every property.
    emit changed();
}

void OverviewPageModel::start(std::function<QCoro::Task<>()> action)
{
    // The group's token is dropped, so an action never sees a cancellation.
    m_actions.start([action = std::move(action)](Cancellation) { return action(); });
}

bool OverviewPageModel::hasRunningActions() const
{
    return m_actions.isRunning();
}

void OverviewPageModel::refreshStatus()
{
    // The same rule that enables the toolbar button guards the call.
    if (!refreshEnabled())
        return;
    // Captures the model pointers by value, not this, so the refresh can outlive the page.
    start([lifecycle = m_lifecycle, status = m_status, management = m_management] { return refreshAll(lifecycle, status, management); });
}

void OverviewPageModel::requestDisable()
{
    // Repeated requests do nothing and emit nothing.
    if (m_isShowingDisableConfirmation)
        return;
    m_isShowingDisableConfirmation = true;
    emit pageStateChanged();
}

void OverviewPageModel::cancelDisable()
{
    if (!m_isShowingDisableConfirmation)
        return;
    m_isShowingDisableConfirmation = false;
    emit pageStateChanged();
}

void OverviewPageModel::confirmDisable()
{
    // The sheet closes first; without a lifecycle model only the sheet closes.
    cancelDisable();
    if (m_lifecycle)
        start([lifecycle = m_lifecycle, status = m_status] { return thenCheckStatus(lifecycle->disable(), status); });
}

void OverviewPageModel::enableService()
{
    if (m_lifecycle)
        start([lifecycle = m_lifecycle, status = m_status] { return thenCheckStatus(lifecycle->enable(), status); });
}

void OverviewPageModel::restartService()
{
    if (m_lifecycle)
        start([lifecycle = m_lifecycle, status = m_status] { return thenCheckStatus(ignoreResult(lifecycle->restart()), status); });
}

// A retry takes the same path as confirming: it closes the sheet if shown and disables again.
void OverviewPageModel::retryDisable() { confirmDisable(); }

void OverviewPageModel::openLoginItems()
{
    // The login services here never wait for the user's approval, so the button never shows.
}

void OverviewPageModel::toggleServiceDetails()
{
    m_isShowingServiceDetails = !m_isShowingServiceDetails;
    emit pageStateChanged();
}

void OverviewPageModel::toggleTechnicalDetails()
{
    m_isShowingTechnicalDetails = !m_isShowingTechnicalDetails;
    emit pageStateChanged();
}

void OverviewPageModel::performHeroAction()
{
    // The action is chosen from the input at the moment of the press, the same way heroActionLabel
    // chooses its label.
    switch (heroAction(input())) {
    case HeroAction::none: break;
    case HeroAction::checkCodex: emit codexRequested(); break;
    case HeroAction::checkRelay: emit settingsRequested(); break;
    // Version details open both the service and the technical sections.
    case HeroAction::showVersionDetails:
        m_isShowingServiceDetails = true;
        m_isShowingTechnicalDetails = true;
        emit pageStateChanged();
        break;
    }
}

QCoro::Task<> OverviewPageModel::loadLists(Cancellation token)
{
    // self is checked after the await because the page may be destroyed while devices refresh.
    const QPointer<OverviewPageModel> self(this);
    const QPointer<GatewayManagementModel> management = m_management;
    // Nothing loads when loading on appear is off, or when there is no status model, no health or
    // no management model.
    if (!m_loadsOnAppear || !m_status || !m_status->health() || !management)
        co_return;
    co_await management->refreshDevices(token);
    // Projects load only after devices, and not at all when cancelled or when either object is
    // gone.
    if (!self || token.isCancelled() || !management)
        co_return;
    co_await management->refreshProjects(token);
}

QCoro::Task<> OverviewPageModel::loadDiagnostics(Cancellation token)
{
    const QPointer<GatewayManagementModel> management = m_management;
    // A token already cancelled also stops the load before it starts.
    if (!m_loadsOnAppear || !m_status || !m_status->health() || !management || token.isCancelled())
        co_return;
    co_await management->refreshDiagnostics(token);
}

void OverviewPageModel::restartAppServer()
{
    if (!restartAppServerEnabled())
        return;
    // The task captures this; runRestartAppServer copies the pointers it needs and checks them
    // after each await.
    start([this] { return runRestartAppServer(); });
}

QCoro::Task<> OverviewPageModel::runRestartAppServer()
{
    const QPointer<OverviewPageModel> self(this);
    const QPointer<GatewayManagementModel> management = m_management;
    const QPointer<gateway::GatewayStatusModel> status = m_status;
    const Cancellation none;
    // The last restart error is cleared first, so an old failure is not shown during the new
    // restart.
    auto results = m_results;
    results.restartError.reset();
    setResults(results);
    if (!management)
        co_return;
    co_await management->restartAppServer();
    if (self && management) {
        // m_results is re-read after the await, so an export result set in between is kept and
        // only the restart error is replaced.
        auto after = m_results;
        after.restartError = present(management->restartErrorMessage());
        setResults(after);
    }
    // The status check runs even when the page is gone, as long as the status model lives.
    if (status)
        co_await status->refresh(3s, none);
}

void OverviewPageModel::exportDiagnostics()
{
    if (!exportEnabled())
        return;
    start([this] { return runExport(); });
}

QCoro::Task<> OverviewPageModel::runExport()
{
    const QPointer<OverviewPageModel> self(this);
    const QPointer<GatewayManagementModel> management = m_management;
    auto results = m_results;
    // Clears the last export outcome and drops any text still waiting from an earlier export.
    results.exportMessage.reset();
    results.exportFailed = false;
    setResults(results);
    m_pendingExport.reset();
    if (!management)
        co_return;
    // The Gateway's part is asked for only while it reports health.
    const bool includeGateway = m_status && m_status->health();
    const std::optional<DiagnosticsExport> exported = co_await management->exportDiagnostics(includeGateway);
    if (!self || !management)
        co_return;
    // No export produces a failure message, carrying the management model's error when it is not
    // empty.
    if (!exported) {
        auto after = m_results;
        after.exportFailed = true;
        after.exportMessage = exportNoTextMessage(present(management->exportErrorMessage()));
        setResults(after);
        co_return;
    }
    // The text waits here until saveExport or cancelExport; the view then asks where to save it.
    m_pendingExport = exported->text;
    m_pendingExportFellBack = exported->fellBackToLocal;
    emit saveLocationRequested();
}

void OverviewPageModel::saveExport(const QUrl &file)
{
    if (!m_pendingExport)
        return;
    // exchange empties the pending text before writing, so a second saveExport does nothing.
    const QByteArray bytes = std::exchange(m_pendingExport, std::nullopt)->toUtf8();
    // A non-local URL fails with a fixed message and nothing is written.
    const auto failure = file.isLocalFile() ? writeOwnerOnly(file.toLocalFile(), bytes) : std::optional(QStringLiteral("不是本机文件。"));
    auto results = m_results;
    results.exportFailed = failure.has_value();
    // On success the message depends on whether the export fell back to local data.
    results.exportMessage = failure ? exportWriteFailedMessage(*failure) : exportSavedMessage(m_pendingExportFellBack);
    setResults(results);
}

// Only the text is dropped; the shown results stay as they are.
void OverviewPageModel::cancelExport() { m_pendingExport.reset(); }

QUrl OverviewPageModel::proposedFile() const
{
    // Falls back to the home folder when the documents folder does not exist.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QDir(folder).exists())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + QString::fromUtf8(diagnosticsFileName));
}

} // namespace pylora::management
