/*
 * Feeds the menu-bar panel from the status, lifecycle and management models. Changes on those
 * models re-emit `changed`, which also rebuilds the device rows. While the panel is shown and
 * automatic refresh is on, a cancellable loop refreshes lifecycle, status and devices every five
 * seconds; a Gateway port change or a show or hide restarts that loop. `m_deviceSnapshotLoaded`
 * records whether a device refresh finished during the current loop.
 */
#include "HostMenuViewModel.h"

#include "HostAppModels.h"
#include "HostRootViewModel.h"
#include "HostServiceView.h"
#include "gateway_client/GatewayStatusModel.h"

namespace pylora::app {

namespace {
constexpr auto RefreshPeriod = std::chrono::seconds(5);
// The status request of each pass gives up after three seconds, below the five-second period.
constexpr auto StatusTimeout = std::chrono::milliseconds(3000);
} // namespace

HostMenuViewModel::HostMenuViewModel(HostAppModels *models, bool automaticallyRefreshes, Actions actions, QObject *parent)
    : QObject(parent), m_models(models), m_automaticallyRefreshes(automaticallyRefreshes), m_actions(std::move(actions))
{
    auto *status = m_models->statusModel();
    auto *lifecycle = m_models->lifecycleModel();
    auto *management = m_models->managementModel();
    for (auto signal : {&gateway::GatewayStatusModel::stateChanged, &gateway::GatewayStatusModel::healthChanged,
                        &gateway::GatewayStatusModel::isRefreshingChanged})
        connect(status, signal, this, &HostMenuViewModel::changed);
    // A new port makes earlier results stale, so the loop starts over and the snapshot is marked
    // not loaded.
    connect(status, &gateway::GatewayStatusModel::portChanged, this, &HostMenuViewModel::restartAutomaticRefresh);
    for (auto signal : {&lifecycle::GatewayLifecycleModel::stateChanged, &lifecycle::GatewayLifecycleModel::isWorkingChanged,
                        &lifecycle::GatewayLifecycleModel::errorMessageChanged, &lifecycle::GatewayLifecycleModel::desiredRunningChanged})
        connect(lifecycle, signal, this, &HostMenuViewModel::changed);
    connect(management, &management::GatewayManagementModel::devicesChanged, this, &HostMenuViewModel::changed);
    connect(management, &management::GatewayManagementModel::isLoadingDevicesChanged, this, &HostMenuViewModel::changed);
    // Every input of the rows also announces `changed`.
    connect(this, &HostMenuViewModel::changed, this, &HostMenuViewModel::updateDeviceRows);
    // Rows are built once here so the list is filled before any signal arrives.
    updateDeviceRows();
}

HostMenuViewModel::~HostMenuViewModel()
{
    // Cancelling here keeps a running loop from using this object after it is gone.
    m_automatic.cancel();
}

ServiceView HostMenuViewModel::service() const
{
    return serviceView(*m_models->statusModel(), *m_models->lifecycleModel());
}

int HostMenuViewModel::pairedDeviceCount() const
{
    const auto *management = m_models->managementModel();
    // Before the first device load the count is 0, not a stale number.
    if (!management->hasLoadedDevices())
        return 0;
    return int(std::count_if(management->devices().begin(), management->devices().end(),
                             [](const gateway::ManagedDevice &device) { return !device.revokedAt; }));
}

bool HostMenuViewModel::isDeviceSnapshotPending() const
{
    const auto *management = m_models->managementModel();
    return app::isDeviceSnapshotPending(m_automaticallyRefreshes, m_deviceSnapshotLoaded, management->hasLoadedDevices(),
                                        management->hasDevicesError());
}

void HostMenuViewModel::updateDeviceRows()
{
    const auto *management = m_models->managementModel();
    QList<HostMenuDeviceList::Row> rows;
    if (!management->hasLoadedDevices()) {
        m_deviceRows.setRows(rows);
        return;
    }
    // These inputs decide, through menuConnectionState, which state each row shows.
    const MenuDeviceInputs inputs{m_deviceSnapshotLoaded, management->hasCurrentDeviceConnections(),
                                  m_models->statusModel()->health().has_value()};
    for (const auto &device : management->devices()) {
        if (device.revokedAt)
            continue;
        // At most three non-revoked devices are listed; revoked ones neither show nor use up a
        // place.
        if (rows.size() == 3)
            break;
        rows.append({device.id, device.name, menuConnectionState(inputs, device.connectionState())});
    }
    m_deviceRows.setRows(rows);
}

bool HostMenuViewModel::refreshDisabled() const
{
    return m_models->statusModel()->isRefreshing() || m_models->managementModel()->isLoadingDevices();
}

QObject *HostMenuViewModel::power() const
{
    return m_models->powerModel();
}

void HostMenuViewModel::setDeviceSnapshotLoaded(bool loaded)
{
    // Setting the same value again emits nothing, so views do not redraw for nothing.
    if (m_deviceSnapshotLoaded == loaded)
        return;
    m_deviceSnapshotLoaded = loaded;
    emit changed();
}

QCoro::Task<> HostMenuViewModel::refreshOnce(Cancellation token)
{
    // The pass runs across awaits, so both this object and the models are watched in case either
    // is destroyed meanwhile.
    QPointer self(this);
    QPointer<HostAppModels> models = m_models;
    // The lifecycle refresh is not awaited; only the status refresh holds up the pass.
    models->lifecycleModel()->refresh();
    co_await models->statusModel()->refresh(StatusTimeout);
    // When a device load is already running, this pass does not start a second one.
    if (!self || !models || token.isCancelled() || models->managementModel()->isLoadingDevices())
        co_return;
    // Not given the token: a device request once sent runs to its end, and this pass waits for it
    // even when the panel goes away; a cancelled pass then only leaves the snapshot as it was.
    co_await models->managementModel()->refreshDevices();
    if (self && !token.isCancelled())
        setDeviceSnapshotLoaded(true);
}

void HostMenuViewModel::refresh()
{
    m_manual.start([this](Cancellation token) { return refreshOnce(token); });
}

QCoro::Task<> HostMenuViewModel::runAutomaticRefresh(Cancellation token)
{
    QPointer self(this);
    // Each new loop starts with the snapshot unloaded, so the panel shows it as pending until the
    // first pass completes.
    setDeviceSnapshotLoaded(false);
    while (self && !token.isCancelled()) {
        co_await refreshOnce(token);
        if (!self || token.isCancelled())
            co_return;
        try {
            // A cancelled sleep throws CancelledError, which simply ends the loop.
            co_await sleepFor(RefreshPeriod, token);
        } catch (const CancelledError &) {
            co_return;
        }
    }
}

void HostMenuViewModel::restartAutomaticRefresh()
{
    emit changed();
    // The old loop is always stopped first; a new one starts only while the panel is shown and
    // automatic refresh is on.
    m_automatic.cancel();
    m_automatic.reset();
    if (m_shown && m_automaticallyRefreshes)
        m_automatic = TaskHandle<>::start([this](Cancellation token) { return runAutomaticRefresh(token); });
}

void HostMenuViewModel::setShown(bool shown)
{
    if (m_shown == shown)
        return;
    m_shown = shown;
    // Showing starts the loop and hiding stops it.
    restartAutomaticRefresh();
}

void HostMenuViewModel::open()
{
    // Each action is optional; an unset one makes the call do nothing.
    if (m_actions.open)
        m_actions.open();
}

void HostMenuViewModel::showDevices()
{
    if (m_actions.devices)
        m_actions.devices();
}

void HostMenuViewModel::quit()
{
    if (m_actions.quit)
        m_actions.quit();
}

} // namespace pylora::app
