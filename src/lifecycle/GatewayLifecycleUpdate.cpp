// Holding the Gateway stopped around an app update: the stop before the installer runs and the
// resume once the app runs again, whichever build it is.
#include "GatewayLifecycleKeys.h"
#include "GatewayLifecycleModel.h"
#include "GatewayOperationLock.h"
#include "GatewayStartupError.h"
#include "common/Failure.h"
#include "common/Preferences.h"
#include "common/TestHooks.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/GatewayAdminError.h"
#include "gateway_client/LocalAdminCredentialStore.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateInstallLock.h"
#include "installer/UpdateVerification.h"
#include "platform/AppBundle.h"
#include "platform/GatewayServiceManaging.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include <QDateTime>
#include <QDir>
#include <QUuid>
#include <QtConcurrent>

#include <sys/stat.h>

namespace pylora::lifecycle {

using State = platform::GatewayServiceStatus;
using installer::MacUpdateError;
using installer::MacUpdateTransaction;
using installer::UpdateProcess;
using gateway::UpdateMaintenanceRequest;
using gateway::UpdateMaintenanceStatus;
using gateway::UpdateMaintenanceTransaction;

using namespace std::chrono;
using namespace keys;

namespace {

const QString ProcessRecordName = QStringLiteral("gateway-process.json");

bool entryExists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The bundle's Gateway runtime with every link resolved; a process runs it when its own
// executable, resolved too, is the same path.
QString bundledGatewayExecutable(const QString &bundlePath)
{
    return MacUpdateTransaction::resolvedPath(bundlePath + QStringLiteral("/Contents/Resources/Gateway/bin/node"));
}

bool runsExecutable(const UpdateProcess &process, const QString &resolvedExecutable)
{
    return !process.executable.isEmpty() && MacUpdateTransaction::resolvedPath(process.executable) == resolvedExecutable;
}

// The host of gateway.json; nothing when the file is missing or cannot be decoded.
std::optional<QString> configuredHostId(const ManagedGatewayConfigurationStore &store)
{
    try {
        const auto configuration = store.loadConfiguration();
        return configuration ? std::optional(configuration->hostId) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool isAnotherOperation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GatewayStartupError &e) {
        return e.kind() == GatewayStartupError::Kind::AnotherOperation;
    } catch (...) {
        return false;
    }
}

// Process listings and proofs read /proc; they run on a worker. Plain functions, so that no
// coroutine builds a capturing lambda.
QFuture<QList<UpdateProcess>> listProcesses() { return QtConcurrent::run([] { return UpdateProcess::all(); }); }

// With the mark the Gateway's tree carries, so that the proof knows a member its leader left.
QFuture<std::optional<UpdateProcess>> inspectProcess(qint32 pid)
{
    return QtConcurrent::run([pid] {
        auto process = UpdateProcess::inspect(pid);
        if (process)
            process->mark = QString::fromStdString(system::processMark(pid));
        return process;
    });
}

QFuture<QList<UpdateProcess>> processTree(UpdateProcess root)
{
    return QtConcurrent::run([root] {
        QList<UpdateProcess> tree = UpdateProcess::owned(root);
        for (UpdateProcess &process : tree) {
            if (process.isSameProcess(root))
                process.mark = root.mark;
        }
        return tree;
    });
}

QFuture<void> proveStopped(MacUpdateTransaction transaction)
{
    return QtConcurrent::run([transaction] { transaction.proveStopped(); });
}

QFuture<QString> verifyApp(std::function<QString(QString, QString, QString)> verify, QString bundle, QString bundleID, QString build)
{
    return QtConcurrent::run([verify, bundle, bundleID, build] { return verify(bundle, bundleID, build); });
}

TaskHandle<> startUnregistering(std::shared_ptr<platform::GatewayServiceManaging> service)
{
    return TaskHandle<>::start([service](Cancellation) { return callService(service, false); });
}

void throwIfGone(const QPointer<GatewayLifecycleModel> &self, bool updateTracked, const QPointer<QObject> &updateObject)
{
    if (!self || (updateTracked && !updateObject))
        throw CancelledError();
}

gateway::GatewayAdminClient::Options maintenanceClientOptions(const QString &tokenPath)
{
    gateway::GatewayAdminClient::Options options;
    options.requestTimeout = 5s;
    // The token of this edition's support folder, the one the Gateway was started with.
    options.readCredential = [store = gateway::LocalAdminCredentialStore(tokenPath)] { return store.readToken(); };
    return options;
}

QCoro::Task<UpdateMaintenanceStatus> postMaintenance(QString tokenPath, int port, UpdateMaintenanceRequest request)
{
    // Made for this one request; it never outlives the call.
    auto client = std::make_unique<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port),
                                                                maintenanceClientOptions(tokenPath));
    co_return co_await client->postUpdateMaintenance(std::move(request));
}

QCoro::Task<UpdateMaintenanceStatus> getMaintenance(QString tokenPath, int port)
{
    auto client = std::make_unique<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port),
                                                                maintenanceClientOptions(tokenPath));
    co_return co_await client->fetchUpdateMaintenance();
}

QCoro::Task<> refuseUnconfiguredSnapshot(std::optional<QString> bundleIdentifier, UpdateMaintenanceRequest, QProcessEnvironment environment,
                                         seconds)
{
    // This build has no snapshot tool of its own: an edition asked for one must not commit
    // without its evidence.
    if (update::isAcceptanceSnapshotRequested(bundleIdentifier, environment))
        throw MacUpdateError(QStringLiteral("验收快照配置无效，尚未提交停服。"));
    co_return;
}

} // namespace

void fillUpdateDefaults(GatewayLifecycleModel::Setup &setup)
{
    const QString tokenPath = setup.configurationStore.filePath(QStringLiteral("local-admin-token"));
    if (!setup.updateMaintenance)
        setup.updateMaintenance = [tokenPath](int port, UpdateMaintenanceRequest request) { return postMaintenance(tokenPath, port, std::move(request)); };
    if (!setup.fetchUpdateMaintenance)
        setup.fetchUpdateMaintenance = [tokenPath](int port) { return getMaintenance(tokenPath, port); };
    if (!setup.verifyApp)
        setup.verifyApp = [](QString app, QString bundleID, QString build) { return installer::UpdateFiles::verifyApp(app, bundleID, build); };
    if (!setup.runAcceptanceSnapshot)
        setup.runAcceptanceSnapshot = refuseUnconfiguredSnapshot;
}

bool GatewayLifecycleModel::updateMaintenanceActive() const
{
    return m_setup.isUpdateMaintenanceActive && m_setup.isUpdateMaintenanceActive();
}

QCoro::Task<UpdateMaintenanceStatus> GatewayLifecycleModel::sendUpdateMaintenance(UpdateMaintenanceRequest request)
{
    co_return co_await m_setup.updateMaintenance(m_networkSettings.port, std::move(request));
}

QCoro::Task<> GatewayLifecycleModel::unregisterForUpdate()
{
    startupLog().append(QStringLiteral("unregister status=%1").arg(serviceStatusNumber()));
    auto unregistering = startUnregistering(m_setup.service);
    const QString what = QStringLiteral("unregistering the login service for an update");
    co_await bounded(unregistering, m_setup.serviceCallLimit, what, {}, Overrun::leaveRunning);
}

// Waits for the recorded processes to end, then proves it once more; the proof's error is the
// failure.
QCoro::Task<> GatewayLifecycleModel::proveUpdateStopped(MacUpdateTransaction transaction)
{
    QPointer self(this);
    const auto deadline = now() + m_setup.stopProofLimit;
    while (now() < deadline) {
        bool proven = true;
        try {
            co_await awaitFuture(proveStopped(transaction));
        } catch (const MacUpdateError &) {
            proven = false;
        }
        if (!self)
            throw CancelledError();
        if (proven)
            break;
        co_await sleep(m_setup.stopProofStep, {});
        if (!self)
            throw CancelledError();
    }
    co_await awaitFuture(proveStopped(std::move(transaction)));
}

QCoro::Task<MacUpdateTransaction> GatewayLifecycleModel::stopGatewayForUpdate(MacUpdateTransaction transaction, UpdateInstallation &updateModel)
{
    QPointer self(this);
    // The update model is a QObject in the app; should it go away meanwhile, the stop ends.
    const QPointer<QObject> updateObject(dynamic_cast<QObject *>(&updateModel));
    if (!m_setup.service || m_managementSuspended || !canManage() || updateMaintenanceActive() || m_isWorking || m_stopping)
        throw GatewayStartupError::anotherOperation();
    std::optional<GatewayOperationLock> lock;
    lock.emplace(acquireGatewayOperationLock(m_setup.configurationStore.directoryPath()));
    setWorking(true);
    m_updateStopRunning = true;
    std::exception_ptr failure;
    try {
        co_await settleServiceCall({});
        co_await runStopForUpdate(transaction, updateModel, updateObject);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.reset();
    if (!self)
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(CancelledError()));
    m_updateStopRunning = false;
    setWorking(false);
    refresh();
    if (failure) {
        qCWarning(lcLifecycle).noquote() << "Stopping the Gateway for an update failed:" << describeFailure(failure, lcLifecycle());
        // Half-way, the Gateway may be down (or held) under the update's record: say why, and
        // let the lifecycle resume it on the next start or wake.
        if (m_managementSuspended || updateMaintenanceActive()) {
            m_updateStopFailed = true;
            showUpdateHold(QStringLiteral("为更新停止 Gateway 未完成，后台服务已暂停：") + describeFailure(failure, lcLifecycle()));
        }
        std::rethrow_exception(failure);
    }
    co_return transaction;
}

// One stop for an update: the transaction it fills in and what every step checks after a wait.
struct GatewayLifecycleModel::UpdateStop {
    MacUpdateTransaction &transaction;
    UpdateInstallation &updateModel;
    QPointer<GatewayLifecycleModel> self;
    // The update model is a QObject in the app; should it go away meanwhile, the stop ends.
    QPointer<QObject> updateObject;
    bool updateTracked = false;
    QString folder;
    QString executable;
    std::optional<QString> bundleIdentifier;

    void throwIfGone() const { pylora::lifecycle::throwIfGone(self, updateTracked, updateObject); }
};

QCoro::Task<> GatewayLifecycleModel::runStopForUpdate(MacUpdateTransaction &transaction, UpdateInstallation &updateModel,
                                                      QPointer<QObject> updateObject)
{
    UpdateStop stop{transaction,
                    updateModel,
                    this,
                    updateObject,
                    !updateObject.isNull(),
                    m_setup.configurationStore.directoryPath(),
                    bundledGatewayExecutable(m_setup.bundlePath),
                    platform::AppBundle::at(m_setup.bundlePath).stringValue(QStringLiteral("CFBundleIdentifier"))};

    reloadDesiredRunning();
    transaction.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    transaction.desiredRunning = m_desiredRunning;
    transaction.hostID = configuredHostId(m_setup.configurationStore);

    const int port = m_networkSettings.port;
    const auto instance = co_await m_setup.probe(port, 3s);
    stop.throwIfGone();
    if (instance)
        co_await holdRunningGateway(stop, *instance);
    else
        co_await confirmNoGateway(stop);
    // The Gateway is held (or was never running): from here only the resume lifts the hold.
    co_await unregisterForUpdateStop(stop);
}

// No Gateway answers: the stop goes on only when none may be running, and a process left by
// an earlier stop is proven gone.
QCoro::Task<> GatewayLifecycleModel::confirmNoGateway(UpdateStop &stop)
{
    MacUpdateTransaction &transaction = stop.transaction;
    const QString unconfirmed = QStringLiteral("Gateway 状态尚未确认，请恢复服务后重试。");
    if (update::isAcceptanceSnapshotRequested(stop.bundleIdentifier, m_setup.processEnvironment))
        throw MacUpdateError(QStringLiteral("验收升级需要运行中的 Gateway，以便在维护窗口取得快照。"));
    const State status = co_await m_setup.service->status();
    stop.throwIfGone();
    if (m_desiredRunning || status != State::NotRegistered)
        throw MacUpdateError(unconfirmed);
    const QList<UpdateProcess> processes = co_await awaitFuture(listProcesses());
    stop.throwIfGone();
    for (const UpdateProcess &process : processes) {
        if (runsExecutable(process, stop.executable))
            throw MacUpdateError(unconfirmed);
    }
    const QString recordPath = stop.folder + QLatin1Char('/') + ProcessRecordName;
    if (entryExists(recordPath)) {
        const UpdateProcess record = json::decodeRecord(installer::UpdateFiles::readRecord(recordPath), &UpdateProcess::decode);
        if (record.pid < 2 || record.pid != record.group || !runsExecutable(record, stop.executable))
            throw MacUpdateError(QStringLiteral("历史 Gateway 进程身份无效，尚未停服。"));
        transaction.processes = {record};
        transaction.gatewayGroup = record.group;
        co_await awaitFuture(proveStopped(transaction));
        stop.throwIfGone();
    }
    if (!canManage())
        throw CancelledError();
    stop.updateModel.ensureAutomaticInstallAllowed();
    stop.updateModel.setInstallationCommitted(true);
    transaction.phase = MacUpdateTransaction::Phase::Stopping;
    transaction.save(stop.folder);
}

// The app's own Gateway answers: it opens a maintenance window, the stop records its process
// tree, and the Gateway commits to stopping. Any failure before the commit cancels the window.
QCoro::Task<> GatewayLifecycleModel::holdRunningGateway(UpdateStop &stop, GatewayRunningInstance instance)
{
    MacUpdateTransaction &transaction = stop.transaction;
    const auto &runtime = instance.runtime;
    if (!runtime || !runtime->managed || !transaction.hostID || *transaction.hostID != runtime->hostId
        || runtime->buildId != readBundledBuildIdentifier(m_setup.bundlePath))
        throw GatewayStartupError::wrongInstance();
    UpdateMaintenanceRequest request;
    request.action = UpdateMaintenanceRequest::Action::Prepare;
    request.operationId = transaction.operationID;
    request.hostId = runtime->hostId;
    request.instanceId = runtime->instanceId;
    request.sourceBuild = transaction.sourceBuild;
    request.targetBuild = transaction.release.build;
    request.packageSHA256 = transaction.sha256;
    request.desiredRunning = m_desiredRunning;
    const QString instanceId = runtime->instanceId;

    // A failed prepare or a reply that does not hold: no cancel, the Gateway may never
    // have opened the window.
    const UpdateMaintenanceStatus prepared = co_await sendUpdateMaintenance(request);
    stop.throwIfGone();
    const auto nowDate = QDateTime::fromMSecsSinceEpoch(qint64(m_setup.secondsSince1970() * 1000), Qt::UTC);
    const auto window = prepared.checkMaintenanceStatus(request, nowDate);
    if (!window)
        throw gateway::GatewayAdminError::invalidResponse();
    request.lease = window->lease;

    std::exception_ptr failure;
    try {
        const std::optional<UpdateProcess> root = co_await awaitFuture(inspectProcess(prepared.processId));
        stop.throwIfGone();
        if (!root || root->pid != root->group || !runsExecutable(*root, stop.executable))
            throw MacUpdateError(QStringLiteral("无法验证 Gateway 进程身份，尚未停服。"));
        const QList<UpdateProcess> tree = co_await awaitFuture(processTree(*root));
        stop.throwIfGone();

        transaction.processes = tree;
        transaction.gatewayGroup = root->group;
        transaction.previousInstance = instanceId;
        transaction.phase = MacUpdateTransaction::Phase::Stopping;
        transaction.save(stop.folder);
        testhooks::stopPoint("hold-granted");

        const seconds snapshotLimit = 20s;
        co_await m_setup.runAcceptanceSnapshot(stop.bundleIdentifier, request, m_setup.processEnvironment, snapshotLimit);
        stop.throwIfGone();

        if (!canManage())
            throw CancelledError();
        stop.updateModel.ensureAutomaticInstallAllowed();
        stop.updateModel.setInstallationCommitted(true);

        request.action = UpdateMaintenanceRequest::Action::Commit;
        const UpdateMaintenanceStatus committed = co_await sendUpdateMaintenance(request);
        if (committed.phase != UpdateMaintenanceStatus::Phase::Stopping || !committed.transaction
            || committed.transaction->operationId != request.operationId || committed.transaction->lease != *request.lease)
            throw gateway::GatewayAdminError::invalidResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!stop.self)
            std::rethrow_exception(failure);
        co_await cancelMaintenanceWindow(stop, request);
        std::rethrow_exception(failure);
    }
    // The Gateway has accepted the commit: whatever ends the stop from here, no cancel follows.
    stop.throwIfGone();
    testhooks::stopPoint("stopping");
}

// Cancels the window after a failure before the commit. A cancel the Gateway confirms puts the
// transaction back to ready; its own failure is not what the caller needs to hear.
QCoro::Task<> GatewayLifecycleModel::cancelMaintenanceWindow(UpdateStop &stop, UpdateMaintenanceRequest request)
{
    MacUpdateTransaction &transaction = stop.transaction;
    request.action = UpdateMaintenanceRequest::Action::Cancel;
    std::optional<UpdateMaintenanceStatus> cancelled;
    try {
        cancelled = co_await sendUpdateMaintenance(request);
    } catch (...) {
    }
    if (!stop.self)
        co_return;
    if (cancelled && cancelled->phase == UpdateMaintenanceStatus::Phase::Cancelled && cancelled->transaction
        && cancelled->transaction->operationId == request.operationId && cancelled->transaction->lease == *request.lease) {
        transaction.phase = MacUpdateTransaction::Phase::Ready;
        transaction.processes.clear();
        transaction.gatewayGroup.reset();
        transaction.save(stop.folder);
    }
}

// Unregisters the login service and proves every Gateway process gone.
QCoro::Task<> GatewayLifecycleModel::unregisterForUpdateStop(UpdateStop &stop)
{
    m_managementSuspended = true;
    setStartupPhase(StartupPhase::stoppingForUpdate);
    State status = co_await m_setup.service->status();
    stop.throwIfGone();
    if (status != State::NotRegistered) {
        co_await unregisterForUpdate();
        stop.throwIfGone();
    }
    co_await proveUpdateStopped(stop.transaction);
    stop.throwIfGone();
    status = co_await m_setup.service->status();
    stop.throwIfGone();
    // The gate is closed from here, so refresh() no longer publishes the service's state.
    setState(status);
    if (status != State::NotRegistered)
        throw MacUpdateError(QStringLiteral("系统尚未确认后台服务已注销。"));
    stop.transaction.phase = MacUpdateTransaction::Phase::Stopped;
    stop.transaction.save(stop.folder);
    testhooks::stopPoint("stopped");
    setReachable(false, std::nullopt);
}

namespace {
QCoro::Task<std::optional<QString>> joinResume(TaskHandle<std::optional<QString>> run) { co_return co_await run.wait(); }
} // namespace

// Not a coroutine: the task's lambda is made outside any coroutine frame.
QCoro::Task<std::optional<QString>> GatewayLifecycleModel::resumeAfterUpdate()
{
    // A second resume would only be refused as another operation (the update page's recovery
    // while the lifecycle resumes a left-over update): it takes the running one's outcome.
    if (!m_updateResume.isRunning())
        m_updateResume = TaskHandle<std::optional<QString>>::start([this](Cancellation) { return resumeOnce(); });
    return joinResume(m_updateResume);
}

QCoro::Task<std::optional<QString>> GatewayLifecycleModel::resumeOnce()
{
    QPointer self(this);
    if (!m_setup.service || !canManage())
        throw CancelledError();
    const QString folder = m_setup.configurationStore.directoryPath();
    if (!entryExists(folder + QLatin1Char('/') + QLatin1String(MacUpdateTransaction::fileName)))
        co_return std::nullopt;
    if (m_isWorking || m_stopping)
        throw GatewayStartupError::anotherOperation();
    MacUpdateTransaction transaction = MacUpdateTransaction::read(folder);
    if (transaction.phase == MacUpdateTransaction::Phase::Ready || transaction.phase == MacUpdateTransaction::Phase::Recovered)
        co_return std::nullopt;

    std::optional<installer::UpdateInstallLock> installLock;
    installLock.emplace(folder);
    std::optional<GatewayOperationLock> lock;
    lock.emplace(acquireGatewayOperationLock(folder));
    setWorking(true);
    std::exception_ptr failure;
    try {
        co_await settleServiceCall({});
        co_await runResumeAfterUpdate(transaction);
    } catch (...) {
        failure = std::current_exception();
    }
    lock.reset();
    if (!self)
        std::rethrow_exception(failure ? failure : std::make_exception_ptr(CancelledError()));
    setWorking(false);
    refresh();
    installLock.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return transaction.detail;
}

QCoro::Task<> GatewayLifecycleModel::runResumeAfterUpdate(MacUpdateTransaction &transaction)
{
    QPointer self(this);
    const QString folder = m_setup.configurationStore.directoryPath();
    const MacUpdateError mismatch(QStringLiteral("更新后的 App 或 Host 身份不匹配，已暂停恢复。"));

    // Both places with their links resolved: the same folder reached another way is the same app.
    if (MacUpdateTransaction::resolvedPath(transaction.destinationPath()) != MacUpdateTransaction::resolvedPath(m_setup.bundlePath))
        throw mismatch;
    const std::optional<QString> hostId = configuredHostId(m_setup.configurationStore);
    if (hostId != transaction.hostID)
        throw mismatch;
    const auto version = platform::AppBundle::at(m_setup.bundlePath).value(QStringLiteral("CFBundleVersion"));
    if (!version || !version->isString())
        throw mismatch;
    const QString running = version->toString();
    const bool replaced = running == transaction.release.build;
    if (!replaced && running != transaction.sourceBuild)
        throw mismatch;
    const QString gatewayBuild = co_await awaitFuture(verifyApp(m_setup.verifyApp, m_setup.bundlePath, transaction.bundleID, running));
    if (!self)
        throw CancelledError();
    if (replaced && gatewayBuild != transaction.gatewayBuild)
        throw GatewayStartupError::wrongInstance();

    const QString executable = bundledGatewayExecutable(m_setup.bundlePath);
    const int port = m_networkSettings.port;
    const auto instance = co_await m_setup.probe(port, 3s);
    if (!self)
        throw CancelledError();
    if (instance) {
        const auto &runtime = instance->runtime;
        if (!runtime || !hostId || *hostId != runtime->hostId || !runtime->managed)
            throw GatewayStartupError::wrongInstance();
        const UpdateMaintenanceStatus status = co_await m_setup.fetchUpdateMaintenance(port);
        if (!self)
            throw CancelledError();
        const MacUpdateError unconfirmed(QStringLiteral("Gateway 维护状态无法确认，已暂停恢复。"));
        if (status.phase == UpdateMaintenanceStatus::Phase::Idle)
            throw unconfirmed;
        const std::optional<UpdateProcess> root = co_await awaitFuture(inspectProcess(status.processId));
        if (!self)
            throw CancelledError();
        if (!root || root->pid != root->group || !runsExecutable(*root, executable))
            throw unconfirmed;
        const QList<UpdateProcess> tree = co_await awaitFuture(processTree(*root));
        if (!self)
            throw CancelledError();
        transaction.processes.append(tree);
        transaction.gatewayGroup = root->group;
    }

    State status = co_await m_setup.service->status();
    if (!self)
        throw CancelledError();
    if (status != State::NotRegistered) {
        co_await unregisterForUpdate();
        if (!self)
            throw CancelledError();
    }
    co_await proveUpdateStopped(transaction);
    if (!self)
        throw CancelledError();
    status = co_await m_setup.service->status();
    if (!self)
        throw CancelledError();
    setState(status);
    if (status != State::NotRegistered)
        throw MacUpdateError(QStringLiteral("后台服务尚未注销，恢复未继续。"));

    const QString maintenancePath = folder + QLatin1Char('/') + QLatin1String(update::UpdateMaintenanceFileName);
    if (entryExists(maintenancePath)) {
        UpdateMaintenanceTransaction window =
            json::decodeRecord(installer::UpdateFiles::readRecord(maintenancePath), &UpdateMaintenanceTransaction::decode);
        if (window.claimMaintenanceTransaction(transaction.operationID, hostId))
            installer::UpdateFiles::writeRecord(maintenancePath, json::serialize(window.toJson()));
    }

    const QString result = replaced ? QStringLiteral("App 已更新至 ") + transaction.release.version + QStringLiteral("。")
                                    : QStringLiteral("App 未替换，已取消安装。");
    transaction.phase = MacUpdateTransaction::Phase::Recovered;
    transaction.detail = result;
    transaction.save(folder);

    setDesiredRunning(transaction.desiredRunning);
    if (m_setup.preferences)
        m_setup.preferences->setValue(DesiredRunning, transaction.desiredRunning);
    m_managementSuspended = false;
    m_updateStopFailed = false;
    forgetRecoveryHistory();
    setErrorMessage(std::nullopt);
    setStartupPhase(transaction.desiredRunning ? StartupPhase::recovering : StartupPhase::disabled);
}

void GatewayLifecycleModel::showUpdateHold(const QString &why)
{
    setStartupPhase(StartupPhase::maintenancePending);
    setErrorMessage(why);
}

bool GatewayLifecycleModel::leftOverResumeMayRun() const
{
    // While this copy stops the Gateway for an update, and once it has, the update goes on: the
    // record is not left over, whatever phase it shows.
    return !m_updateStopRunning && !(m_managementSuspended && !m_updateStopFailed);
}

void GatewayLifecycleModel::resumeLeftOverUpdate()
{
    if (!m_setup.service || m_updateResumeTask.isRunning() || !leftOverResumeMayRun())
        return;
    if (!canManage() || !updateMaintenanceActive())
        return;
    m_updateResumeTask = TaskHandle<>::start([this](Cancellation token) { return runLeftOverResume(std::move(token)); });
}

QCoro::Task<> GatewayLifecycleModel::runLeftOverResume(Cancellation token)
{
    QPointer self(this);
    // Twice at most: another operation may hold the model at the same moment; once it is
    // done, a second look finds nothing left, or the same failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The operation waited for may have been a stop for an update.
        if (!leftOverResumeMayRun())
            co_return;
        std::exception_ptr failure;
        try {
            co_await resumeAfterUpdate();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || token.isCancelled())
            co_return;
        if (!failure)
            break;
        if (isAnotherOperation(failure) && attempt == 0) {
            co_await waitForIdle(true);
            if (!self || token.isCancelled())
                co_return;
            continue;
        }
        if (isCancellation(failure) || isAnotherOperation(failure))
            co_return;
        qCWarning(lcLifecycle).noquote() << "Resuming the Gateway after an update failed:" << describeFailure(failure, lcLifecycle());
        showUpdateHold(QStringLiteral("更新后恢复后台服务未完成：") + describeFailure(failure, lcLifecycle()));
        co_return;
    }
    if (managementGateHolds())
        startMonitoring();
}

} // namespace pylora::lifecycle
