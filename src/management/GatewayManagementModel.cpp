/*
 * The Gateway management model: one admin client per port, whose send gate asks canManage again
 * before and after every request, plus a Codex sub-model that gets its own setup and reaches back
 * into this model's projects. State lives in per-area structs (projects, devices, candidates,
 * diagnostics, pairing, operations, maintenance), each with a revision that renewing makes
 * in-flight reads stale. Changes are gathered as a bit set and emitted by announce. A port change
 * resets every area, renews the revisions, replaces the client and passes the new port to the
 * Codex model.
 */
#include "GatewayManagementModel.h"

#include "ManagementLogging.h"
#include "common/Async.h"
#include "common/Failure.h"

namespace pylora::management {

Q_LOGGING_CATEGORY(lcManagement, "pylora.management", QtInfoMsg)

namespace {

// The send gate each client asks before and after every request. A free coroutine: the
// closure it is called from may be gone by the time a request resumes.
QCoro::Task<bool> askCanManage(std::function<bool()> canManage)
{
    // An empty canManage counts as refusal, so a client built without the check sends nothing.
    co_return canManage && canManage();
}

// Flattens diagnostics for QML: each recent error becomes a map of timestamp, event and message,
// and a missing relay becomes an invalid QVariant rather than an empty value.
QVariantMap diagnosticsMap(const gateway::GatewayDiagnostics &diagnostics)
{
    QVariantList errors;
    for (const auto &event : diagnostics.recentErrors)
        errors.append(QVariantMap{{QStringLiteral("timestamp"), event.timestamp},
                                  {QStringLiteral("event"), event.event},
                                  {QStringLiteral("message"), event.message}});
    return {
        {QStringLiteral("protocolVersion"), diagnostics.protocolVersion},
        {QStringLiteral("serverVersion"), diagnostics.serverVersion},
        {QStringLiteral("codexVersion"), diagnostics.codexVersion},
        {QStringLiteral("appServer"), diagnostics.appServer},
        {QStringLiteral("compatibility"), diagnostics.compatibility},
        {QStringLiteral("relay"), diagnostics.relay ? QVariant::fromValue(*diagnostics.relay) : QVariant()},
        {QStringLiteral("recentErrors"), errors},
    };
}

} // namespace

bool isSilentFailure(const std::exception_ptr &error)
{
    // The client ends each of these with CancelledError; a transport error, a time-out included,
    // is always the user's to read.
    return isCancellation(error);
}

// A recovery entry survives a re-read only if the device was published before and the fetch still
// lists it unrevoked with the same grant. Example: published grant "a", fetched grant "a" gives
// true; fetched grant "b", a revoked copy or no copy gives false.
bool shouldKeepDeviceRecovery(const QString &deviceId, const QList<gateway::ManagedDevice> &published,
                              const QList<gateway::ManagedDevice> &fetched)
{
    // A device absent from the published list has nothing to recover against, whatever the fetch
    // holds.
    const auto listed = std::find_if(published.begin(), published.end(),
                                      [&](const gateway::ManagedDevice &device) { return device.id == deviceId; });
    if (listed == published.end())
        return false;
    const auto current = std::find_if(fetched.begin(), fetched.end(), [&](const gateway::ManagedDevice &device) {
        return device.id == deviceId && !device.revokedAt;
    });
    return current != fetched.end() && current->deviceGrant == listed->deviceGrant;
}

GatewayManagementModel::GatewayManagementModel(int port, std::function<bool()> canManage, QObject *parent)
    : GatewayManagementModel(Setup{port, std::move(canManage)}, parent)
{
}

// Empty clock functions fall back to the boot clock and a cancellable sleep, so a setup may leave
// the clock unset.
GatewayManagementModel::GatewayManagementModel(Setup setup, QObject *parent)
    : QObject(parent), m_port(setup.port), m_canManage(std::move(setup.canManage)),
      m_clientOptions(std::move(setup.clientOptions)), m_clock(std::move(setup.clock)),
      m_diagnosticsSources(std::move(setup.diagnostics))
{
    if (!m_clock.now)
        m_clock.now = [] { return BootClock::now(); };
    if (!m_clock.sleep)
        m_clock.sleep = [](std::chrono::milliseconds span, Cancellation token) { return sleepFor(span, std::move(token)); };
    m_client = makeClient(m_port);

    GatewayCodexModelSetup codex;
    codex.canManage = m_canManage;
    // The gate captures a copy of canManage, not this, so it stays callable whenever the Codex
    // clients run it.
    codex.canSend = [canManage = m_canManage] { return askCanManage(canManage); };
    codex.clientOptions = m_clientOptions;
    // These capture this; they stay valid because m_codex is owned by this model and destroyed
    // with it.
    codex.projects = [this] { return projects(); };
    codex.refreshProjects = [this] { return refreshProjects(); };
    codex.projectsErrorMessage = [this] { return m_projects.errorMessage; };
    m_codex = std::make_unique<GatewayCodexModel>(m_port, std::move(codex));
    // Forwards this model's project signal, so the Codex model announces a project change whenever
    // this model does.
    connect(this, &GatewayManagementModel::projectsChanged, m_codex.get(), &GatewayCodexModel::projectsChanged);
}

// The project operations see the model gone after their next wake-up and end there.
GatewayManagementModel::~GatewayManagementModel() = default;

std::shared_ptr<gateway::GatewayAdminClient> GatewayManagementModel::makeClient(int port) const
{
    gateway::GatewayAdminClientOptions options = m_clientOptions;
    // The gate always comes from canManage here, overriding whatever canSend the stored options
    // held.
    options.canSend = [canManage = m_canManage] { return askCanManage(canManage); };
    // A port no URL can carry (a hand-edited gateway.json) still gets a client: its requests
    // fail with the invalid-response text instead of stopping the app.
    return std::make_shared<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port), std::move(options));
}

// Emits one signal per set bit, in this fixed order; a mask of zero emits nothing.
void GatewayManagementModel::announce(unsigned changes)
{
    if (changes & Devices)
        emit devicesChanged();
    if (changes & LoadingDevices)
        emit isLoadingDevicesChanged();
    if (changes & Projects)
        emit projectsChanged();
    if (changes & Candidates)
        emit candidatesChanged();
    if (changes & Diagnostics)
        emit diagnosticsChanged();
    if (changes & Pairing)
        emit pairingChanged();
    if (changes & DeviceOperations)
        emit deviceOperationsChanged();
    if (changes & ProjectOperations)
        emit projectOperationsChanged();
    if (changes & Maintenance)
        emit maintenanceChanged();
}

void GatewayManagementModel::updatePort(int port)
{
    m_port = port;
    ++m_portUpdates;

    // The loaded flags and read times are cleared so views show the new port as not yet read.
    m_projects.hasLoaded = false;
    m_devices.hasLoaded = false;
    m_devices.hasCurrentConnections = false;
    m_candidates.hasLoaded = false;
    m_projects.updatedAt.reset();
    m_devices.updatedAt.reset();

    // Every read in flight becomes stale; it no longer clears its loading flag, so they are
    // cleared here.
    m_projects.revision.renew();
    m_candidates.revision.renew();
    m_devices.revision.renew();
    m_diagnostics.revision.renew();

    m_diagnostics.diagnostics.reset();
    m_diagnostics.errorMessage.reset();
    m_maintenance.restartErrorMessage.reset();
    m_maintenance.exportErrorMessage.reset();
    m_diagnostics.isLoading = false;
    m_projects.isLoading = false;
    m_candidates.isLoading = false;
    m_devices.isLoading = false;
    m_projects.errorMessage.reset();
    m_candidates.errorMessage.reset();
    m_devices.errorMessage.reset();
    m_projectOperations.failure.reset();
    m_deviceOperations.failure.reset();
    m_projectOperations.updatingId.reset();
    m_deviceOperations.recheckingDeviceId.reset();
    m_deviceOperations.savingDeviceGrantId.reset();
    m_devices.recovery.clear();

    // The old client is released, not cancelled: what it has in flight finishes and is dropped
    // by the revision and identity checks.
    m_client = makeClient(port);
    // The Codex model makes its own client for the port; session management gets this model's new
    // shared client.
    m_codex->updatePort(port);
    if (m_sessionManagement)
        m_sessionManagement->replaceClient(m_client);

    // Pairing last, so that one batch of signals announces the whole new state.
    m_pairing.revision.renew();
    m_pairing.code.reset();
    m_pairing.connection.reset();
    m_pairing.completed = false;
    m_pairing.result.reset();
    m_pairing.grant.reset();
    m_pairing.errorMessage.reset();
    m_pairing.isCreating = false;
    m_pairing.isRefreshing = false;

    // clientChanged goes out before the batch, so listeners see the new client when they react to
    // the cleared state.
    emit clientChanged();
    announce(Devices | LoadingDevices | Projects | Candidates | Diagnostics | Pairing | DeviceOperations | ProjectOperations
             | Maintenance);
}

void GatewayManagementModel::resetPairing()
{
    m_pairing.revision.renew();
    m_pairing.code.reset();
    m_pairing.connection.reset();
    m_pairing.completed = false;
    m_pairing.result.reset();
    m_pairing.grant.reset();
    m_pairing.errorMessage.reset();
    m_pairing.isCreating = false;
    m_pairing.isRefreshing = false;
    announce(Pairing);
}

// Hands the current client to the new session manager at once; later port changes pass it on in
// updatePort. A null argument drops the manager.
void GatewayManagementModel::setSessionManagement(std::unique_ptr<SessionManagement> sessions)
{
    m_sessionManagement = std::move(sessions);
    if (m_sessionManagement)
        m_sessionManagement->replaceClient(m_client);
}

QCoro::Task<> GatewayManagementModel::cancelAllRequests()
{
    // Aborts only the current clients; the Codex model's requests are cancelled separately.
    if (m_client)
        m_client->cancelAllRequests();
    m_codex->cancelAllRequests();
    co_return;
}

void GatewayManagementModel::setHasCurrentDeviceConnections(bool current)
{
    // No signal when the flag already has this value.
    if (m_devices.hasCurrentConnections == current)
        return;
    m_devices.hasCurrentConnections = current;
    emit devicesChanged();
}

// Recovery entries are pruned against the still-published list before it is replaced, so the order
// of these steps matters.
void GatewayManagementModel::applyDevices(QList<gateway::ManagedDevice> fetched)
{
    for (auto it = m_devices.recovery.begin(); it != m_devices.recovery.end();) {
        if (shouldKeepDeviceRecovery(it.key(), m_devices.devices, fetched))
            ++it;
        else
            it = m_devices.recovery.erase(it);
    }
    // Revoked devices are dropped only after pruning; shouldKeepDeviceRecovery ignores them
    // itself.
    fetched.removeIf([](const gateway::ManagedDevice &device) { return device.revokedAt.has_value(); });
    m_devices.devices = std::move(fetched);
    m_devices.hasLoaded = true;
    // A successful fetch marks connections current again; publishDevicesFailure clears the flag.
    m_devices.hasCurrentConnections = true;
    m_devices.updatedAt = QDateTime::currentDateTimeUtc();
}

void GatewayManagementModel::publishDevices(QList<gateway::ManagedDevice> devices)
{
    // Renewing the revision makes any device read in flight stale, so it cannot overwrite this
    // list.
    m_devices.revision.renew();
    applyDevices(std::move(devices));
    m_devices.errorMessage.reset();
    m_devices.isLoading = false;
    announce(Devices | LoadingDevices);
}

// The last list stays shown; only the error and the connection flag change, and the loading flag
// is left as it was.
void GatewayManagementModel::publishDevicesFailure(const QString &message)
{
    m_devices.errorMessage = message;
    m_devices.hasCurrentConnections = false;
    announce(Devices);
}

// An invalid QVariant when no diagnostics are held, including after a port change.
QVariant GatewayManagementModel::diagnosticsValue() const
{
    return m_diagnostics.diagnostics ? QVariant(diagnosticsMap(*m_diagnostics.diagnostics)) : QVariant();
}

// An invalid QVariant when no device operation has failed since the last reset.
QVariant GatewayManagementModel::deviceOperationFailureValue() const
{
    return m_deviceOperations.failure ? QVariant::fromValue(*m_deviceOperations.failure) : QVariant();
}

QVariant GatewayManagementModel::projectOperationFailureValue() const
{
    return m_projectOperations.failure ? QVariant::fromValue(*m_projectOperations.failure) : QVariant();
}

} // namespace pylora::management
