#pragma once

#include "GatewaySettings.h"
#include "GatewayStartupSupport.h" // GatewayStartupPolicy
#include "ManagedGatewayConfigurationStore.h"
#include "common/BootClock.h"
#include "platform/GatewayServiceStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pylora {
class Preferences;
}

namespace pylora::lifecycle {

// The login service and the Gateway it runs: registration, desired state, configuration,
// recovery. The shell reads its published state and nudges it on wake and activation.
class GatewayLifecycleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(pylora::platform::GatewayServiceStatus state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString codexVersion READ codexVersion NOTIFY codexVersionChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY networkSettingsChanged)
    Q_PROPERTY(int port READ port NOTIFY networkSettingsChanged)
    Q_PROPERTY(QString startupPhase READ startupPhase NOTIFY startupPhaseChanged)
    Q_PROPERTY(bool desiredRunning READ desiredRunning NOTIFY desiredRunningChanged)
    Q_PROPERTY(bool gatewayReachable READ gatewayReachable NOTIFY gatewayReachableChanged)
public:
    enum class RelayRecoveryReason { wake, networkChanged };

    struct Setup {
        ManagedGatewayConfigurationStore configurationStore;
        Preferences *preferences = nullptr;
        QString bundlePath;
        GatewayStartupPolicy policy;
        std::function<bool()> canManage;
        std::function<bool()> isUpdateMaintenanceActive;
        platform::GatewayServiceStatus serviceStatus = platform::GatewayServiceStatus::NotRegistered;
    };

    explicit GatewayLifecycleModel(Setup setup, QObject *parent = nullptr);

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
    QString startupPhase() const { return m_startupPhase; }
    bool desiredRunning() const { return m_desiredRunning; }
    bool gatewayReachable() const { return m_gatewayReachable; }

    // Not published: read whenever the views redraw for another reason.
    bool stopping() const { return m_stopping; }
    bool managementSuspended() const { return m_managementSuspended; }
    const GatewayStartupPolicy &policy() const { return m_setup.policy; }
    BootClock::time_point graceDeadline() const { return m_graceDeadline; }
    void setGraceDeadline(BootClock::time_point deadline) { m_graceDeadline = deadline; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    void setConsecutiveFailures(int count) { m_consecutiveFailures = count; }
    bool canManage() const { return m_setup.canManage && m_setup.canManage(); }

    // Re-reads the desired state and the configuration files (a new port reaches the status
    // model through the model holder). Never fails.
    void refresh();
    void startMonitoring();
    QCoro::Task<> pollServiceStatus();
    void scheduleRelayRecovery(RelayRecoveryReason reason);
    QCoro::Task<> suspendManagement();
    void resetRecoveryIfInputsChanged();

    // Start values the model holder sets during creation.
    void setStartupPhase(const QString &phase);
    void setErrorMessage(std::optional<QString> message);
    void setDesiredRunning(bool desired);

    // Test hooks for the views and the shell's rules.
    void setState(platform::GatewayServiceStatus state);
    void setWorking(bool working);
    void setStopping(bool stopping) { m_stopping = stopping; }

    int relayRecoveryRequests() const { return m_relayRecoveryRequests; }

Q_SIGNALS:
    void stateChanged();
    void isWorkingChanged();
    void errorMessageChanged();
    void codexVersionChanged();
    void networkSettingsChanged();
    void relaySettingsChanged();
    void startupPhaseChanged();
    void desiredRunningChanged();
    void gatewayReachableChanged();

private:
    void reloadConfiguration();

    Setup m_setup;
    platform::GatewayServiceStatus m_state = platform::GatewayServiceStatus::NotRegistered;
    bool m_isWorking = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_codexVersion;
    GatewayNetworkSettings m_networkSettings;
    std::optional<GatewayRelaySettings> m_relaySettings;
    CodexAPISettings m_codexAPISettings;
    GenerationAPISettings m_generationAPISettings;
    QString m_startupPhase = QStringLiteral("正在检查");
    bool m_desiredRunning = false;
    bool m_gatewayReachable = false;
    bool m_stopping = false;
    bool m_managementSuspended = false;
    BootClock::time_point m_graceDeadline = BootClock::now();
    int m_consecutiveFailures = 0;
    int m_relayRecoveryRequests = 0;
};

} // namespace pylora::lifecycle
