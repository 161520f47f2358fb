#include "GatewayLifecycleModel.h"

#include "common/Preferences.h"

#include <QFile>

namespace pylora::lifecycle {

namespace {
const QString DesiredRunningKey = QStringLiteral("gateway.desiredRunning");
}

GatewayLifecycleModel::GatewayLifecycleModel(Setup setup, QObject *parent) : QObject(parent), m_setup(std::move(setup))
{
    m_state = m_setup.serviceStatus;
    reloadConfiguration();
    const QString configuration = m_setup.configurationStore.filePath(QStringLiteral("gateway.json"));
    const auto stored = m_setup.preferences ? m_setup.preferences->boolValue(DesiredRunningKey) : std::nullopt;
    m_desiredRunning = stored ? *stored : (m_state != platform::GatewayServiceStatus::NotRegistered || !QFile::exists(configuration));
}

void GatewayLifecycleModel::reloadConfiguration()
{
    const auto settings = m_setup.configurationStore.loadNetworkSettings();
    if (settings != m_networkSettings) {
        m_networkSettings = settings;
        emit networkSettingsChanged();
    }
    // An unusable file gives no Codex version and no relay, as a missing one does; the store
    // has logged why when it read the name and port.
    std::optional<QString> codexVersion;
    std::optional<GatewayRelaySettings> relay;
    QFile file(m_setup.configurationStore.filePath(QStringLiteral("gateway.json")));
    if (file.open(QIODevice::ReadOnly)) {
        try {
            const auto configuration = ManagedGatewayConfiguration::decode(file.read(1 << 20));
            codexVersion = configuration.codexVersion;
            relay = configuration.relay;
        } catch (const std::exception &) {
        }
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
    m_codexAPISettings = codexAPI;
    m_generationAPISettings = generationAPI;
}

void GatewayLifecycleModel::refresh()
{
    if (m_managementSuspended || !canManage() || (m_setup.isUpdateMaintenanceActive && m_setup.isUpdateMaintenanceActive()))
        return;
    if (m_setup.preferences) {
        if (const auto stored = m_setup.preferences->boolValue(DesiredRunningKey))
            setDesiredRunning(*stored);
    }
    reloadConfiguration();
}

void GatewayLifecycleModel::startMonitoring()
{
    // Registration, readiness and status polling belong to the service lifecycle; not built yet.
}

QCoro::Task<> GatewayLifecycleModel::pollServiceStatus()
{
    // The service-status poll belongs to the service lifecycle; not built yet.
    co_return;
}

void GatewayLifecycleModel::scheduleRelayRecovery(RelayRecoveryReason)
{
    // The relay reconnect request belongs to the service lifecycle; only counted for now.
    ++m_relayRecoveryRequests;
}

QCoro::Task<> GatewayLifecycleModel::suspendManagement()
{
    m_managementSuspended = true;
    // The lifecycle's own tasks (polling, startup, operations) arrive with the service lifecycle.
    co_return;
}

void GatewayLifecycleModel::resetRecoveryIfInputsChanged()
{
    // The recovery inputs belong to the service lifecycle; not built yet.
}

void GatewayLifecycleModel::setStartupPhase(const QString &phase)
{
    if (m_startupPhase == phase)
        return;
    m_startupPhase = phase;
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
}

void GatewayLifecycleModel::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    emit isWorkingChanged();
}

} // namespace pylora::lifecycle
