/*
 * Drives the app's self-update state for the settings page. A schedule of checks and automatic
 * download attempts is kept in preferences, and an install transaction record is kept on disk.
 * restore() rebuilds the visible State from both. start() then either continues recovery or
 * resumes the schedule. One work task at a time (check, download, install or recovery) runs
 * through m_work. A separate wake task, started by scheduleNextAction, calls resumeSchedule when
 * the next check or attempt is due, and finishWork re-enters the schedule when work ends. Every
 * hook in Setup can be injected; the constructor fills each one left empty with a working default.
 */
#include "MacUpdateModel.h"

#include "UpdateInstallation.h"

#include "common/Json.h"
#include "common/Preferences.h"
#include "common/PosixError.h"
#include "common/TestHooks.h"
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateFeed.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateInstallLock.h"
#include "installer/UpdateVerification.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayOperationLock.h"
#include "lifecycle/GatewayStartupSupport.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>

namespace pylora::update {

Q_LOGGING_CATEGORY(lcUpdate, "pylora.update")

using installer::MacUpdateError;
using installer::MacUpdateTransaction;

namespace {

// Seconds, as passed to addSecs: each check moves the next one 21 600 s (six hours) later.
constexpr qint64 CheckInterval = 21'600;
// Seconds until the next automatic attempt after the first one; LaterRetry is used after each
// later attempt.
constexpr qint64 FirstRetry = 900;
constexpr qint64 LaterRetry = 3'600;

QCoro::Task<> sleepSeconds(double seconds, Cancellation token)
{
    // Negative delays clamp to zero, and fractions below a millisecond are dropped: 1.2345 s
    // becomes 1234 ms.
    const auto span = std::chrono::milliseconds(qint64(std::max(0.0, seconds) * 1000.0));
    return sleepUntil(Deadline::after(span), std::move(token));
}

// The timer's task: holds the model weakly, and a cancelled or failed wait ends it silently.
QCoro::Task<> scheduledWake(QPointer<MacUpdateModel> model, MacUpdateModel::Wait wait, double delay, Cancellation token)
{
    try {
        co_await wait(delay, token);
    } catch (...) {
        // Any exception from the wait, cancellation included, ends the task without resuming the
        // schedule.
        co_return;
    }
    // A cancel that lands after the wait finished, or a model already destroyed, must not trigger
    // resumeSchedule.
    if (token.isCancelled() || !model)
        co_return;
    model->resumeSchedule();
}

// Builds the Gateway hooks from the lifecycle model, held through a QPointer. A null model yields
// an empty Gateway, and the constructor then falls back to its inert defaults.
MacUpdateModel::Gateway lifecycleGateway(lifecycle::GatewayLifecycleModel *model)
{
    MacUpdateModel::Gateway gateway;
    if (!model)
        return gateway;
    QPointer<lifecycle::GatewayLifecycleModel> lifecycle(model);
    gateway.desiredRunning = [lifecycle] { return lifecycle && lifecycle->desiredRunning(); };
    gateway.ensureRunning = [lifecycle] { return lifecycle->ensureRunning(true, false); };
    gateway.connectedRuntime = [lifecycle]() -> std::optional<pylora::gateway::GatewayRuntimeIdentity> {
        return lifecycle ? lifecycle->connectedRuntime() : std::nullopt;
    };
    gateway.startupPhase = [lifecycle] { return lifecycle ? lifecycle->startupPhase() : QString(); };
    gateway.startMonitoring = [lifecycle] {
        if (lifecycle)
            lifecycle->startMonitoring();
    };
    // Hands the transaction over and passes this model by reference for the duration of the stop.
    gateway.stopForUpdate = [lifecycle](MacUpdateTransaction transaction, MacUpdateModel *update) {
        return lifecycle->stopGatewayForUpdate(std::move(transaction), *update);
    };
    gateway.recoverInstallation = [lifecycle] { return lifecycle->resumeAfterUpdate(); };
    return gateway;
}

} // namespace

// Each hook follows one rule: the value from Setup wins; otherwise a default is built. For Gateway
// hooks, the lifecycle model's hook comes before the inert fallback.
MacUpdateModel::MacUpdateModel(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    auto &s = m_setup;
    // An empty host list means no network was supplied, so the configured one is used.
    if (s.network.feedHosts.isEmpty())
        s.network = UpdateNetwork::configured();
    if (!s.fetchFeed)
        s.fetchFeed = [](QNetworkRequest request, QNetworkAccessManager *session, Cancellation token) {
            // The feed download is capped at the feed's maximum size and at 20 seconds.
            return update::fetchFeed(std::move(request), session, installer::MacUpdateFeed::MaximumSize, std::chrono::seconds(20),
                                     std::move(token));
        };
    if (!s.fetchDownload)
        s.fetchDownload = [](QNetworkRequest request, QNetworkAccessManager *session, int fd, qint64 size, Cancellation token) {
            // A package download gets 1 800 seconds (30 minutes) and writes into the given
            // descriptor.
            return update::fetchDownload(std::move(request), session, fd, size, std::chrono::seconds(1'800), std::move(token));
        };
    if (!s.waitBeforeRetry)
        s.waitBeforeRetry = sleepSeconds;
    if (!s.waitForScheduledAction)
        s.waitForScheduledAction = sleepSeconds;
    if (!s.verifyApp)
        s.verifyApp = [](QString app, QString bundleID, QString build) { return installer::UpdateFiles::verifyApp(app, bundleID, build); };
    if (!s.verifyDownload)
        s.verifyDownload = [](QString package, QString folder, installer::MacUpdateRelease release, QString bundleID) {
            // Returns the package digest and the build found in the extracted app; the test stop
            // point comes after both.
            QString sha = installer::UpdateFiles::verifyPackage(package, release);
            QString build = installer::UpdateFiles::extract(package, folder, release, bundleID);
            testhooks::stopPoint("verifying");
            return std::pair{sha, build};
        };
    if (!s.availableSpace)
        s.availableSpace = [](QString path) { return update::availableSpace(path); };
    if (!s.prepareInstallation)
        s.prepareInstallation = [](MacUpdateTransaction transaction, QString state) { prepareUpdateReplacement(transaction, state); };
    if (!s.launchInstaller)
        s.launchInstaller = [](QString bundle, QString state, Cancellation token) {
            InstallerLaunch launch;
            // The installer has committed and waits for this process to end: no window is asked
            // (a draft in one goes, as on any relaunch), since one that refuses would hold the update.
            launch.terminate = [] { QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); }); };
            return launchUpdateInstaller(InstallerLaunch::executable(bundle), state, launch, token);
        };
    if (!s.installationProblem)
        s.installationProblem = [] { return lifecycle::currentInstallationProblem(); };
    // Hooks built for the lifecycle model; they are used only where Setup left a Gateway hook
    // empty.
    auto fallback = lifecycleGateway(s.lifecycle);
    auto &g = s.gateway;
    if (!g.desiredRunning)
        g.desiredRunning = fallback.desiredRunning ? fallback.desiredRunning : [] { return false; };
    if (!g.ensureRunning)
        g.ensureRunning = fallback.ensureRunning ? fallback.ensureRunning : [] { return completed(false); };
    if (!g.connectedRuntime)
        g.connectedRuntime = fallback.connectedRuntime ? fallback.connectedRuntime
                                                       : []() -> std::optional<pylora::gateway::GatewayRuntimeIdentity> { return std::nullopt; };
    if (!g.startupPhase)
        g.startupPhase = fallback.startupPhase ? fallback.startupPhase : [] { return QString(); };
    if (!g.startMonitoring)
        g.startMonitoring = fallback.startMonitoring ? fallback.startMonitoring : [] {};
    if (!g.stopForUpdate && fallback.stopForUpdate)
        g.stopForUpdate = fallback.stopForUpdate;
    if (!g.recoverInstallation && fallback.recoverInstallation)
        g.recoverInstallation = fallback.recoverInstallation;
    // With no Gateway, an update stop always fails. The co_return makes the lambda a coroutine, so
    // the error reaches whoever awaits the task.
    if (!g.stopForUpdate)
        g.stopForUpdate = [](MacUpdateTransaction, MacUpdateModel *) -> QCoro::Task<MacUpdateTransaction> {
            throw MacUpdateError(QStringLiteral("Gateway 状态尚未确认，请恢复服务后重试。"));
            co_return {};
        };
    // Recovery likewise refuses when no Gateway is available to confirm the maintenance state.
    if (!g.recoverInstallation)
        g.recoverInstallation = []() -> QCoro::Task<std::optional<QString>> {
            throw MacUpdateError(QStringLiteral("Gateway 维护状态无法确认，已暂停恢复。"));
            co_return std::nullopt;
        };
}

MacUpdateModel::~MacUpdateModel()
{
    // Both tasks are cancelled; scheduledWake also checks its QPointer, so a wake that still
    // completes does nothing.
    m_scheduledTask.cancel();
    m_work.cancel();
}

QString MacUpdateModel::statusTitle(Phase phase, const std::optional<QString> &releaseVersion)
{
    // Maps each phase to its title; only the available phase uses the release version.
    switch (phase) {
    case Phase::idle: return QStringLiteral("检查 Pylora 的新版本");
    case Phase::checking: return QStringLiteral("正在检查更新");
    case Phase::latest: return QStringLiteral("当前已是最新版本");
    case Phase::checkFailed: return QStringLiteral("暂时无法检查更新");
    case Phase::available:
        return releaseVersion ? QStringLiteral("Pylora ") + *releaseVersion + QStringLiteral(" 可用") : QStringLiteral("有可用更新");
    case Phase::downloading: return QStringLiteral("正在下载更新");
    case Phase::verifying: return QStringLiteral("正在校验更新包");
    case Phase::preparing: return QStringLiteral("正在准备安装");
    case Phase::ready: return QStringLiteral("更新已下载，等待安装");
    case Phase::installing: return QStringLiteral("正在安装，Pylora 即将重启");
    case Phase::recovering: return QStringLiteral("正在核对更新并恢复服务");
    case Phase::recoveryRequired: return QStringLiteral("更新需要处理");
    case Phase::completed: return QStringLiteral("更新结果已确认");
    case Phase::downloadFailed: return QStringLiteral("更新未完成");
    // waitingToRetry falls through to the title after the switch, as does any value not listed
    // above.
    case Phase::waitingToRetry: break;
    }
    return QStringLiteral("等待自动重试");
}

QString MacUpdateModel::statusTitle() const { return statusTitle(m_state.phase, releaseVersion()); }

std::optional<QString> MacUpdateModel::releaseVersion() const
{
    if (!m_state.release)
        return std::nullopt;
    return m_state.release->version;
}

// A check on its own does not count as activity. A release, a staged install, a recovery, a
// completed result or any other running work does. checkForUpdates uses this to navigate instead
// of starting a new check.
bool MacUpdateModel::hasUpdateActivity() const
{
    return m_state.release || m_state.canInstall || m_state.needsRecovery || m_state.phase == Phase::completed ||
           (m_state.isWorking && m_state.phase != Phase::checking);
}

bool MacUpdateModel::showsCheckMessage() const
{
    // True only while a check the user asked for is running or has just ended.
    return m_opensUpdateWhenFound &&
           (m_state.phase == Phase::checking || m_state.phase == Phase::latest || m_state.phase == Phase::checkFailed);
}

// An explicit feed URL in Setup overrides the network's built-in one.
QString MacUpdateModel::feedURL() const { return m_setup.feedURL.value_or(m_setup.network.builtInFeedURL); }

void MacUpdateModel::requestNavigation()
{
    // A fresh UUID each time, so repeated requests still change the property that QML watches.
    m_navigationRequest = QUuid::createUuid();
    emit navigationRequestChanged();
}

void MacUpdateModel::clearNavigationRequest()
{
    // No signal is emitted when there is no request to clear.
    if (m_navigationRequest.isNull())
        return;
    m_navigationRequest = QUuid();
    emit navigationRequestChanged();
}

// Starts from a default State. The schedule is read first and the transaction record second, so
// the record's phase, release and message override those taken from a pending download.
void MacUpdateModel::restore()
{
    State state;
    m_transactionUnreadable = false;

    // The schedule; a missing or undecodable one is the default (automatic updates off).
    MacUpdateSchedule schedule;
    if (m_setup.preferences) {
        if (const auto stored = m_setup.preferences->value(QLatin1String(MacUpdateSchedule::PreferenceKey))) {
            try {
                schedule = MacUpdateSchedule::decode(json::ObjectReader(*stored));
            } catch (const json::DecodingError &error) {
                qCWarning(lcUpdate).noquote() << "stored update schedule not decodable, using the default:" << error.description()
                                              << "at" << error.path();
            } catch (const std::exception &error) {
                qCWarning(lcUpdate).noquote() << "stored update schedule not decodable, using the default:" << error.what();
            }
        }
    }
    bool dropDownload = false;
    if (const auto &download = schedule.download) {
        // Stored attempt counts outside 0 to 3 are treated as corrupt and the pending download is
        // dropped.
        bool valid = download->attempts >= 0 && download->attempts <= 3;
        if (!valid)
            qCWarning(lcUpdate).noquote() << "dropping the pending download: attempts out of range:" << download->attempts;
        if (valid) {
            try {
                // A release that no longer validates against the running build is dropped as well.
                m_setup.validateRelease(download->release, currentBuild());
            } catch (const std::exception &error) {
                qCWarning(lcUpdate).noquote() << "dropping the pending download of" << download->release.version << "-" << error.what();
                valid = false;
            }
        }
        if (valid) {
            state.release = download->release;
            // Automatic retry waits only while an attempt remains. For example, attempts 3 gives
            // available, and so does a paused or disabled schedule.
            const bool waiting = download->attempts <= 2 && !download->paused && schedule.enabled;
            state.phase = waiting ? Phase::waitingToRetry : Phase::available;
            state.message = waiting ? QStringLiteral("下载将按计划自动重试，也可以立即手动更新。")
                                    : QStringLiteral("发现 Pylora ") + download->release.version + QStringLiteral("，可以手动下载更新。");
        } else {
            schedule.download.reset();
            dropDownload = true;
        }
    }
    // Only a dropped download is written back; otherwise the schedule as read replaces the one in
    // memory.
    if (dropDownload)
        setSchedule(schedule);
    else
        setScheduleWithoutSaving(schedule);

    const QString folder = m_setup.directory;
    // A killed record write leaves its temporary file, a killed download or verification its
    // work folder, with no record to name either.
    if (mayManage())
        MacUpdateTransaction::removeAbandonedFiles(folder);
    struct stat status {};
    const QString record = folder + QLatin1Char('/') + QLatin1String(MacUpdateTransaction::fileName);
    // Only a missing record means there is no transaction. Any other lstat failure goes on to
    // read, which reports it.
    if (::lstat(QFile::encodeName(record).constData(), &status) != 0 && errno == ENOENT) {
        setState(state);
        return;
    }
    try {
        const auto transaction = MacUpdateTransaction::read(folder);
        state.automaticRecovery = transaction.automatic.value_or(false);
        const auto [ownPath, ownID] = ownIdentity();
        // An unknown own path or bundle ID also counts as foreign, because the record cannot be
        // matched to this copy.
        const bool foreign = ownPath.isEmpty() || ownID.isEmpty() ||
                             MacUpdateTransaction::resolvedPath(transaction.destinationPath()) != ownPath || transaction.bundleID != ownID;
        if (foreign) {
            state.needsRecovery = true;
            state.phase = Phase::recoveryRequired;
            state.message = QStringLiteral("更新记录属于另一个 App 副本，请从原安装位置打开。");
        } else if (transaction.phase == MacUpdateTransaction::Phase::Recovered) {
            state.needsRecovery = true;
            state.phase = Phase::recovering;
            if (transaction.detail)
                state.message = *transaction.detail;
        } else if (transaction.phase == MacUpdateTransaction::Phase::Ready && transaction.sourceBuild == currentBuild()) {
            m_staged = transaction;
            state.release = transaction.release;
            state.canInstall = true;
            state.phase = Phase::ready;
            state.message = QStringLiteral("更新包已准备好。点击“安装并重启”后会重新校验并检查任务状态。");
        } else {
            state.needsRecovery = true;
            state.phase = Phase::recovering;
            state.message = QStringLiteral("正在核对上次更新结果。");
        }
    } catch (const Error &error) {
        qCWarning(lcUpdate).noquote() << "update transaction unreadable:" << error.description();
        // Blocks automatic recovery in start() and enables setAsideUnreadableTransaction.
        m_transactionUnreadable = true;
        state.needsRecovery = true;
        state.phase = Phase::recoveryRequired;
        state.message = error.description();
    }
    setState(state);
}

std::pair<QString, QString> MacUpdateModel::ownIdentity() const
{
    // An empty bundle path gives an empty identity, which restore() treats as foreign.
    const QString path = m_setup.bundlePath.isEmpty() ? QString() : MacUpdateTransaction::resolvedPath(m_setup.bundlePath);
    return {path, m_setup.bundleIdentifier.value_or(QString())};
}

void MacUpdateModel::saveSchedule()
{
    // Without preferences, or while this copy may not manage updates, only the in-memory schedule
    // changes.
    if (!m_setup.preferences || !mayManage())
        return;
    m_setup.preferences->setValue(QLatin1String(MacUpdateSchedule::PreferenceKey), m_schedule.toJson());
}

void MacUpdateModel::setSchedule(MacUpdateSchedule schedule)
{
    m_schedule = std::move(schedule);
    saveSchedule();
}

void MacUpdateModel::setState(const State &state)
{
    m_state = state;
    emit stateChanged();
}

// Work and its end.

void MacUpdateModel::startWork(std::function<QCoro::Task<>(Cancellation)> body)
{
    // Replaces any previous handle; callers check isWorking before starting.
    m_work = TaskHandle<>::start(std::move(body));
}

QCoro::Task<> MacUpdateModel::waitForWork() const
{
    // Copied so that a later startWork replacing m_work does not change what is awaited here.
    // Failures are swallowed because only the end matters.
    auto work = m_work;
    try {
        co_await work.wait();
    } catch (...) {
    }
}

void MacUpdateModel::cancelWork() { m_work.cancel(); }

void MacUpdateModel::finishWork()
{
    // Flags are cleared before startDueAutomaticDownload is called, since it refuses to start
    // while isWorking is set.
    m_installationCommitted = false;
    m_work.reset();
    change([](State &s) {
        s.isWorking = false;
        s.canCancel = false;
        s.isAutomaticUpdate = false;
    });
    if (!startDueAutomaticDownload(currentDate()))
        scheduleNextAction();
}

// Scheduling.

void MacUpdateModel::start()
{
    m_started = true;
    m_suspended = false;
    // Recovery takes the place of the schedule; the page is opened only for a recovery the user
    // must see.
    if (m_state.needsRecovery) {
        if (!m_state.automaticRecovery)
            requestNavigation();
        // An unreadable record waits for the user: recovery cannot read it either.
        if (!m_transactionUnreadable)
            continueRecovery();
        return;
    }
    resumeSchedule();
}

QCoro::Task<> MacUpdateModel::stop()
{
    m_started = false;
    m_suspended = true;
    m_scheduledTask.cancel();
    m_scheduledTask.reset();
    // Makes checkAutomaticInstallAllowed refuse any automatic install that is still running.
    m_automaticInstallDeferred = true;
    // Preparing work and a committed installation are not cancelled, but they are still waited
    // for.
    if (m_state.phase != Phase::preparing && !m_installationCommitted)
        cancelWork();
    co_await waitForWork();
}

void MacUpdateModel::resumeSchedule(std::optional<QDateTime> date)
{
    const QDateTime now = date.value_or(currentDate());
    // An automatic install being prepared while the app is active is deferred, not interrupted.
    if (m_state.isAutomaticUpdate && m_state.phase == Phase::preparing && !m_installationCommitted && m_setup.isApplicationActive())
        m_automaticInstallDeferred = true;
    if (m_suspended || !mayManage() || m_state.isWorking || m_staged || m_state.needsRecovery ||
        (m_state.phase == Phase::completed && !m_state.automaticRecovery))
        return;
    if (startDueAutomaticDownload(now))
        return;
    // A missing or past check time runs the check now; otherwise the next wake is timed.
    if (!m_schedule.nextCheck || *m_schedule.nextCheck <= now)
        checkForUpdates(false, now);
    else
        scheduleNextAction();
}

void MacUpdateModel::scheduleNextAction()
{
    m_scheduledTask.cancel();
    m_scheduledTask.reset();
    if (!m_started || !mayManage() || m_state.isWorking || m_staged || m_state.needsRecovery ||
        (m_state.phase == Phase::completed && !m_state.automaticRecovery))
        return;
    const QDateTime now = currentDate();
    // Due is the earlier of the next check and a live download attempt, and either one missing
    // counts as now. For example, a check in 6 h and an attempt in 900 s give a delay of 900.0 s;
    // a past time gives 0.
    QDateTime due = m_schedule.nextCheck.value_or(now);
    if (m_schedule.enabled && m_schedule.download && !m_schedule.download->paused && m_schedule.download->attempts <= 2)
        due = std::min(due, m_schedule.download->nextAttempt.value_or(now));
    const double delay = std::max<qint64>(0, now.msecsTo(due)) / 1000.0;
    QPointer<MacUpdateModel> self(this);
    auto wait = m_setup.waitForScheduledAction;
    m_scheduledTask = TaskHandle<>::start([self, wait, delay](Cancellation token) { return scheduledWake(self, wait, delay, token); });
}

// Returns true only when it actually starts a download.
bool MacUpdateModel::startDueAutomaticDownload(const QDateTime &now)
{
    if (m_suspended || !mayManage() || !m_schedule.enabled || m_state.isWorking || m_staged || m_state.needsRecovery ||
        m_state.phase == Phase::completed || !m_state.release)
        return false;
    // A record for another build is replaced with a fresh one for the current release, with zero
    // attempts, no time and not paused.
    if (!m_schedule.download || m_schedule.download->release.build != m_state.release->build) {
        m_schedule.download = MacUpdateSchedule::Download{*m_state.release, 0, std::nullopt, false};
        saveSchedule();
    }
    auto &record = *m_schedule.download;
    // At most three automatic attempts. Attempt 1 sets the next one to now + 900 s, and attempts 2
    // and 3 set it to now + 3 600 s. At 3 attempts the check above refuses.
    if (record.paused || record.attempts > 2 || (record.nextAttempt && *record.nextAttempt > now))
        return false;
    const bool first = record.attempts == 0;
    record.attempts += 1;
    // The attempt count is saved before nextAttempt, so the stored record already counts this
    // attempt when the next step runs.
    saveSchedule();
    record.nextAttempt = now.addSecs(first ? FirstRetry : LaterRetry);
    saveSchedule();
    download(true);
    return true;
}

void MacUpdateModel::pauseAutomaticDownload()
{
    if (!m_state.release)
        return;
    if (!m_schedule.download || m_schedule.download->release.build != m_state.release->build) {
        m_schedule.download = MacUpdateSchedule::Download{*m_state.release, 0, std::nullopt, false};
        saveSchedule();
    }
    // A paused record is skipped by startDueAutomaticDownload and scheduleNextAction until a new
    // release replaces it.
    m_schedule.download->paused = true;
    saveSchedule();
    m_schedule.download->nextAttempt.reset();
    saveSchedule();
}

// User actions.

void MacUpdateModel::checkForUpdates(bool userInitiated, const QDateTime &now)
{
    if (!mayManage())
        return;
    if (m_state.isWorking) {
        // A user click during a background check makes its result shown and cancellable instead of
        // starting another check.
        if (m_state.phase == Phase::checking && userInitiated) {
            m_opensUpdateWhenFound = true;
            change([](State &s) { s.canCancel = true; });
        }
        return;
    }
    if (m_staged || m_state.needsRecovery || (m_state.phase == Phase::completed && !m_state.automaticRecovery)) {
        if (userInitiated)
            requestNavigation();
        return;
    }
    if (userInitiated && hasUpdateActivity()) {
        requestNavigation();
        return;
    }
    const Phase previousPhase = m_state.phase;
    const QString previousMessage = m_state.message;
    // The next check is set before the work starts, so a failed check also waits the full
    // interval.
    m_schedule.nextCheck = now.addSecs(CheckInterval);
    saveSchedule();
    m_scheduledTask.cancel();
    m_scheduledTask.reset();
    m_opensUpdateWhenFound = userInitiated;
    change([userInitiated](State &s) {
        s.checkNeedsAttention = false;
        s.isWorking = true;
        s.canCancel = userInitiated;
        s.phase = Phase::checking;
        s.message = QStringLiteral("正在检查更新…");
    });
    startWork([this, now, previousPhase, previousMessage](Cancellation token) { return runCheck(now, previousPhase, previousMessage, token); });
}

void MacUpdateModel::download(bool automatic)
{
    if (!mayManage() || m_state.isWorking || m_state.needsRecovery || m_staged || !m_state.release)
        return;
    m_scheduledTask.cancel();
    m_scheduledTask.reset();
    // A manual download pauses automatic attempts for this release.
    if (!automatic)
        pauseAutomaticDownload();
    // Clearing the deferral lets a new automatic run install again.
    m_automaticInstallDeferred = false;
    change([automatic](State &s) {
        s.isAutomaticUpdate = automatic;
        s.downloadNeedsAttention = false;
        s.isWorking = true;
        s.canCancel = true;
        s.phase = Phase::downloading;
    });
    const auto release = *m_state.release;
    startWork([this, release, automatic](Cancellation token) { return runDownload(release, automatic, token); });
}

bool MacUpdateModel::install()
{
    // Returns false only when this copy may not manage updates; a request that is ignored still
    // returns true.
    if (!mayManage())
        return false;
    if (m_state.isWorking || !m_state.canInstall || m_state.needsRecovery)
        return true;
    change([](State &s) {
        s.isAutomaticUpdate = false;
        s.downloadNeedsAttention = false;
        s.isWorking = true;
    });
    startWork([this](Cancellation token) { return runManualInstall(token); });
    return true;
}

void MacUpdateModel::cancel()
{
    if (!m_state.canCancel)
        return;
    // Pausing first keeps finishWork from restarting the same automatic download at once.
    if (m_state.isAutomaticUpdate)
        pauseAutomaticDownload();
    cancelWork();
}

void MacUpdateModel::setAutomaticUpdatesEnabled(bool enabled)
{
    if (!mayManage() || m_schedule.enabled == enabled)
        return;
    m_schedule.enabled = enabled;
    saveSchedule();
    if (!enabled) {
        // Disabling during an uncommitted automatic update defers its install and cancels it when
        // it can still be cancelled.
        if (m_state.isAutomaticUpdate && !m_installationCommitted) {
            m_automaticInstallDeferred = true;
            pauseAutomaticDownload();
            if (m_state.canCancel)
                cancelWork();
        }
        if (m_state.phase == Phase::waitingToRetry)
            change([](State &s) {
                s.phase = Phase::available;
                s.message = QStringLiteral("自动更新已关闭，可以手动下载更新。");
            });
    } else if (!m_state.isWorking && !m_staged && !m_state.needsRecovery) {
        if (!startDueAutomaticDownload(currentDate()))
            resumeSchedule();
    }
    scheduleNextAction();
    // Emitted even when State itself is unchanged, because only the schedule changed.
    emit stateChanged();
}

void MacUpdateModel::continueRecovery()
{
    if (m_state.isWorking)
        return;
    change([](State &s) {
        s.isWorking = true;
        s.phase = Phase::recovering;
        s.message = QStringLiteral("正在核对更新并恢复服务…");
    });
    startWork([this](Cancellation token) { return runRecovery(token); });
}

void MacUpdateModel::removeStagedFiles(const MacUpdateTransaction &transaction) const
{
    // Re-read so that files are removed only while the on-disk record is still Ready.
    const auto record = MacUpdateTransaction::read(m_setup.directory);
    if (record.phase != MacUpdateTransaction::Phase::Ready)
        throw MacUpdateError(QStringLiteral("安装状态已变化，请重新打开应用更新页面。"));
    transaction.removeArtifacts(m_setup.directory);
    installer::UpdateFiles::removeTree(transaction.replacement() + QStringLiteral(".partial"));
    const QString path = m_setup.directory + QLatin1Char('/') + QLatin1String(MacUpdateTransaction::fileName);
    // The record is unlinked after the artifacts, so if removal fails partway the record still
    // names what is left.
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw PosixError(errno);
    installer::UpdateFiles::syncDirectory(m_setup.directory);
}

void MacUpdateModel::removeDownloadedPackage()
{
    if (m_state.isWorking || !m_staged || m_staged->phase != MacUpdateTransaction::Phase::Ready)
        return;
    try {
        // Removal happens under the install lock. On failure the staged transaction is kept and
        // its error is shown.
        installer::UpdateInstallLock lock(m_setup.directory);
        removeStagedFiles(*m_staged);
    } catch (const Error &error) {
        qCWarning(lcUpdate).noquote() << "downloaded package not removed:" << error.description();
        change([&error](State &s) { s.message = error.description(); });
        return;
    }
    m_staged.reset();
    pauseAutomaticDownload();
    change([](State &s) {
        s.canInstall = false;
        s.phase = Phase::available;
        s.message = QStringLiteral("已移除更新包，需要时可重新下载。");
    });
    scheduleNextAction();
}

void MacUpdateModel::acknowledgeCompletedUpdate()
{
    if (m_state.phase != Phase::completed || m_state.isWorking || m_state.needsRecovery)
        return;
    change([](State &s) {
        s.phase = Phase::idle;
        s.message = QStringLiteral("检查 Pylora 的新版本。");
        // The results of the acknowledged update are cleared along with the phase.
        s.gatewayResult.reset();
        s.codexResult.reset();
    });
    scheduleNextAction();
}

void MacUpdateModel::cancelAutomaticRetry()
{
    if (m_state.phase != Phase::waitingToRetry)
        return;
    // Same pause as a manual download, so the schedule will not retry this release.
    pauseAutomaticDownload();
    change([](State &s) {
        s.phase = Phase::available;
        s.message = QStringLiteral("已暂停此版本的自动更新，可以手动下载更新。");
    });
    scheduleNextAction();
}

void MacUpdateModel::checkAutomaticInstallAllowed() const
{
    if (!mayManage())
        throw CancelledError();
    if (!m_state.isAutomaticUpdate)
        return;
    // An automatic install continues only while the schedule is enabled, the app is inactive and
    // nothing has deferred it; manual installs always pass.
    if (m_schedule.enabled && !m_setup.isApplicationActive() && !m_automaticInstallDeferred)
        return;
    throw MacUpdateError(QStringLiteral("自动安装已暂停，更新包已保留。请点击“安装并重启”继续。"), false);
}

void MacUpdateModel::setAsideUnreadableTransaction()
{
    if (!canSetAsideTransaction())
        return;
    const QString folder = m_setup.directory;
    const QString record = folder + QLatin1Char('/') + QLatin1String(MacUpdateTransaction::fileName);
    // The aside name adds a UTC timestamp to the record's name, so each set-aside keeps its own
    // file.
    const QString aside = record + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    try {
        installer::UpdateInstallLock installLock(folder);
        auto operationLock = lifecycle::acquireGatewayOperationLock(folder);
        // Looked at again under the locks: only a record that still cannot be read goes aside.
        try {
            // A record that now reads, or that is gone (ENOENT), is no longer unreadable; any
            // other error keeps the flag set.
            MacUpdateTransaction::read(folder);
            m_transactionUnreadable = false;
        } catch (const PosixError &error) {
            if (error.code() == ENOENT)
                m_transactionUnreadable = false;
        } catch (const Error &) {
        }
        if (m_transactionUnreadable) {
            if (::rename(QFile::encodeName(record).constData(), QFile::encodeName(aside).constData()) != 0)
                throw PosixError(errno);
            installer::UpdateFiles::syncDirectory(folder);
        }
    } catch (const Error &error) {
        qCWarning(lcUpdate).noquote() << "unreadable update record not moved aside:" << error.description();
        change([&error](State &s) { s.message = error.description(); });
        return;
    }
    if (!m_transactionUnreadable) {
        // Someone else changed it meanwhile: start over from what is there now.
        restore();
        if (m_started && m_state.needsRecovery)
            continueRecovery();
        return;
    }
    qCInfo(lcUpdate).noquote() << "unreadable update record moved aside to" << aside;
    m_transactionUnreadable = false;
    // The Gateway's own hold is only ever claimed for the update that made it, and that update's
    // record is what could not be read: a hold still in force stays, and the user is told so.
    const bool stillHeld = isUpdateMaintenanceActive(folder);
    if (stillHeld)
        qCWarning(lcUpdate).noquote() << "the Gateway's update maintenance still holds after the record was moved aside";
    change([&aside, stillHeld](State &s) {
        s.needsRecovery = false;
        s.phase = Phase::idle;
        s.message = QStringLiteral("无法读取的更新记录已移到 ") + QFileInfo(aside).fileName() +
                    (stillHeld ? QStringLiteral("，但更新维护保护仍在生效（update-maintenance.json），后台服务暂时不能重新启动。")
                               : QStringLiteral("，更新保护已解除，后台服务可以重新启动。"));
    });
    // The update hold no longer blocks the Gateway, so its monitoring starts again.
    m_setup.gateway.startMonitoring();
    scheduleNextAction();
}

} // namespace pylora::update
