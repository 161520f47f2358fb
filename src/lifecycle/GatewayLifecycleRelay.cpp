// Enrolling with a relay and removing it again, and asking the running Gateway to reconnect to
// its relay after a wake or when the network comes back.
#include "GatewayLifecycleError.h"
#include "GatewayLifecycleKeys.h"
#include "GatewayLifecycleModel.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/LocalAdminCredentialStore.h"

namespace pylora::lifecycle {

using State = platform::GatewayServiceStatus;

using namespace std::chrono;
using gateway::GatewayRelayReconnectRequest;

namespace {

QCoro::Task<RelayEnrollmentResult> enrollWithClient(QUrl baseURL, QString code, QString hostId, QString hostName)
{
    const RelayEnrollmentClient client;
    co_return co_await client.enroll(std::move(baseURL), std::move(code), std::move(hostId), std::move(hostName));
}

QCoro::Task<> reconnectThroughAdminClient(QString tokenPath, int port, GatewayRelayReconnectRequest request,
                                          std::function<QCoro::Task<bool>()> gate)
{
    gateway::GatewayAdminClient::Options options;
    options.requestTimeout = 5s;
    options.canSend = std::move(gate);
    // The token of this edition's support folder, the one the Gateway was started with.
    options.readCredential = [store = gateway::LocalAdminCredentialStore(tokenPath)] { return store.readToken(); };
    // Made for this one request; it never outlives the call.
    auto client = std::make_unique<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port), std::move(options));
    co_await client->requestRelayReconnect(request);
}

// Runs `body` through the operation runner; the result is the body's own flag, not the runner's.
// Not a coroutine's lambda: GCC 12 copies the captures of a lambda made inside a coroutine
// unreliably, so every closure here is made in a plain function.
QCoro::Task<bool> runFlagged(GatewayLifecycleModel *model, std::shared_ptr<bool> flag, std::function<QCoro::Task<>()> body)
{
    co_await model->performOperation(false, std::move(body));
    co_return *flag;
}

GatewayLifecycleModel::Setup::ReconnectRelay adminReconnect(QString tokenPath)
{
    return [tokenPath](int port, GatewayRelayReconnectRequest request, std::function<QCoro::Task<bool>()> gate) {
        return reconnectThroughAdminClient(tokenPath, port, std::move(request), std::move(gate));
    };
}

std::function<QCoro::Task<bool>()> sendGate(QPointer<GatewayLifecycleModel> model, int port)
{
    return [model, port]() -> QCoro::Task<bool> { co_return model && model->canRecoverRelay(port); };
}

GatewayRelayReconnectRequest::Reason wireReason(GatewayLifecycleModel::RelayRecoveryReason reason)
{
    return reason == GatewayLifecycleModel::RelayRecoveryReason::wake ? GatewayRelayReconnectRequest::Reason::wake
                                                                      : GatewayRelayReconnectRequest::Reason::networkChanged;
}

} // namespace

void GatewayLifecycleModel::publishRelaySettings(std::optional<GatewayRelaySettings> relay)
{
    if (relay == m_relaySettings)
        return;
    m_relaySettings = std::move(relay);
    emit relaySettingsChanged();
}

QCoro::Task<bool> GatewayLifecycleModel::registerRelay(QString url, QString enrollmentCode)
{
    if (m_isWorking)
        return completed(false);
    auto stored = std::make_shared<bool>(false);
    QPointer self(this);
    std::function<QCoro::Task<>()> body = [this, self, stored, url, enrollmentCode]() -> QCoro::Task<> {
        const QUrl baseURL = normalizeRelayURL(url);
        const QString code = checkEnrollmentCode(enrollmentCode);
        const auto configuration = co_await prepareConfiguration(std::nullopt);
        if (!self)
            throw CancelledError();
        checkManagement();
        const QString hostName =
            configuration.deviceName.value_or(defaultNetworkSettings(m_setup.configurationStore.isAcceptance()).deviceName);
        auto enroll = m_setup.enrollRelay ? m_setup.enrollRelay : enrollWithClient;
        const auto store = m_setup.configurationStore;
        // The exchange is not cancelled with the operation: the code is spent once the relay
        // accepts it, so an accepted enrollment is always stored, whatever happened meanwhile.
        const auto result = co_await enroll(baseURL, code, configuration.hostId, hostName);
        GatewayRelaySettings relay;
        try {
            relay = store.storeRelayEnrollment(baseURL.toString(), result.routeId, result.hostCredential);
        } catch (const std::exception &e) {
            qCWarning(lcLifecycle) << "Storing the relay enrollment failed:" << e.what();
            throw GatewayLifecycleError::relayServer(QStringLiteral("登记结果可能已生效，但本机保存失败。请先联系运营者核对登记结果。"));
        }
        *stored = true;
        if (!self)
            throw CancelledError();
        publishRelaySettings(relay);
        // A model that may no longer manage the Gateway keeps the enrollment but restarts nothing.
        checkManagement();
        co_await restartToApplyConfiguration(configuration, false);
        if (!self)
            throw CancelledError();
        forgetRecoveryHistory();
    };
    return runFlagged(this, stored, std::move(body));
}

QCoro::Task<bool> GatewayLifecycleModel::removeRelay()
{
    if (m_isWorking)
        return completed(false);
    auto removed = std::make_shared<bool>(false);
    QPointer self(this);
    std::function<QCoro::Task<>()> body = [this, self, removed]() -> QCoro::Task<> {
        m_setup.configurationStore.removeRelayEnrollment();
        *removed = true;
        publishRelaySettings(std::nullopt);
        const auto configuration = co_await prepareConfiguration(std::nullopt);
        if (!self)
            throw CancelledError();
        checkManagement();
        co_await restartToApplyConfiguration(configuration, false);
        if (!self)
            throw CancelledError();
        forgetRecoveryHistory();
    };
    return runFlagged(this, removed, std::move(body));
}

bool GatewayLifecycleModel::canRecoverRelay(int port) const
{
    return managementGateHolds() && m_desiredRunning && !m_stopping && !m_isWorking && m_state == State::Enabled && m_relaySettings &&
           m_networkSettings.port == port;
}

void GatewayLifecycleModel::scheduleRelayRecovery(RelayRecoveryReason reason)
{
    ++m_relayRecoveryRequests;
    refresh();
    const int port = m_networkSettings.port;
    if (!canRecoverRelay(port))
        return;
    // A wake is never downgraded to a network change.
    if (m_pendingRelayRecovery && m_pendingRelayRecovery->port == port && m_pendingRelayRecovery->reason == RelayRecoveryReason::wake)
        reason = RelayRecoveryReason::wake;
    m_pendingRelayRecovery = PendingRelayRecovery{port, reason};
    if (!m_relayRecoveryTask.isValid())
        m_relayRecoveryTask = TaskHandle<>::start([this](Cancellation token) { return runRelayRecovery(std::move(token)); });
}

void GatewayLifecycleModel::stopRelayRecovery()
{
    // The handle stays until the task has ended, so that no second one starts beside it.
    m_relayRecoveryTask.cancel();
    m_pendingRelayRecovery.reset();
}

QCoro::Task<> GatewayLifecycleModel::runRelayRecovery(Cancellation token)
{
    QPointer self(this);
    // Copies: the sleep and the sender outlive nothing, but may outlive the model.
    auto reconnect = m_setup.reconnectRelay ? m_setup.reconnectRelay
                                            : adminReconnect(m_setup.configurationStore.filePath(QStringLiteral("local-admin-token")));
    auto sleep = m_setup.sleep;
    auto finish = [&] {
        if (self) {
            m_relayRecoveryTask.reset();
            m_pendingRelayRecovery.reset();
        }
    };
    // Events that arrive together (a wake and the network coming back) merge before the first send.
    try {
        co_await sleepFor(0ms, token);
    } catch (const CancelledError &) {
    }
    while (self && m_pendingRelayRecovery && !token.isCancelled()) {
        const auto pending = *std::exchange(m_pendingRelayRecovery, std::nullopt);
        const int port = pending.port;
        const GatewayRelayReconnectRequest request{QUuid::createUuid(), wireReason(pending.reason)};
        const QString wire = GatewayRelayReconnectRequest::toWire(request.reason);
        const auto gate = sendGate(self, port);
        for (int attempt = 1;; ++attempt) {
            if (!canRecoverRelay(port))
                break;
            std::exception_ptr failure;
            try {
                co_await reconnect(port, request, gate);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            if (!failure) {
                startupLog().append(QStringLiteral("relay recovery accepted reason=") + wire);
                break;
            }
            if (token.isCancelled()) {
                finish();
                co_return;
            }
            // Conditions that no longer hold drop the request silently, also the gate's own refusal.
            if (!canRecoverRelay(port))
                break;
            if (attempt == 1 && isTransientConnectionError(failure)) {
                try {
                    co_await sleep(1s, token);
                } catch (const CancelledError &) {
                }
                if (!self)
                    co_return;
                if (token.isCancelled()) {
                    finish();
                    co_return;
                }
                continue;
            }
            startupLog().append(QStringLiteral("relay recovery unavailable reason=") + wire);
            break;
        }
    }
    finish();
}

} // namespace pylora::lifecycle
