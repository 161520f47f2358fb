/*
 * Keeps the app's view of the Gateway login service: its registered state, whether the user wants
 * it running, the configuration it runs with and whether it answers. Setup supplies replaceable
 * hooks such as the probe, clock, sleep, path monitor and preferences; the constructor fills any
 * left empty with system ones and derives the first state. After startMonitoring, a cancellable
 * task polls the service and probes the Gateway's port, updating a startup phase and error message
 * and calling ensureRunning after repeated failures once the grace period ends. Recovery history
 * in preferences is dropped whenever the bundled build or gateway.json's modification time
 * changes. Each setter emits its signal only on a real change.
 */
#include "GatewayLifecycleModel.h"

#include "GatewayLifecycleKeys.h"
#include "common/Failure.h"
#include "common/Preferences.h"
#include "platform/GatewayServiceManaging.h"
#include "platform/NetworkPathMonitor.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <charconv>

#include <sys/stat.h>

namespace pylora::lifecycle {

using State = platform::GatewayServiceStatus;

using namespace std::chrono;
using namespace keys;

// The real update-maintenance requests, app verification and snapshot (GatewayLifecycleUpdate.cpp).
void fillUpdateDefaults(GatewayLifecycleModel::Setup &setup);

GatewayLifecycleModel::GatewayLifecycleModel(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    auto &s = m_setup;
    // Each hook is replaced only when left empty, so a Setup that supplies its own keeps it.
    if (!s.probe)
        s.probe = [](int port, milliseconds timeout) { return probeRunningGateway(port, timeout); };
    if (!s.prepare) {
        // Captures copies of the store and bundle path rather than the model, so the hook does not
        // depend on the model's lifetime.
        s.prepare = [store = s.configurationStore, bundle = s.bundlePath](std::optional<GatewayNetworkSettings> settings, Cancellation token) {
            return store.prepare(std::move(settings), CodexDiscovery::currentEnvironment(bundle), std::move(token));
        };
    }
    if (!s.preflight)
        s.preflight = [bundle = s.bundlePath, acceptance = s.configurationStore.isAcceptance()] { verifyBundledResources(bundle, acceptance); };
    if (!s.makePathMonitor)
        s.makePathMonitor = [] { return std::make_unique<platform::SystemNetworkPathMonitor>(); };
    if (!s.now)
        s.now = [] { return BootClock::now(); };
    if (!s.secondsSince1970)
        s.secondsSince1970 = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    if (!s.sleep)
        s.sleep = [](milliseconds span, Cancellation token) { return sleepFor(span, std::move(token)); };
    fillUpdateDefaults(s);

    // The grace deadline starts at the current time, so no grace period applies until
    // restartGracePeriod sets one.
    m_graceDeadline = now();
    m_state = serviceState();
    m_lastObservedStatus = serviceStatusNumber();
    reloadConfiguration();

    const QString configuration = s.configurationStore.filePath(QStringLiteral("gateway.json"));
    const auto stored = s.preferences ? s.preferences->boolValue(DesiredRunning) : std::nullopt;
    // With no stored wish, the Gateway is wanted unless the service is unregistered while
    // gateway.json exists: registered gives true, unregistered with no file gives true,
    // unregistered with the file gives false.
    m_desiredRunning = stored ? *stored : (m_state != State::NotRegistered || !QFile::exists(configuration));

    const bool maintenance = s.isUpdateMaintenanceActive && s.isUpdateMaintenanceActive();
    // Preferences are only written when the model may manage the service and no update maintenance
    // is running.
    if (canManage() && !maintenance && s.preferences) {
        // Only a missing value is filled in; a value of another type is left for the user.
        if (!s.preferences->contains(DesiredRunning))
            s.preferences->setValue(DesiredRunning, m_desiredRunning);
        resetRecoveryIfInputsChanged();
    }
    if (recoveryPaused()) {
        m_startupPhase = StartupPhase::recoveryPaused;
        m_startupPhaseText = startupPhaseText(m_startupPhase);
        m_errorMessage = s.preferences->stringValue(StartupFailure);
    }
    // Applied after the recovery-paused branch, so maintenance overrides both the phase and the
    // message it set.
    if (maintenance) {
        m_startupPhase = StartupPhase::maintenancePending;
        m_startupPhaseText = startupPhaseText(m_startupPhase);
        m_errorMessage = QStringLiteral("已暂停后台服务自动恢复，需要先确认应用安装状态。");
    }
}

// The tasks hold the model through QPointer checks and end once it is gone.
GatewayLifecycleModel::~GatewayLifecycleModel()
{
    // Every task is cancelled before the path monitor's recovery is stopped.
    m_pollingTask.cancel();
    m_startupTask.cancel();
    m_operationTask.cancel();
    m_updateResumeTask.cancel();
    m_updateResume.cancel();
    stopRelayRecovery();
}

BootClock::time_point GatewayLifecycleModel::now() const { return m_setup.now(); }

QCoro::Task<> GatewayLifecycleModel::sleep(milliseconds span, Cancellation token) { return m_setup.sleep(span, std::move(token)); }

platform::GatewayServiceStatus GatewayLifecycleModel::serviceState() const
{
    if (!m_setup.service)
        return m_setup.serviceStatus;
    return m_setup.service->lastKnownStatus();
}

int GatewayLifecycleModel::serviceStatusNumber() const
{
    // The numeric form of the same status serviceState reads, stored as the last observed value
    // for comparing across polls.
    return m_setup.service ? int(m_setup.service->lastKnownStatus()) : int(m_setup.serviceStatus);
}

bool GatewayLifecycleModel::managementGateHolds() const
{
    // Management needs all three: not suspended, allowed to manage, and no update maintenance
    // reported by its hook.
    return !m_managementSuspended && canManage() && !(m_setup.isUpdateMaintenanceActive && m_setup.isUpdateMaintenanceActive());
}

GatewayStartupLog GatewayLifecycleModel::startupLog() const
{
    return GatewayStartupLog{m_setup.configurationStore.directoryPath() + QStringLiteral("/Logs")};
}

bool GatewayLifecycleModel::recoveryPaused() const
{
    return m_setup.preferences && m_setup.preferences->boolValue(RecoveryPaused).value_or(false);
}

void GatewayLifecycleModel::forgetRecoveryHistory()
{
    if (!m_setup.preferences)
        return;
    m_setup.preferences->remove(RecoveryAttempts);
    m_setup.preferences->remove(RecoveryPaused);
}

void GatewayLifecycleModel::restartGracePeriod()
{
    // The policy's grace period is fractional seconds, so 30.5 puts the deadline 30.5 s from now;
    // the failure count starts over with it.
    m_graceDeadline = now() + duration_cast<BootClock::duration>(duration<double>(m_setup.policy.gracePeriod));
    m_consecutiveFailures = 0;
}

void GatewayLifecycleModel::reloadConfiguration()
{
    const auto settings = m_setup.configurationStore.loadNetworkSettings();
    // Compared first so the signal fires only when the settings differ.
    if (settings != m_networkSettings) {
        m_networkSettings = settings;
        emit networkSettingsChanged();
    }
    // An unusable file gives no Codex version and no relay, as a missing one does; the store
    // has logged why when it read the name and port.
    std::optional<QString> codexVersion;
    std::optional<GatewayRelaySettings> relay;
    // Any exception here leaves both values empty, exactly as a missing file does.
    try {
        if (const auto configuration = m_setup.configurationStore.loadConfiguration()) {
            codexVersion = configuration->codexVersion;
            relay = configuration->relay;
        }
    } catch (const std::exception &) {
    }
    if (codexVersion != m_codexVersion) {
        m_codexVersion = codexVersion;
        emit codexVersionChanged();
    }
    if (relay != m_relaySettings) {
        m_relaySettings = relay;
        emit relaySettingsChanged();
    }
    // An unusable API file gives the defaults; its error is not shown here, only logged.
    CodexAPISettings codexAPI;
    GenerationAPISettings generationAPI;
    try {
        if (const auto stored = m_setup.configurationStore.loadStoredCodexAPIConfiguration())
            codexAPI = stored->settings();
    } catch (const std::exception &error) {
        qCWarning(lcLifecycle).noquote() << "codex-api.json is unusable; the defaults apply:" << readFailureCause(error);
    }
    try {
        if (const auto stored = m_setup.configurationStore.loadStoredGenerationAPIConfiguration())
            generationAPI.enabled = stored->enabled;
    } catch (const std::exception &error) {
        qCWarning(lcLifecycle).noquote() << "generation-api.json is unusable; the defaults apply:" << readFailureCause(error);
    }
    publishCodexAPISettings(codexAPI);
    publishGenerationAPISettings(generationAPI);
}

void GatewayLifecycleModel::refresh()
{
    if (!managementGateHolds())
        return;
    // Reloaded before the state so a change made elsewhere to the stored wish is picked up on
    // every refresh.
    reloadDesiredRunning();
    // Without a service there is nothing to re-read; the start value stands.
    if (m_setup.service)
        setState(serviceState());
    reloadConfiguration();
}

void GatewayLifecycleModel::reloadDesiredRunning()
{
    if (!m_setup.preferences)
        return;
    if (const auto stored = m_setup.preferences->boolValue(DesiredRunning))
        setDesiredRunning(*stored);
}

void GatewayLifecycleModel::startMonitoring()
{
    // A copy without a login service (run outside a bundle) has nothing to watch.
    if (!m_setup.service)
        return;
    // An update that ended half-way holds the Gateway down: resume it first, then watch.
    if (!managementGateHolds()) {
        resumeLeftOverUpdate();
        return;
    }
    if (m_pollingTask.isValid())
        return;
    // The previous path state starts unset and counts as satisfied, so a first report of either
    // value schedules nothing; only a change from unsatisfied to satisfied does.
    m_pathMonitor = m_setup.makePathMonitor();
    if (m_pathMonitor) {
        connect(m_pathMonitor.get(), &platform::NetworkPathMonitor::pathChanged, this, [this](bool satisfied) {
            // Only a path that becomes usable again is worth a reconnect.
            const bool wasSatisfied = m_previousPathSatisfied.value_or(true);
            m_previousPathSatisfied = satisfied;
            if (satisfied && !wasSatisfied)
                scheduleRelayRecovery(RelayRecoveryReason::networkChanged);
        });
        m_pathMonitor->start();
    }
    // Reached once per model: a valid polling task makes later calls return above.
    m_pollingTask = TaskHandle<>::start([this](Cancellation token) { return monitor(std::move(token)); });
}

QCoro::Task<> GatewayLifecycleModel::monitor(Cancellation token)
{
    QPointer self(this);
    // One ensureRunning pass runs before the first sleep, so the first check does not wait a whole
    // poll interval.
    co_await ensureRunning(false, false);
    while (self && !token.isCancelled()) {
        try {
            // A cancelled sleep throws; catching it lets the loop fall through to the poll and
            // then end on the token check.
            co_await self->sleep(self->m_setup.pollInterval, token);
        } catch (const CancelledError &) {
        }
        if (!self)
            co_return;
        // A cancellation during the sleep still lets this last poll run.
        co_await pollServiceStatus();
    }
}

QCoro::Task<> GatewayLifecycleModel::pollServiceStatus()
{
    QPointer self(this);
    // No poll while an operation or stop is in progress, since its own steps decide the phase.
    if (!m_setup.service || !managementGateHolds() || m_isWorking || m_stopping)
        co_return;
    // Captured before the await, because status() updates the service's last known status.
    const int previous = m_lastObservedStatus;
    co_await m_setup.service->status();
    // The model may be destroyed or the gate closed while status() ran; the QPointer tells which.
    if (!self || !managementGateHolds())
        co_return;
    refresh();
    m_lastObservedStatus = serviceStatusNumber();
    resetRecoveryIfInputsChanged();
    // A service that the user just approved gets a clean slate: no recovery history and a fresh
    // grace period.
    if (previous == int(State::RequiresApproval) && m_state == State::Enabled) {
        forgetRecoveryHistory();
        restartGracePeriod();
    }
    // Checked again because an operation may have started while status() was awaited.
    if (m_isWorking || m_stopping)
        co_return;
    if (!m_desiredRunning) {
        if (m_state == State::NotRegistered)
            setStartupPhase(StartupPhase::disabled);
        co_return;
    }
    if (m_state == State::RequiresApproval) {
        setStartupPhase(StartupPhase::awaitingApproval);
        co_return;
    }
    const int port = m_networkSettings.port;
    std::optional<GatewayRunningInstance> instance;
    std::exception_ptr failure;
    try {
        // The probe gets 3 s; any exception it throws is kept to be classified below.
        instance = co_await m_setup.probe(port, 3s);
    } catch (...) {
        failure = std::current_exception();
    }
    // Everything checked before the probe is checked again, and a port that changed meanwhile
    // makes the result belong to the old port, so it is dropped.
    if (!self || !managementGateHolds() || !m_desiredRunning || m_isWorking || m_stopping || m_networkSettings.port != port)
        co_return;
    if (!failure && instance) {
        recordVerifiedInstance(*instance, port);
        m_consecutiveFailures = 0;
        setStartupPhase(instance->health.appServer == QLatin1String("ready") ? StartupPhase::ready : StartupPhase::codexUnavailable);
        setErrorMessage(std::nullopt);
        co_return;
    }
    setReachable(false, std::nullopt);
    // A failure that is not a transient connection error marks the Gateway unverifiable and
    // forgets the verified instance without counting a failure.
    if (failure) {
        setErrorMessage(describeFailure(failure, lcLifecycle()));
        if (!isTransientConnectionError(failure)) {
            m_lastVerifiedManagedGateway.reset();
            setStartupPhase(StartupPhase::unverifiable);
            co_return;
        }
    }
    setStartupPhase(StartupPhase::unreachable);
    ++m_consecutiveFailures;
    // Example: the third consecutive failed poll after the grace deadline calls ensureRunning; the
    // count is not reset here, so each later failed poll calls it again until a success or a new
    // grace period resets it.
    if (m_consecutiveFailures >= 3 && now() >= m_graceDeadline)
        co_await ensureRunning(false, false);
}

void GatewayLifecycleModel::recordVerifiedInstance(const GatewayRunningInstance &instance, int port)
{
    // Remembered only for an enabled service whose runtime reports itself managed; anything else
    // clears it.
    if (m_state == State::Enabled && instance.runtime && instance.runtime->managed)
        m_lastVerifiedManagedGateway = VerifiedGateway{port, *instance.runtime};
    else
        m_lastVerifiedManagedGateway.reset();
    setReachable(true, instance.runtime);
}

void GatewayLifecycleModel::setReachable(bool reachable, std::optional<GatewayRuntimeIdentity> runtime)
{
    // Both fields change before either signal, so an observer finds them in step.
    const bool reachableChanged = m_gatewayReachable != reachable;
    const bool runtimeChanged = m_connectedRuntime != runtime;
    m_gatewayReachable = reachable;
    m_connectedRuntime = std::move(runtime);
    if (reachableChanged)
        emit gatewayReachableChanged();
    if (runtimeChanged)
        emit connectedRuntimeChanged();
    updateOtherBuild();
}

// Reports another build only for a reachable, enabled service whose runtime is managed or unknown
// and when the bundle's build identifier can be read; then a missing runtime, a missing build id
// or a different one all count.
bool GatewayLifecycleModel::isRunningOtherBuild() const
{
    if (!m_gatewayReachable || m_state != State::Enabled)
        return false;
    if (m_connectedRuntime && !m_connectedRuntime->managed)
        return false;
    const auto bundled = readBundledBuildIdentifier(m_setup.bundlePath);
    if (!bundled)
        return false;
    return !m_connectedRuntime || !m_connectedRuntime->buildId || *m_connectedRuntime->buildId != *bundled;
}

void GatewayLifecycleModel::updateOtherBuild()
{
    const bool other = isRunningOtherBuild();
    if (other == m_isRunningOtherBuild)
        return;
    m_isRunningOtherBuild = other;
    emit isRunningOtherBuildChanged();
}

void GatewayLifecycleModel::handleSystemWake()
{
    restartGracePeriod();
    scheduleRelayRecovery(RelayRecoveryReason::wake);
    resumeLeftOverUpdate();
}

// Returns "build|seconds": the bundled build identifier, or "unknown", and gateway.json's
// modification time as a fixed decimal, for example "unknown|0.0" when neither can be read, or
// "…|12.5" for 12.5 s.
QString GatewayLifecycleModel::recoveryInputs() const
{
    double modified = 0;
    struct stat info {};
    if (::stat(QFile::encodeName(m_setup.configurationStore.filePath(QStringLiteral("gateway.json"))).constData(), &info) == 0)
        modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, modified, std::chars_format::fixed).ptr;
    QString time = QString::fromLatin1(buffer, end - buffer);
    // to_chars writes a whole number with no point, so 0 becomes "0.0" and the text always has a
    // fractional part.
    if (!time.contains(QLatin1Char('.')))
        time += QStringLiteral(".0");
    return readBundledBuildIdentifier(m_setup.bundlePath).value_or(QStringLiteral("unknown")) + QLatin1Char('|') + time;
}

void GatewayLifecycleModel::resetRecoveryIfInputsChanged()
{
    auto *preferences = m_setup.preferences;
    if (!preferences)
        return;
    const QString inputs = recoveryInputs();
    const auto stored = preferences->stringValue(RecoveryInputs);
    if (stored == inputs)
        return;
    // A value written with an extra leading part keeps its history.
    if (!stored || !stored->endsWith(QLatin1Char('|') + inputs))
        forgetRecoveryHistory();
    preferences->setValue(RecoveryInputs, inputs);
}

QString GatewayLifecycleModel::startupPhaseText(StartupPhase phase)
{
    switch (phase) {
    case StartupPhase::checking: return QStringLiteral("正在检查");
    case StartupPhase::awaitingApproval: return QStringLiteral("等待系统批准");
    case StartupPhase::awaitingServiceStart: return QStringLiteral("等待系统启动 Gateway");
    case StartupPhase::ready: return QStringLiteral("已就绪");
    case StartupPhase::codexUnavailable: return QStringLiteral("Gateway 可达，Codex 不可用");
    case StartupPhase::recoveryPaused: return QStringLiteral("自动恢复已暂停");
    case StartupPhase::starting: return QStringLiteral("正在启动");
    case StartupPhase::recovering: return QStringLiteral("正在恢复");
    case StartupPhase::failed: return QStringLiteral("启动失败");
    case StartupPhase::disabling: return QStringLiteral("正在停用");
    case StartupPhase::disabled: return QStringLiteral("已停用");
    case StartupPhase::disableFailed: return QStringLiteral("停用失败");
    case StartupPhase::disableIncomplete: return QStringLiteral("停用尚未完成");
    case StartupPhase::unverifiable: return QStringLiteral("Gateway 无法验证");
    case StartupPhase::unreachable: return QStringLiteral("Gateway 暂时不可达");
    case StartupPhase::stoppingForUpdate: return QStringLiteral("正在为更新停止 Gateway");
    case StartupPhase::maintenancePending: return QStringLiteral("更新维护尚未结束");
    case StartupPhase::other: break;
    }
    return {};
}

void GatewayLifecycleModel::setStartupPhase(StartupPhase phase)
{
    // The "other" phase has no text of its own, so it is set through the text overload with an
    // empty string.
    if (phase == StartupPhase::other) {
        setStartupPhase(QString());
        return;
    }
    const QString text = startupPhaseText(phase);
    if (m_startupPhase == phase && m_startupPhaseText == text)
        return;
    m_startupPhase = phase;
    m_startupPhaseText = text;
    emit startupPhaseChanged();
}

void GatewayLifecycleModel::setStartupPhase(const QString &text)
{
    auto phase = StartupPhase::other;
    // Maps a text back to its phase by trying each value below other; the last match wins, and a
    // text that matches none is stored as other with the text kept.
    for (int value = 0; value < int(StartupPhase::other); ++value) {
        if (startupPhaseText(StartupPhase(value)) == text)
            phase = StartupPhase(value);
    }
    if (m_startupPhase == phase && m_startupPhaseText == text)
        return;
    m_startupPhase = phase;
    m_startupPhaseText = text;
    emit startupPhaseChanged();
}

void GatewayLifecycleModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void GatewayLifecycleModel::setDesiredRunning(bool desired)
{
    if (m_desiredRunning == desired)
        return;
    m_desiredRunning = desired;
    emit desiredRunningChanged();
}

void GatewayLifecycleModel::setState(platform::GatewayServiceStatus state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
    // A state change can change whether another build is running, which also requires the service
    // to be enabled.
    updateOtherBuild();
}

void GatewayLifecycleModel::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    emit isWorkingChanged();
}

void GatewayLifecycleModel::setStopping(bool stopping)
{
    if (m_stopping == stopping)
        return;
    m_stopping = stopping;
    emit stoppingChanged();
}

} // namespace pylora::lifecycle
