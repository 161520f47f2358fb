/*
 * HostAppModels builds this copy's models around a shared coordinator and the support folder. It
 * builds the status, lifecycle, update, management, power and Codex upgrade models, wiring
 * lifecycle, status and management into those that need them. Permission to act is a closure that
 * checks the coordinator at the revision captured at construction, so a holder from an earlier
 * revision stops acting on its own. Port changes flow from the lifecycle model to the three models
 * that use a port. startModels and shutDownModels bring the models up and down in a fixed order.
 */
#include "HostAppModels.h"

#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/LocalAdminCredentialStore.h"
#include "lifecycle/GatewaySettings.h"
#include "projects/SessionManagementLink.h"
#include "update/AcceptanceSnapshot.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include <QGuiApplication>

namespace pylora::app {

bool HostAppModels::canManage(const HostInstanceCoordinator &coordinator, qint64 revision)
{
    // For example, models built at revision 3 get false on every check once the coordinator moves
    // to revision 4, even if this copy takes the lock again.
    return coordinator.holdsLock() && !coordinator.issue() && coordinator.revision() == revision;
}

HostAppModels::HostAppModels(std::shared_ptr<HostInstanceCoordinator> coordinator, const HostEnvironment &environment, QObject *parent)
    : QObject(parent), m_coordinator(std::move(coordinator)), m_bundlePath(environment.bundlePath),
      m_preferences(environment.preferences)
{
    const QString folder = environment.supportFolder;
    // The store supplies the first port for both the status and the management models; later ports
    // come through applyPort.
    lifecycle::ManagedGatewayConfigurationStore store(folder, environment.isAcceptance);
    m_statusModel = std::make_unique<gateway::GatewayStatusModel>(store.loadNetworkSettings().port);
    // The revision is read once; the closures below compare against this value for the holder's
    // whole life.
    const qint64 revision = m_coordinator->revision();

    // The closures hold the coordinator, never this holder.
    auto coordinatorRef = m_coordinator;
    auto manage = [coordinatorRef, revision] { return canManage(*coordinatorRef, revision); };
    auto maintenance = [folder] { return update::isUpdateMaintenanceActive(folder); };
    // Management and power act only outside update maintenance. Updates use manage alone, and the
    // lifecycle model receives both checks separately.
    auto manageOutsideMaintenance = [manage, maintenance] { return manage() && !maintenance(); };

    lifecycle::GatewayLifecycleModel::Setup lifecycleSetup{store, environment.preferences, environment.bundlePath,
                                                           lifecycle::GatewayStartupPolicy{}, manage, maintenance,
                                                           environment.serviceStatus, environment.service};
    // The stop for an update takes the acceptance edition's snapshot; a script still running when
    // this holder goes is killed.
    lifecycleSetup.runAcceptanceSnapshot = [token = m_snapshotCancellation](std::optional<QString> bundleIdentifier,
                                                                            gateway::UpdateMaintenanceRequest request,
                                                                            QProcessEnvironment processEnvironment, std::chrono::seconds limit) {
        return update::runAcceptanceSnapshot(std::move(bundleIdentifier), std::move(request), std::move(processEnvironment), limit, token);
    };
    // The lifecycle model is built first because the update and Codex upgrade models take its
    // pointer.
    m_lifecycleModel = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(lifecycleSetup));
    auto *lifecycle = m_lifecycleModel.get();

    update::MacUpdateModel::Setup updateSetup;
    updateSetup.lifecycle = lifecycle;
    updateSetup.directory = folder;
    updateSetup.bundlePath = environment.bundlePath;
    updateSetup.bundleIdentifier = environment.bundleIdentifier;
    updateSetup.currentBuild = environment.currentBuild;
    updateSetup.currentVersion = environment.currentVersion;
    updateSetup.feedURL = environment.updateFeedURL;
    // The application state is checked on each call, not once at construction.
    updateSetup.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    updateSetup.canManage = manage;
    updateSetup.preferences = environment.preferences;
    updateSetup.validateRelease = environment.validateRelease;
    m_updateModel = std::make_unique<update::MacUpdateModel>(std::move(updateSetup));
    // The update model restores its saved state here, but does nothing scheduled before
    // startModels.
    m_updateModel->restore();

    // The management model's send gate is this holder's; its token and logs are this copy's.
    management::GatewayManagementModel::Setup managementSetup;
    managementSetup.port = store.loadNetworkSettings().port;
    managementSetup.canManage = manageOutsideMaintenance;
    const QString tokenPath = folder + QStringLiteral("/local-admin-token");
    managementSetup.clientOptions.readCredential = [tokenPath] { return gateway::LocalAdminCredentialStore(tokenPath).readToken(); };
    managementSetup.diagnostics.supportFolder = folder;
    managementSetup.diagnostics.appBuild = environment.currentBuild;
    m_managementModel = std::make_unique<management::GatewayManagementModel>(std::move(managementSetup));
    auto sessions = std::make_unique<projects::SessionManagementLink>();
    // The session model pointer is taken before the link's ownership moves to the management
    // model.
    m_sessionModel = sessions->model();
    m_managementModel->setSessionManagement(std::move(sessions));

    // The power model starts from the edition's default port and is moved to the live port by
    // applyPort below.
    m_powerModel = std::make_unique<settings::HostPowerModel>(settings::HostPowerSettingsStore{folder},
                                                              lifecycle::defaultGatewayPort(environment.isAcceptance), manageOutsideMaintenance);
    m_powerModel->loadSettings();

    // The Codex upgrade model is built last, since it needs the lifecycle, status and management
    // models.
    m_codexUpgrade = std::make_unique<codex::CodexGatewayUpgrade>(m_lifecycleModel.get(), m_statusModel.get(), m_managementModel->codex());

    // The port subscription: the current port at once, then each new one, repeats dropped.
    connect(lifecycle, &lifecycle::GatewayLifecycleModel::networkSettingsChanged, this, [this] { applyPort(m_lifecycleModel->port()); });
    applyPort(lifecycle->port());
}

HostAppModels::~HostAppModels() { m_snapshotCancellation.cancel(); }

void HostAppModels::applyPort(int port)
{
    // Repeats are dropped, so a settings change that keeps the same port restarts nothing in the
    // three models.
    if (m_deliveredPort == port)
        return;
    m_deliveredPort = port;
    m_statusModel->updatePort(port);
    m_managementModel->updatePort(port);
    m_powerModel->setPort(port);
}

void HostAppModels::startModels()
{
    // Only started after construction, so a holder built but never started makes no requests.
    m_updateModel->start();
    m_lifecycleModel->startMonitoring();
    m_statusModel->startPolling();
    m_powerModel->startPolling();
}

QCoro::Task<> HostAppModels::shutDownModels()
{
    // After each await the holder may have been destroyed; the QPointer check stops the sequence
    // before any member is touched.
    QPointer self(this);
    co_await m_updateModel->stop();
    if (!self)
        co_return;
    m_statusModel->stopPolling();
    // Power polling is stopped and awaited before management is suspended, so no poll runs against
    // a suspended lifecycle.
    co_await m_powerModel->stopPollingAndWait();
    if (!self)
        co_return;
    co_await m_lifecycleModel->suspendManagement();
    if (!self)
        co_return;
    // Device connections and pairing are cleared before the requests are cancelled, so the
    // management model reflects this copy no longer managing.
    m_managementModel->setHasCurrentDeviceConnections(false);
    m_managementModel->resetPairing();
    co_await m_managementModel->cancelAllRequests();
}

} // namespace pylora::app
