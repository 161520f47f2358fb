/*
 * Computes what the two API cards show from the settings model, the lifecycle model and the ranked
 * local interface addresses. Detection keeps the ranked host list and rebuilds the two address
 * lists only when it changes. A rebuild emits addressesChanged only when a list actually differs.
 * Every other card value is computed on each read and announced through changed, which follows the
 * settings model's derivedChanged. setActive starts and stops the address monitor.
 */
#include "SettingsAPICards.h"

#include "settings/HostSettingsModel.h"

#include "lifecycle/GatewayLifecycleModel.h"
#include "platform/InterfaceAddressMonitor.h"
#include "platform/InterfaceRanking.h"

namespace pylora::settings {

SettingsAPICards::SettingsAPICards(HostSettingsModel *settings, lifecycle::GatewayLifecycleModel *lifecycle, QObject *parent)
    : QObject(parent), m_settings(settings), m_lifecycle(lifecycle), m_monitor(std::make_unique<platform::InterfaceAddressMonitor>())
{
    connect(m_monitor.get(), &platform::InterfaceAddressMonitor::addressesChanged, this, &SettingsAPICards::detectAddresses);
    if (m_settings)
        connect(m_settings.data(), &HostSettingsModel::derivedChanged, this, [this] {
            rebuildAddresses();
            emit changed();
        });
    // At construction no hosts have been detected yet. The generation list is therefore the
    // loopback address alone, and the Codex list depends on the saved host.
    rebuildAddresses();
}

SettingsAPICards::~SettingsAPICards() = default;

void SettingsAPICards::setInterfaceSource(platform::InterfaceSource source)
{
    m_interfaces = std::move(source);
    // While inactive, a new source is read on the next activation or refresh.
    if (m_active)
        detectAddresses();
}

void SettingsAPICards::setActive(bool active)
{
    // Setting the same value does nothing, so the monitor is never started twice.
    if (m_active == active)
        return;
    m_active = active;
    if (active) {
        m_monitor->start();
        // Addresses are read at once on activation, so the cards do not wait for the first change
        // report.
        detectAddresses();
    } else {
        m_monitor->stop();
    }
    emit activeChanged();
}

void SettingsAPICards::detectAddresses()
{
    QStringList hosts;
    for (const auto &entry : platform::rankInterfaceAddresses(m_interfaces()))
        hosts.append(entry.address);
    // The comparison is order-sensitive: the same hosts in a new ranking still count as a change.
    if (hosts == m_detectedHosts)
        return;
    m_detectedHosts = hosts;
    rebuildAddresses();
}

void SettingsAPICards::rebuildAddresses()
{
    QStringList generation = generationAPIAddresses(gatewayPort(), m_detectedHosts);
    QStringList codex = m_settings ? codexAPIAddresses(m_settings->codexAPIBaseline(), m_detectedHosts) : QStringList();
    if (generation == m_generationAddresses && codex == m_codexAddresses)
        return;
    m_generationAddresses = std::move(generation);
    m_codexAddresses = std::move(codex);
    emit addressesChanged();
}

int SettingsAPICards::gatewayPort() const
{
    // The lifecycle's stored port is preferred, with the settings baseline as a fallback, and 0
    // when neither model exists.
    if (m_lifecycle)
        return m_lifecycle->networkSettings().port;
    return m_settings ? m_settings->baselinePort() : 0;
}

bool SettingsAPICards::generationAddressBlockVisible() const
{
    return m_settings && m_settings->generationAPIBaseline().enabled;
}

QString SettingsAPICards::generationPortLine() const
{
    return generationAPIPortLine(gatewayPort());
}

bool SettingsAPICards::generationCopyKeyEnabled() const
{
    return m_settings && m_settings->generationAPIKeyFingerprint().has_value();
}

APIActions SettingsAPICards::generationActions() const
{
    // With no settings model, all inputs are false: refresh is enabled with its idle label, and
    // cancel and apply are hidden.
    if (!m_settings)
        return apiActions({});
    const auto &s = *m_settings;
    return apiActions({s.isLoadingGenerationAPI(), s.operation() == HostSettingsModel::Operation::generationAPI, s.hasGenerationAPIChange(),
                       s.generationAPIRestartNeeded(), s.canApplyGenerationAPI()});
}

bool SettingsAPICards::codexFieldsVisible() const
{
    return m_settings && m_settings->codexAPIEnabled();
}

bool SettingsAPICards::codexSavedBlockVisible() const
{
    return m_settings && m_settings->codexAPIBaseline().enabled;
}

bool SettingsAPICards::codexCopyKeyEnabled() const
{
    return m_settings && m_settings->codexAPIKeyFingerprint().has_value();
}

bool SettingsAPICards::codexResetKeyEnabled() const
{
    // The key can be reset only while the Codex fields pass validation.
    return m_settings && !m_settings->codexAPIValidationMessage();
}

APIActions SettingsAPICards::codexActions() const
{
    if (!m_settings)
        return apiActions({});
    const auto &s = *m_settings;
    return apiActions({s.isLoadingCodexAPI(), s.operation() == HostSettingsModel::Operation::codexAPI, s.hasCodexAPIChange(),
                       s.codexAPIRestartNeeded(), s.canApplyCodexAPI()});
}

QString SettingsAPICards::codexDocumentationURL()
{
    // A fixed address, which is why the property is CONSTANT.
    return QStringLiteral("https://github.com/openai/codex/blob/main/codex-rs/app-server/README.md");
}

void SettingsAPICards::refreshGeneration()
{
    // Refreshing re-reads the local addresses before it starts the status read.
    detectAddresses();
    if (m_settings)
        m_settings->startRefreshGenerationAPIStatus();
}

void SettingsAPICards::refreshCodex()
{
    detectAddresses();
    if (m_settings)
        m_settings->startRefreshCodexAPIStatus();
}

} // namespace pylora::settings
