// The operations through which the settings page changes what the Gateway runs with, and the
// restart that makes a running Gateway pick the change up.
#include "GatewayLifecycleKeys.h"
#include "GatewayLifecycleModel.h"
#include "GatewayStartupError.h"
#include "common/Preferences.h"
#include "platform/GatewayServiceManaging.h"

#include <QFile>

namespace pylora::lifecycle {

using State = platform::GatewayServiceStatus;

using namespace std::chrono;
using namespace keys;

namespace {

// Stores the prepared configuration in the shared slot. If the preparation throws or is cancelled
// first, the slot stays empty and the caller sees no value.
QCoro::Task<> runPrepare(GatewayLifecycleModel::Prepare prepare, std::optional<GatewayNetworkSettings> settings,
                         std::shared_ptr<std::optional<ManagedGatewayConfiguration>> into, Cancellation token)
{
    *into = co_await prepare(std::move(settings), std::move(token));
}

// Lambdas are made here, outside any coroutine frame: GCC 12 copies the captures of a lambda
// made inside a coroutine unreliably.
TaskHandle<> startPrepare(GatewayLifecycleModel::Prepare prepare, std::optional<GatewayNetworkSettings> settings,
                          std::shared_ptr<std::optional<ManagedGatewayConfiguration>> into)
{
    // The closure takes copies of everything. The shared slot keeps `into` alive for as long as
    // the task runs, even after the awaiting coroutine has gone.
    return TaskHandle<>::start([prepare = std::move(prepare), settings = std::move(settings), into](Cancellation token) {
        return runPrepare(prepare, settings, into, std::move(token));
    });
}

// Runs `body` through the operation runner; the result is the body's own flag, not the runner's.
QCoro::Task<bool> runFlagged(GatewayLifecycleModel *model, std::shared_ptr<bool> flag, std::function<QCoro::Task<>()> body)
{
    // The runner's own success is ignored. The caller learns whether the body got past its write
    // point. For example, a save whose restart later times out still returns true, while the
    // runner records the error message.
    co_await model->performOperation(false, std::move(body));
    co_return *flag;
}

// SHA-256 of the key's text (not of the bytes it encodes), as the Gateway shows it.
std::optional<QString> keyFingerprint(const std::optional<QString> &key)
{
    // An absent or empty key has no fingerprint, so the page shows none instead of the digest of
    // an empty text.
    if (!key || key->isEmpty())
        return std::nullopt;
    return hexDigest(key->toUtf8());
}

} // namespace

// This is called between the awaits of an operation body. It stops the body once the runner's task
// was cancelled, for example by suspendManagement, or once the management gate no longer holds.
void GatewayLifecycleModel::checkManagement() const
{
    // A failed check is a cancellation: the user sees no message of its own.
    if (m_operationTask.isCancelled() || !managementGateHolds())
        throw CancelledError();
}

QCoro::Task<ManagedGatewayConfiguration> GatewayLifecycleModel::prepareConfiguration(std::optional<GatewayNetworkSettings> settings)
{
    // The slot is shared with the started task, so a preparation that ends after this frame has
    // gone still writes somewhere valid.
    auto into = std::make_shared<std::optional<ManagedGatewayConfiguration>>();
    auto work = startPrepare(m_setup.prepare, std::move(settings), into);
    // The work is tied to the running operation's token. Past prepareLimit the preparation is
    // cancelled and waited for, then reported as a time-out, because it must not go on behind the
    // next operation.
    co_await bounded(work, m_setup.prepareLimit, QStringLiteral("preparing the Gateway configuration"), m_operationTask.token(),
                     Overrun::cancelAndWait);
    // When bounded returns but no configuration was stored, the preparation counts as cancelled.
    if (!*into)
        throw CancelledError();
    co_return std::move(**into);
}

void GatewayLifecycleModel::publishNetworkSettings(const ManagedGatewayConfiguration &configuration)
{
    const bool acceptance = m_setup.configurationStore.isAcceptance();
    // A missing device name or port falls back to the defaults of the current edition, acceptance
    // or not.
    GatewayNetworkSettings settings{configuration.deviceName.value_or(defaultNetworkSettings(acceptance).deviceName),
                                    int(configuration.port.value_or(defaultGatewayPort(acceptance)))};
    // Listeners are notified only when the published values really change.
    if (settings == m_networkSettings)
        return;
    m_networkSettings = std::move(settings);
    emit networkSettingsChanged();
}

QCoro::Task<> GatewayLifecycleModel::saveDeviceName(QString name)
{
    QPointer self(this);
    checkManagement();
    // A full preparation runs first only when gateway.json is missing. Otherwise the stored file's
    // device name is updated directly.
    if (!QFile::exists(m_setup.configurationStore.filePath(QStringLiteral("gateway.json")))) {
        co_await prepareConfiguration(std::nullopt);
        if (!self)
            throw CancelledError();
    }
    // Checked again because management may have been lost during the awaited preparation.
    checkManagement();
    publishNetworkSettings(m_setup.configurationStore.updateDeviceName(name));
}

QCoro::Task<bool> GatewayLifecycleModel::saveNetworkSettings(QString deviceName, int port)
{
    // While another operation is running, the request is refused at once with false. It is not
    // queued.
    if (m_isWorking)
        return completed(false);
    auto written = std::make_shared<bool>(false);
    const QString name = deviceName.trimmed();
    QPointer self(this);
    std::function<QCoro::Task<>()> body = [this, self, written, name, port]() -> QCoro::Task<> {
        CodexAPISettings codexAPI;
        try {
            if (const auto stored = m_setup.configurationStore.loadStoredCodexAPIConfiguration())
                codexAPI = stored->settings();
        } catch (const std::exception &) {
            // An unreadable API file counts as a switched-off one here; its own save reports it.
        }
        // The stored API settings are checked against the requested port before anything is
        // prepared. A throw here fails the operation while written is still false.
        codexAPI.validate(port);
        // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary twice.
        std::optional<GatewayNetworkSettings> requested = GatewayNetworkSettings{name, port};
        const auto configuration = co_await prepareConfiguration(std::move(requested));
        if (!self)
            throw CancelledError();
        checkManagement();
        *written = true;
        co_await restartToApplyConfiguration(configuration, true);
        if (!self)
            throw CancelledError();
        forgetRecoveryHistory();
        publishNetworkSettings(configuration);
        // The published version changes only after the restart has finished, so a failed restart
        // leaves the old one shown.
        if (m_codexVersion != configuration.codexVersion) {
            m_codexVersion = configuration.codexVersion;
            emit codexVersionChanged();
        }
    };
    return runFlagged(this, written, std::move(body));
}

QCoro::Task<bool> GatewayLifecycleModel::saveCodexAPISettings(CodexAPISettings settings, bool rotateKey)
{
    // Unlike saveNetworkSettings, this is also refused while a disable is stopping the service.
    if (m_isWorking || m_stopping)
        return completed(false);
    auto written = std::make_shared<bool>(false);
    QPointer self(this);
    std::function<QCoro::Task<>()> body = [this, self, written, settings, rotateKey]() -> QCoro::Task<> {
        // Validation uses the currently published port, not a port from the configuration being
        // prepared.
        settings.validate(m_networkSettings.port);
        const auto configuration = co_await prepareConfiguration(std::nullopt);
        if (!self)
            throw CancelledError();
        checkManagement();
        // The file is written only after preparation and the management check succeed. A failure
        // before this point leaves the stored API settings untouched.
        m_setup.configurationStore.writeCodexAPIConfiguration(settings, rotateKey);
        *written = true;
        publishCodexAPISettings(settings);
        co_await restartToApplyConfiguration(configuration, true);
        if (!self)
            throw CancelledError();
        forgetRecoveryHistory();
    };
    return runFlagged(this, written, std::move(body));
}

QCoro::Task<bool> GatewayLifecycleModel::saveGenerationAPISettings(bool enabled, bool rotateKey)
{
    if (m_isWorking || m_stopping)
        return completed(false);
    auto written = std::make_shared<bool>(false);
    QPointer self(this);
    std::function<QCoro::Task<>()> body = [this, self, written, enabled, rotateKey]() -> QCoro::Task<> {
        const auto configuration = co_await prepareConfiguration(std::nullopt);
        if (!self)
            throw CancelledError();
        checkManagement();
        m_setup.configurationStore.writeGenerationAPIConfiguration(enabled, rotateKey);
        *written = true;
        publishGenerationAPISettings(GenerationAPISettings{enabled});
        co_await restartToApplyConfiguration(configuration, true);
        if (!self)
            throw CancelledError();
        forgetRecoveryHistory();
    };
    return runFlagged(this, written, std::move(body));
}

void GatewayLifecycleModel::publishCodexAPISettings(const CodexAPISettings &settings)
{
    if (settings == m_codexAPISettings)
        return;
    m_codexAPISettings = settings;
    emit codexAPISettingsChanged();
}

void GatewayLifecycleModel::publishGenerationAPISettings(const GenerationAPISettings &settings)
{
    if (settings == m_generationAPISettings)
        return;
    m_generationAPISettings = settings;
    emit generationAPISettingsChanged();
}

std::optional<QString> GatewayLifecycleModel::codexAPIKeyFingerprint() const
{
    try {
        // An unreadable stored configuration yields no fingerprint instead of an error.
        if (const auto stored = m_setup.configurationStore.loadStoredCodexAPIConfiguration())
            return keyFingerprint(stored->key);
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

std::optional<QString> GatewayLifecycleModel::generationAPIKeyFingerprint() const
{
    try {
        if (const auto stored = m_setup.configurationStore.loadStoredGenerationAPIConfiguration())
            return keyFingerprint(stored->key);
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

QCoro::Task<> GatewayLifecycleModel::restartToApplyConfiguration(ManagedGatewayConfiguration configuration, bool registerIfNotRegistered)
{
    QPointer self(this);
    // Captures by reference. It is rerun after each await, because the model may be gone or no
    // longer allowed to manage.
    auto check = [&] {
        if (!self)
            throw CancelledError();
        checkManagement();
    };
    check();
    reloadDesiredRunning();
    // Switched off: the new files wait for the next start.
    if (!m_desiredRunning)
        co_return;
    // Only an enabled service is restarted, or a not-registered one when the caller allows
    // registering. saveNetworkSettings passes true, so a wanted but unregistered service gets
    // registered. registerRelay passes false, so it only restarts an enabled service.
    if (!(m_state == State::Enabled || (registerIfNotRegistered && m_state == State::NotRegistered)))
        co_return;
    if (!m_setup.service)
        co_return;
    m_setup.preflight();
    const auto token = m_operationTask.token();
    // Unregistering first makes the following registration start the Gateway with the new files.
    if (m_state == State::Enabled) {
        co_await unregisterService(token);
        check();
    }
    // The desired state is read again, because it may have been switched off while unregistering.
    // In that case the service stays unregistered.
    reloadDesiredRunning();
    if (!m_desiredRunning)
        co_return;
    co_await callServiceBounded(true, QStringLiteral("registering the login service"), token);
    check();
    refresh();
    // The readiness timeout is converted from seconds; for example, 30.0 gives a deadline 30 s
    // from now on the boot clock.
    const auto deadline = now() + duration_cast<BootClock::duration>(duration<double>(m_setup.policy.readinessTimeout));
    co_await waitForReadiness(std::move(configuration), std::nullopt, deadline, token);
}

} // namespace pylora::lifecycle
