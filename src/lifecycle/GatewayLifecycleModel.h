#pragma once

#include "GatewaySettings.h"
#include "GatewayStartupSupport.h" // GatewayStartupPolicy
#include "ManagedGatewayConfigurationStore.h"
#include "common/Async.h"
#include "common/BootClock.h"
#include "RelayEnrollmentClient.h"
#include "gateway_client/GatewayDiagnostics.h" // GatewayRelayReconnectRequest
#include "gateway_client/UpdateMaintenance.h"
#include "installer/MacUpdateTransaction.h"
#include "platform/GatewayServiceStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pylora {
class Preferences;
}

namespace pylora::platform {
class GatewayServiceManaging;
class NetworkPathMonitor;
} // namespace pylora::platform

namespace pylora::lifecycle {

// What the stop for an app update asks of the update model that calls it.
class UpdateInstallation {
public:
    virtual ~UpdateInstallation() = default;
    // Throws when the install may not go on now (the task-cancellation error, or the update's
    // own refusal).
    virtual void ensureAutomaticInstallAllowed() = 0;
    virtual void setInstallationCommitted(bool committed) = 0;
};

// The login service and the Gateway it runs: registration, desired state, configuration,
// startup, readiness and recovery. The shell reads its published state and nudges it on wake
// and activation.
class GatewayLifecycleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(pylora::platform::GatewayServiceStatus state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString codexVersion READ codexVersion NOTIFY codexVersionChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY networkSettingsChanged)
    Q_PROPERTY(int port READ port NOTIFY networkSettingsChanged)
    Q_PROPERTY(QString startupPhase READ startupPhase NOTIFY startupPhaseChanged)
    Q_PROPERTY(bool startupChecking READ isStartupChecking NOTIFY startupPhaseChanged)
    Q_PROPERTY(StartupPhase startupPhaseKind READ startupPhaseKind NOTIFY startupPhaseChanged)
    Q_PROPERTY(bool desiredRunning READ desiredRunning NOTIFY desiredRunningChanged)
    Q_PROPERTY(bool gatewayReachable READ gatewayReachable NOTIFY gatewayReachableChanged)
    Q_PROPERTY(bool hasConnectedRuntime READ hasConnectedRuntime NOTIFY connectedRuntimeChanged)
    Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)
    Q_PROPERTY(bool isRunningOtherBuild READ isRunningOtherBuild NOTIFY isRunningOtherBuildChanged)
public:
    enum class RelayRecoveryReason { wake, networkChanged };

    // Where the Gateway's start or stop stands; `startupPhase` is its text. `other` is a text
    // set directly, as the renderers and the view tests do.
    enum class StartupPhase {
        checking,
        awaitingApproval,
        awaitingServiceStart,
        ready,
        codexUnavailable,
        recoveryPaused,
        starting,
        recovering,
        failed,
        disabling,
        disabled,
        disableFailed,
        disableIncomplete,
        unverifiable,
        unreachable,
        stoppingForUpdate,
        maintenancePending,
        other,
    };
    Q_ENUM(StartupPhase)
    // The text shown for a phase; empty for `other`.
    static QString startupPhaseText(StartupPhase phase);

    using Probe = std::function<QCoro::Task<std::optional<GatewayRunningInstance>>(int port, std::chrono::milliseconds timeout)>;
    using Prepare = std::function<QCoro::Task<ManagedGatewayConfiguration>(std::optional<GatewayNetworkSettings>, Cancellation)>;
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds, Cancellation)>;

    struct Setup {
        ManagedGatewayConfigurationStore configurationStore;
        Preferences *preferences = nullptr;
        QString bundlePath;
        GatewayStartupPolicy policy;
        std::function<bool()> canManage;
        std::function<bool()> isUpdateMaintenanceActive;
        // The start value of `state` when there is no service (a copy outside a bundle).
        platform::GatewayServiceStatus serviceStatus = platform::GatewayServiceStatus::NotRegistered;
        // The login service; without one the model only reads the files and starts nothing.
        std::shared_ptr<platform::GatewayServiceManaging> service;

        // Collaborators; an empty one gets the real thing.
        Probe probe;
        Prepare prepare;
        std::function<void()> preflight;
        std::function<std::unique_ptr<platform::NetworkPathMonitor>()> makePathMonitor;
        std::function<BootClock::time_point()> now;
        std::function<double()> secondsSince1970;
        Sleep sleep;

        std::chrono::milliseconds pollInterval{5000};
        std::chrono::milliseconds flagWaitStep{20};
        // Bounds on waits that have none of their own: a wait for a running operation to end
        // (disable, suspension), and each call of the service or the configuration preparation.
        std::chrono::milliseconds operationWaitLimit{120000};
        std::chrono::milliseconds serviceCallLimit{60000};
        std::chrono::milliseconds prepareLimit{60000};

        // Settings, relay enrollment and relay recovery; an empty closure gets the real thing.
        // (base URL, code, host id, host name) -> the relay's grant.
        std::function<QCoro::Task<RelayEnrollmentResult>(QUrl, QString, QString, QString)> enrollRelay;
        // (port, request, send gate): one reconnect request to the local Gateway.
        using ReconnectRelay = std::function<QCoro::Task<>(int, gateway::GatewayRelayReconnectRequest, std::function<QCoro::Task<bool>()>)>;
        ReconnectRelay reconnectRelay;

        // The stop for an app update and the resume after it; an empty closure gets the real thing.
        // (port, request): one update-maintenance request to the local Gateway.
        using UpdateMaintenance = std::function<QCoro::Task<gateway::UpdateMaintenanceStatus>(int, gateway::UpdateMaintenanceRequest)>;
        UpdateMaintenance updateMaintenance;
        // (port): the local Gateway's maintenance state.
        std::function<QCoro::Task<gateway::UpdateMaintenanceStatus>(int)> fetchUpdateMaintenance;
        // (bundle, bundle identifier, build) -> the bundle's Gateway build; throws as
        // UpdateFiles::verifyApp does.
        std::function<QString(QString, QString, QString)> verifyApp;
        // (bundle identifier, the prepared request with its lease, environment, limit): the
        // acceptance edition's snapshot of the maintenance window; returns at once elsewhere.
        using AcceptanceSnapshot = std::function<QCoro::Task<>(std::optional<QString>, gateway::UpdateMaintenanceRequest,
                                                               QProcessEnvironment, std::chrono::seconds)>;
        AcceptanceSnapshot runAcceptanceSnapshot;
        QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
        // How long the old Gateway's processes may take to end, and how often they are looked at.
        std::chrono::milliseconds stopProofLimit{20000};
        std::chrono::milliseconds stopProofStep{100};
    };

    explicit GatewayLifecycleModel(Setup setup, QObject *parent = nullptr);
    ~GatewayLifecycleModel() override;

    platform::GatewayServiceStatus state() const { return m_state; }
    bool isWorking() const { return m_isWorking; }
    // Empty when there is no failure to show.
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    const std::optional<QString> &errorText() const { return m_errorMessage; }
    QString codexVersion() const { return m_codexVersion.value_or(QString()); }
    const GatewayNetworkSettings &networkSettings() const { return m_networkSettings; }
    QString deviceName() const { return m_networkSettings.deviceName; }
    int port() const { return m_networkSettings.port; }
    const std::optional<GatewayRelaySettings> &relaySettings() const { return m_relaySettings; }
    const CodexAPISettings &codexAPISettings() const { return m_codexAPISettings; }
    const GenerationAPISettings &generationAPISettings() const { return m_generationAPISettings; }
    // Where the Gateway's configuration files live; the settings page reads the API keys here.
    const ManagedGatewayConfigurationStore &configurationStore() const { return m_setup.configurationStore; }
    QString startupPhase() const { return m_startupPhaseText; }
    StartupPhase startupPhaseKind() const { return m_startupPhase; }
    // The phase is the check that follows launch (or a restart), before any outcome is known.
    bool isStartupChecking() const { return m_startupPhase == StartupPhase::checking; }
    bool desiredRunning() const { return m_desiredRunning; }
    bool gatewayReachable() const { return m_gatewayReachable; }
    const std::optional<GatewayRuntimeIdentity> &connectedRuntime() const { return m_connectedRuntime; }
    bool hasConnectedRuntime() const { return m_connectedRuntime.has_value(); }
    bool stopping() const { return m_stopping; }
    // A Gateway answers that is not the build inside the app bundle.
    bool isRunningOtherBuild() const;

    bool managementSuspended() const { return m_managementSuspended; }
    const GatewayStartupPolicy &policy() const { return m_setup.policy; }
    BootClock::time_point graceDeadline() const { return m_graceDeadline; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    void setConsecutiveFailures(int count) { m_consecutiveFailures = count; }
    bool canManage() const { return m_setup.canManage && m_setup.canManage(); }
    // Not suspended, allowed to manage, and no update holds the Gateway.
    bool managementGateHolds() const;
    struct VerifiedGateway {
        int port = 0;
        GatewayRuntimeIdentity runtime;
    };
    const std::optional<VerifiedGateway> &lastVerifiedManagedGateway() const { return m_lastVerifiedManagedGateway; }
    GatewayStartupLog startupLog() const;

    // Re-reads the service state, the desired state and the configuration files (a new port
    // reaches the other models through the model holder). Never fails.
    void refresh();
    void reloadDesiredRunning();
    void startMonitoring();
    QCoro::Task<> pollServiceStatus();
    void recordVerifiedInstance(const GatewayRunningInstance &instance, int port);
    void handleSystemWake();
    void scheduleRelayRecovery(RelayRecoveryReason reason);
    void resetRecoveryIfInputsChanged();
    QString recoveryInputs() const;

    QCoro::Task<> enable();
    QCoro::Task<> disable();
    QCoro::Task<bool> restart();
    QCoro::Task<bool> ensureRunning(bool userInitiated, bool restart);
    // Runs `operation` alone: in the app through isWorking, across processes under the
    // operation lock (waited for up to the readiness time-out with `waitForLock`).
    QCoro::Task<bool> performOperation(bool waitForLock, std::function<QCoro::Task<>()> operation);
    QCoro::Task<> unregisterService(Cancellation token = {});
    QCoro::Task<> suspendManagement();

    QCoro::Task<std::optional<GatewayRunningInstance>> probeGateway(std::chrono::milliseconds timeout);
    QCoro::Task<bool> waitForReadiness(ManagedGatewayConfiguration configuration, std::optional<QString> previousInstanceId,
                                       std::optional<BootClock::time_point> deadline, Cancellation token);
    void checkRecoveryBudget();

    // Start values the model holder sets during creation.
    void setStartupPhase(StartupPhase phase);
    // A text of the table takes its phase; any other text is `other` (the renderers and view tests).
    void setStartupPhase(const QString &text);
    void setErrorMessage(std::optional<QString> message);
    void setDesiredRunning(bool desired);

    // Test hooks for the views and the shell's rules.
    void setState(platform::GatewayServiceStatus state);
    void setWorking(bool working);
    void setStopping(bool stopping);

    int relayRecoveryRequests() const { return m_relayRecoveryRequests; }

    // Settings changes, relay enrollment and relay recovery.
    QCoro::Task<> saveDeviceName(QString name);
    QCoro::Task<bool> saveNetworkSettings(QString deviceName, int port);
    QCoro::Task<bool> saveCodexAPISettings(CodexAPISettings settings, bool rotateKey);
    QCoro::Task<bool> saveGenerationAPISettings(bool enabled, bool rotateKey);
    std::optional<QString> codexAPIKeyFingerprint() const;
    std::optional<QString> generationAPIKeyFingerprint() const;
    QCoro::Task<> restartToApplyConfiguration(ManagedGatewayConfiguration configuration, bool registerIfNotRegistered);
    QCoro::Task<bool> registerRelay(QString url, QString enrollmentCode);
    QCoro::Task<bool> removeRelay();
    bool canRecoverRelay(int port) const;
    bool relayRecoveryRunning() const { return m_relayRecoveryTask.isRunning(); }

    // Stopping the Gateway for an app update: returns the transaction in phase stopped, saved
    // in app-update.json. `updateModel` outlives the call.
    QCoro::Task<installer::MacUpdateTransaction> stopGatewayForUpdate(installer::MacUpdateTransaction transaction,
                                                                      UpdateInstallation &updateModel);
    // Resuming the Gateway after an app update: the result text, or nothing when no update
    // was left to resume. Starts nothing. A call while a resume runs joins it.
    QCoro::Task<std::optional<QString>> resumeAfterUpdate();
    bool updateResumeRunning() const { return m_updateResumeTask.isRunning(); }

Q_SIGNALS:
    void stateChanged();
    void isWorkingChanged();
    void errorMessageChanged();
    void codexVersionChanged();
    void networkSettingsChanged();
    void relaySettingsChanged();
    void codexAPISettingsChanged();
    void generationAPISettingsChanged();
    void startupPhaseChanged();
    void desiredRunningChanged();
    void gatewayReachableChanged();
    void connectedRuntimeChanged();
    void stoppingChanged();
    void isRunningOtherBuildChanged();

private:
    void reloadConfiguration();
    platform::GatewayServiceStatus serviceState() const;
    int serviceStatusNumber() const;
    BootClock::time_point now() const;
    QCoro::Task<> sleep(std::chrono::milliseconds span, Cancellation token);
    void setReachable(bool reachable, std::optional<GatewayRuntimeIdentity> runtime);
    void updateOtherBuild();
    void forgetRecoveryHistory();
    void restartGracePeriod();
    bool recoveryPaused() const;
    void countFailure();
    QCoro::Task<> monitor(Cancellation token);
    QCoro::Task<bool> startGateway(bool userInitiated, bool restart, Cancellation token);
    // The startup sequence's steps, in order, and how a step ends the run or hands it on.
    enum class StartStep { locate, prepare, registerService, verify };
    enum class StartExit { next, adopted, verified, notVerified, awaitingApproval, notWanted, recoveryPaused };
    struct StartRun;
    QCoro::Task<StartExit> runStartStep(StartStep step, StartRun &run);
    QCoro::Task<StartExit> locateGateway(StartRun &run);
    QCoro::Task<StartExit> prepareStart(StartRun &run);
    QCoro::Task<StartExit> registerForStart(StartRun &run);
    QCoro::Task<StartExit> verifyStart(StartRun &run);
    // The exits several steps share: the service waits for the user's approval, or the user
    // no longer wants the Gateway running.
    StartExit approvalExit();
    StartExit wantedExit();
    bool finishStart(bool result);
    void handleStartupFailure(std::exception_ptr error, const Cancellation &token);
    // What becomes of work that outlasts its limit in bounded().
    enum class Overrun {
        // Left running (a service call cannot be taken back); the next operation awaits its
        // outcome before it reads where the service stands.
        leaveRunning,
        // Cancelled and awaited (a configuration preparation stops at its next check), so the
        // operation lock outlives it.
        cancelAndWait,
    };
    // Awaits `work` for at most `limit`; past it the wait is logged, `overrun` applies and
    // GatewayStartupError::timedOut is thrown. A cancelled `token` cancels the work and still
    // waits for its end within the limit, then throws CancelledError.
    QCoro::Task<> bounded(TaskHandle<> work, std::chrono::milliseconds limit, QString what, Cancellation token, Overrun overrun);
    // Registers or unregisters the login service within the service-call limit, once a call
    // that an earlier operation left running has ended.
    QCoro::Task<> callServiceBounded(bool registering, QString what, Cancellation token);
    // Awaits the service call an earlier operation left running past its limit, for at most
    // the service-call limit (GatewayStartupError::timedOut past it), and re-reads the state
    // it left. Does nothing when there is none.
    QCoro::Task<> settleServiceCall(Cancellation token);
    // `operation` run once such a call has ended: what it reads is what that call left.
    QCoro::Task<> settleThen(std::function<QCoro::Task<>()> operation, Cancellation token);
    // The runner, with the operation's own text for a failure (empty: the error's description).
    QCoro::Task<bool> runOperation(bool waitForLock, std::function<QCoro::Task<>()> operation,
                                   std::function<QString(std::exception_ptr)> failureText);
    // Waits while isWorking (or stopping, with `alsoStopping`) holds, for at most the operation
    // wait limit. Returns false when the limit passed.
    QCoro::Task<bool> waitForIdle(bool alsoStopping);

    Setup m_setup;
    platform::GatewayServiceStatus m_state = platform::GatewayServiceStatus::NotRegistered;
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_codexVersion;
    GatewayNetworkSettings m_networkSettings;
    std::optional<GatewayRelaySettings> m_relaySettings;
    CodexAPISettings m_codexAPISettings;
    GenerationAPISettings m_generationAPISettings;
    StartupPhase m_startupPhase = StartupPhase::checking;
    QString m_startupPhaseText = startupPhaseText(StartupPhase::checking);
    bool m_desiredRunning = false;
    std::optional<GatewayRuntimeIdentity> m_connectedRuntime;
    bool m_gatewayReachable = false;
    bool m_isRunningOtherBuild = false;

    bool m_stopping = false;
    bool m_managementSuspended = false;
    BootClock::time_point m_graceDeadline;
    int m_consecutiveFailures = 0;
    int m_lastObservedStatus = 0;
    std::optional<VerifiedGateway> m_lastVerifiedManagedGateway;
    TaskHandle<> m_pollingTask;
    TaskHandle<bool> m_startupTask;
    TaskHandle<> m_operationTask;
    TaskHandle<> m_lingeringServiceCall;
    std::unique_ptr<platform::NetworkPathMonitor> m_pathMonitor;
    std::optional<bool> m_previousPathSatisfied;
    int m_relayRecoveryRequests = 0;

    // Settings changes, relay enrollment and relay recovery.
    struct PendingRelayRecovery {
        int port = 0;
        RelayRecoveryReason reason = RelayRecoveryReason::wake;
    };
    void checkManagement() const;
    QCoro::Task<ManagedGatewayConfiguration> prepareConfiguration(std::optional<GatewayNetworkSettings> settings);
    void publishNetworkSettings(const ManagedGatewayConfiguration &configuration);
    void publishRelaySettings(std::optional<GatewayRelaySettings> relay);
    void publishCodexAPISettings(const CodexAPISettings &settings);
    void publishGenerationAPISettings(const GenerationAPISettings &settings);
    QCoro::Task<> runRelayRecovery(Cancellation token);
    void stopRelayRecovery();
    TaskHandle<> m_relayRecoveryTask;
    std::optional<PendingRelayRecovery> m_pendingRelayRecovery;

    // The stop for an update and the resume after it.
    QCoro::Task<> runStopForUpdate(installer::MacUpdateTransaction &transaction, UpdateInstallation &updateModel,
                                   QPointer<QObject> updateObject);
    struct UpdateStop;
    QCoro::Task<> confirmNoGateway(UpdateStop &stop);
    QCoro::Task<> holdRunningGateway(UpdateStop &stop, GatewayRunningInstance instance);
    QCoro::Task<> cancelMaintenanceWindow(UpdateStop &stop, gateway::UpdateMaintenanceRequest request);
    QCoro::Task<> unregisterForUpdateStop(UpdateStop &stop);
    QCoro::Task<std::optional<QString>> resumeOnce();
    QCoro::Task<> runResumeAfterUpdate(installer::MacUpdateTransaction &transaction);
    QCoro::Task<> unregisterForUpdate();
    QCoro::Task<> proveUpdateStopped(installer::MacUpdateTransaction transaction);
    QCoro::Task<gateway::UpdateMaintenanceStatus> sendUpdateMaintenance(gateway::UpdateMaintenanceRequest request);
    bool updateMaintenanceActive() const;
    // A failed stop or resume leaves the Gateway down under an update's hold; the lifecycle
    // resumes it itself on the next start and on wake.
    void resumeLeftOverUpdate();
    QCoro::Task<> runLeftOverResume(Cancellation token);
    void showUpdateHold(const QString &why);
    bool leftOverResumeMayRun() const;
    bool m_updateStopRunning = false;
    bool m_updateStopFailed = false;
    TaskHandle<> m_updateResumeTask;
    // The one running resume; every caller that comes while it runs takes its outcome.
    TaskHandle<std::optional<QString>> m_updateResume;
};

} // namespace pylora::lifecycle
