/*
 * Keeps the host settings screen's state as drafts the user edits, baselines read from the
 * lifecycle model, status reads, notices and pending confirmations. Every change goes through
 * notify with a mask of groups, which emits one signal per named group and always derivedChanged,
 * so bound values recompute. Lifecycle and status-model signals only refresh the derived values
 * and status keys. Long work runs as tasks in one group, started by the start and confirm methods.
 * While an operation runs, the gate is closed and the reset and sync methods leave drafts and
 * baselines alone.
 */
#include "HostSettingsModel.h"

#include "SettingsLog.h"
#include "common/Text.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/RelayEnrollmentClient.h"

#include <QMetaEnum>

#include <algorithm>
#include <limits>

namespace pylora::settings {

using lifecycle::CodexAPISettings;
using lifecycle::GatewayNetworkSettings;

// Missing hooks fall back to the static defaults, so the tasks can call them without checking for
// empty.
HostSettingsModel::HostSettingsModel(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_lifecycle(m_setup.lifecycle), m_status(m_setup.status)
{
    if (!m_setup.hasRunningSessions)
        m_setup.hasRunningSessions = &HostSettingsModel::defaultHasRunningSessions;
    if (!m_setup.readNotificationStatus)
        m_setup.readNotificationStatus = &HostSettingsModel::defaultReadNotificationStatus;
    if (!m_setup.readCodexAPIStatus)
        m_setup.readCodexAPIStatus = &HostSettingsModel::defaultReadCodexAPIStatus;
    if (!m_setup.readGenerationAPIStatus)
        m_setup.readGenerationAPIStatus = &HostSettingsModel::defaultReadGenerationAPIStatus;
    if (!m_setup.sendNotificationCommand)
        m_setup.sendNotificationCommand = &HostSettingsModel::defaultSendNotificationCommand;

    // Drafts start equal to the lifecycle model's saved network settings; the relay URL draft is
    // empty when no relay is set.
    m_baselines.network = m_lifecycle->networkSettings();
    m_drafts.deviceName = m_baselines.network.deviceName;
    m_drafts.portText = QString::number(m_baselines.network.port);
    const auto &relay = m_lifecycle->relaySettings();
    m_drafts.relayURL = relay ? relay->baseUrl : QString();
    // Fills the API drafts, baselines and key fingerprints from the lifecycle model.
    syncCodexAPIFields();
    syncGenerationAPIFields();

    // The derived values and the status keys read the lifecycle and status models too.
    auto *lifecycleModel = m_lifecycle.data();
    // Each of these lifecycle signals can change gateOpen, the status texts or the status keys, so
    // all of them lead to lifecycleOrStatusChanged.
    for (auto signal : {&lifecycle::GatewayLifecycleModel::isWorkingChanged, &lifecycle::GatewayLifecycleModel::stoppingChanged,
                        &lifecycle::GatewayLifecycleModel::networkSettingsChanged, &lifecycle::GatewayLifecycleModel::desiredRunningChanged,
                        &lifecycle::GatewayLifecycleModel::stateChanged, &lifecycle::GatewayLifecycleModel::relaySettingsChanged})
        connect(lifecycleModel, signal, this, &HostSettingsModel::lifecycleOrStatusChanged);
    // The status model is optional; without it only the lifecycle signals drive the derived
    // values.
    if (m_status)
        connect(m_status.data(), &gateway::GatewayStatusModel::healthChanged, this, &HostSettingsModel::lifecycleOrStatusChanged);
}

// The tasks check that the model still exists after each wait; the group cancels them, which ends their waits early.
HostSettingsModel::~HostSettingsModel() = default;

// Work runs inside m_tasks, which hands each task its cancellation token.
void HostSettingsModel::launch(std::function<QCoro::Task<>(Cancellation)> work)
{
    m_tasks.start(std::move(work));
}

QCoro::Task<> HostSettingsModel::waitForTasks()
{
    return m_tasks.wait();
}

// --- Drafts

void HostSettingsModel::setDeviceName(const QString &name)
{
    // Equal text returns without emitting anything.
    if (m_drafts.deviceName == name)
        return;
    m_drafts.deviceName = name;
    // An edit clears the name notice only when no operation runs, so a save's notice is not lost
    // while the save is pending.
    const bool clearsNotice = !m_operation && m_notices.name;
    if (clearsNotice)
        m_notices.name.reset();
    notify(clearsNotice ? drafts | notices : drafts);
}

void HostSettingsModel::setPortText(const QString &text)
{
    if (m_drafts.portText == text)
        return;
    m_drafts.portText = text;
    // notices is added only when afterPortTextChange cleared the port notice.
    notify(drafts | afterPortTextChange());
}

void HostSettingsModel::setPortTextFromModel(const QString &text)
{
    // The observer runs even when the text stays the same, as an assignment does.
    m_drafts.portText = text;
    notify(drafts | afterPortTextChange());
}

// Returns the extra group to notify: notices when the port notice was cleared, else 0.
unsigned HostSettingsModel::afterPortTextChange()
{
    // A pending recovery keeps its notice while the user edits.
    if (m_operation || m_notices.recoveryPort || !m_notices.port)
        return 0;
    m_notices.port.reset();
    return notices;
}

// Each generated setter ignores equal values and otherwise reports only the drafts group.
#define PYLORA_SETTER(setter, member, type)                                                                                                \
    void HostSettingsModel::setter(type value)                                                                                             \
    {                                                                                                                                      \
        if (member == value)                                                                                                               \
            return;                                                                                                                        \
        member = value;                                                                                                                    \
        notify(drafts);                                                                                                                    \
    }
PYLORA_SETTER(setRelayURL, m_drafts.relayURL, const QString &)
PYLORA_SETTER(setEnrollmentCode, m_drafts.enrollmentCode, const QString &)
PYLORA_SETTER(setNotificationOrigin, m_drafts.notificationOrigin, const QString &)
PYLORA_SETTER(setNotificationEnrollmentCode, m_drafts.notificationEnrollmentCode, const QString &)
PYLORA_SETTER(setCodexAPIEnabled, m_drafts.codexAPIEnabled, bool)
PYLORA_SETTER(setCodexAPIHost, m_drafts.codexAPIHost, const QString &)
PYLORA_SETTER(setCodexAPIPort, m_drafts.codexAPIPort, const QString &)
PYLORA_SETTER(setGenerationAPIEnabled, m_drafts.generationAPIEnabled, bool)
#undef PYLORA_SETTER

void HostSettingsModel::notify(unsigned groups)
{
    if (groups & drafts)
        emit draftsChanged();
    if (groups & baselines)
        emit baselinesChanged();
    if (groups & reads)
        emit readsChanged();
    if (groups & notices)
        emit noticesChanged();
    if (groups & confirmations)
        emit confirmationsChanged();
    // Emitted on every notify, even for a zero mask, because most derived values mix several
    // groups.
    emit derivedChanged();
    // Without the lifecycle model the API status key falls back to the applied port.
    if (groups & baselines)
        emit statusKeysChanged();
}

// Drafts and baselines are unchanged here; only values that read the other models need refreshing.
void HostSettingsModel::lifecycleOrStatusChanged()
{
    emit derivedChanged();
    emit statusKeysChanged();
}

// Setting the same operation again emits nothing.
void HostSettingsModel::setOperation(std::optional<Operation> operation)
{
    if (m_operation == operation)
        return;
    m_operation = operation;
    emit operationChanged();
    emit derivedChanged();
}

QString HostSettingsModel::operationName() const
{
    if (!m_operation)
        return {};
    // The name is the enum key from Qt's meta-object, e.g. Operation::codexAPI gives "codexAPI".
    return QString::fromLatin1(QMetaEnum::fromType<Operation>().valueToKey(int(*m_operation)));
}

void HostSettingsModel::setBaseline(const GatewayNetworkSettings &baseline)
{
    if (m_baselines.network == baseline)
        return;
    m_baselines.network = baseline;
    notify(baselines);
}

void HostSettingsModel::setNotice(std::optional<SettingsNotice> &notice, std::optional<SettingsNotice> value, unsigned alsoChanged)
{
    // Always notifies, even when the notice is unchanged.
    notice = std::move(value);
    notify(notices | alsoChanged);
}

QVariant HostSettingsModel::noticeValue(const std::optional<SettingsNotice> &notice)
{
    // No notice gives an invalid QVariant.
    return notice ? QVariant::fromValue(*notice) : QVariant();
}

// --- Derived values

bool HostSettingsModel::gateOpen() const
{
    // Closed while any operation runs, when the lifecycle model is gone, or while it is working or
    // stopping.
    return !m_operation && m_lifecycle && !m_lifecycle->isWorking() && !m_lifecycle->stopping();
}

bool HostSettingsModel::hasNameChange() const
{
    // Only the draft is trimmed, so surrounding spaces alone do not count as a change.
    return m_drafts.deviceName.trimmed() != m_baselines.network.deviceName;
}

std::optional<QString> HostSettingsModel::nameValidationMessage() const
{
    // Counted with graphemeCount on the trimmed text; a count of 0 or above 80 fails.
    const qsizetype count = graphemeCount(m_drafts.deviceName.trimmed());
    if (count >= 1 && count <= 80)
        return std::nullopt;
    return QStringLiteral("名称去除前后空白后须为 1–80 个字符。");
}

bool HostSettingsModel::canSaveName() const
{
    return hasNameChange() && !nameValidationMessage() && gateOpen();
}

bool HostSettingsModel::canSavePort() const
{
    // The saved port is refused unless a recovery port is pending, and values outside 1024–65535
    // are refused; with a saved port of 8080, "80" and "8080" fail and "9000" passes.
    const auto port = parsedPort();
    if (port == m_baselines.network.port && !m_notices.recoveryPort)
        return false;
    if (!port || *port < 1024 || *port > 65535)
        return false;
    return gateOpen();
}

std::optional<QString> HostSettingsModel::relayURLValidationMessage() const
{
    // An empty URL is not an error; canRegisterRelay refuses it separately.
    if (m_drafts.relayURL.trimmed().isEmpty())
        return std::nullopt;
    try {
        lifecycle::normalizeRelayURL(m_drafts.relayURL);
    } catch (const Error &error) {
        return error.description();
    }
    return std::nullopt;
}

std::optional<QString> HostSettingsModel::enrollmentCodeValidationMessage() const
{
    const QString code = m_drafts.enrollmentCode.trimmed();
    // An empty code passes here; registration refuses it separately.
    if (code.isEmpty() || lifecycle::isRelayCredential(code))
        return std::nullopt;
    return QStringLiteral("注册码必须是 64 位十六进制字符串。");
}

bool HostSettingsModel::canRegisterRelay() const
{
    return gateOpen() && !m_drafts.relayURL.trimmed().isEmpty() && !relayURLValidationMessage() && !m_drafts.enrollmentCode.trimmed().isEmpty() &&
           !enrollmentCodeValidationMessage();
}

std::optional<CodexAPISettings> HostSettingsModel::codexAPIDraft() const
{
    // Empty only when the text is not a decimal number.
    const auto port = parseDecimal(m_drafts.codexAPIPort.trimmed());
    if (!port)
        return std::nullopt;
    // A port beyond int's range can never be valid; clamping keeps it invalid and comparable.
    const int clamped = int(std::clamp<qint64>(*port, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return CodexAPISettings{m_drafts.codexAPIEnabled, m_drafts.codexAPIHost.trimmed(), clamped};
}

std::optional<QString> HostSettingsModel::codexAPIValidationMessage() const
{
    // A disabled API skips validation, since a request then keeps the saved host and port with
    // enabled cleared.
    if (!m_drafts.codexAPIEnabled)
        return std::nullopt;
    const auto draft = codexAPIDraft();
    if (!draft)
        return QStringLiteral("端口必须是 1024–65535 的整数。");
    try {
        // Checked against the Gateway's own port, taken from the lifecycle model when it exists,
        // else from the baseline.
        draft->validate(m_lifecycle ? m_lifecycle->networkSettings().port : m_baselines.network.port);
    } catch (const Error &error) {
        return error.description();
    }
    return std::nullopt;
}

bool HostSettingsModel::hasCodexAPIChange() const
{
    const auto draft = codexAPIDraft();
    // An unparsable port counts as a change, so it cannot pass as equal to the baseline.
    return !draft || *draft != m_baselines.codexAPI;
}

bool HostSettingsModel::hasUnappliedChanges() const
{
    if (hasNameChange())
        return true;
    const auto port = parsedPort();
    // Unparsable port text counts as an unapplied change too.
    if (!port || *port != m_baselines.network.port)
        return true;
    if (hasCodexAPIChange())
        return true;
    return hasGenerationAPIChange();
}

QString HostSettingsModel::apiStatusKey() const
{
    // The key joins the port with the health's appServer, e.g. port 8080 with no health gives
    // "8080:offline".
    const int port = m_lifecycle ? m_lifecycle->networkSettings().port : m_baselines.network.port;
    const auto *health = m_status && m_status->health() ? &*m_status->health() : nullptr;
    return QString::number(port) + QLatin1Char(':') + (health ? health->appServer : QStringLiteral("offline"));
}

bool HostSettingsModel::notificationStatusKey() const
{
    // True only with a health report while the lifecycle model is idle and not stopping.
    return m_status && m_status->health() && m_lifecycle && !m_lifecycle->isWorking() && !m_lifecycle->stopping();
}

// --- Synchronisation

void HostSettingsModel::resetName()
{
    if (m_operation)
        return;
    // Goes through setDeviceName, which skips the notify when the text is unchanged.
    setDeviceName(m_lifecycle->networkSettings().deviceName);
    m_notices.name.reset();
    notify(notices);
}

void HostSettingsModel::resetPort()
{
    if (m_operation)
        return;
    setPortTextFromModel(QString::number(m_lifecycle->networkSettings().port));
    // A pending recovery keeps its port notice.
    if (!m_notices.recoveryPort)
        m_notices.port.reset();
    notify(notices);
}

void HostSettingsModel::syncCodexAPIFields()
{
    if (m_operation)
        return;
    // Overwrites the API drafts with the saved settings, discarding unapplied edits.
    m_baselines.codexAPI = m_lifecycle->codexAPISettings();
    m_drafts.codexAPIEnabled = m_baselines.codexAPI.enabled;
    m_drafts.codexAPIHost = m_baselines.codexAPI.host;
    m_drafts.codexAPIPort = QString::number(m_baselines.codexAPI.port);
    m_baselines.codexAPIKeyFingerprint = m_lifecycle->codexAPIKeyFingerprint();
    notify(drafts | baselines);
}

void HostSettingsModel::syncGenerationAPIFields()
{
    if (m_operation)
        return;
    m_baselines.generationAPI = m_lifecycle->generationAPISettings();
    m_drafts.generationAPIEnabled = m_baselines.generationAPI.enabled;
    m_baselines.generationAPIKeyFingerprint = m_lifecycle->generationAPIKeyFingerprint();
    notify(drafts | baselines);
}

void HostSettingsModel::discardUnappliedChanges()
{
    if (m_operation)
        return;
    setBaseline(m_lifecycle->networkSettings());
    resetName();
    resetPort();
    syncCodexAPIFields();
    syncGenerationAPIFields();
}

void HostSettingsModel::syncNetworkSettings()
{
    // Runs only when the saved settings differ from the baseline and no operation is active.
    if (m_operation || m_baselines.network == m_lifecycle->networkSettings())
        return;
    // Taken before the baseline changes, because hasNameChange compares against it.
    const bool nameEdited = hasNameChange();
    const auto port = parsedPort();
    const int oldPort = m_baselines.network.port;
    setBaseline(m_lifecycle->networkSettings());
    if (!nameEdited)
        setDeviceName(m_baselines.network.deviceName);
    // The port text follows only if it still showed the old saved port: draft "8080" with
    // 8080→9000 becomes "9000", while a draft of "8123" stays.
    if (port && *port == oldPort)
        setPortTextFromModel(QString::number(m_baselines.network.port));
}

void HostSettingsModel::syncCodexAPISettings()
{
    if (m_operation)
        return;
    // Measured against the old baseline, so a user's unapplied edit survives the refresh.
    const bool edited = hasCodexAPIChange();
    m_baselines.codexAPI = m_lifecycle->codexAPISettings();
    m_baselines.codexAPIKeyFingerprint = m_lifecycle->codexAPIKeyFingerprint();
    notify(baselines);
    if (!edited)
        syncCodexAPIFields();
}

void HostSettingsModel::syncGenerationAPISettings()
{
    if (m_operation)
        return;
    const bool edited = hasGenerationAPIChange();
    m_baselines.generationAPI = m_lifecycle->generationAPISettings();
    m_baselines.generationAPIKeyFingerprint = m_lifecycle->generationAPIKeyFingerprint();
    notify(baselines);
    if (!edited)
        syncGenerationAPIFields();
}

// --- Confirmations

void HostSettingsModel::dismissPortConfirmation()
{
    if (!m_confirmations.pendingPort && !m_confirmations.portMessage)
        return;
    m_confirmations.pendingPort.reset();
    m_confirmations.portMessage.reset();
    notify(confirmations);
}

void HostSettingsModel::dismissCodexAPIConfirmation()
{
    if (!m_confirmations.pendingCodexAPI && !m_confirmations.codexAPI)
        return;
    m_confirmations.pendingCodexAPI.reset();
    m_confirmations.codexAPI.reset();
    notify(confirmations);
}

void HostSettingsModel::dismissGenerationAPIConfirmation()
{
    if (!m_confirmations.pendingGenerationAPI && !m_confirmations.generationAPI)
        return;
    m_confirmations.pendingGenerationAPI.reset();
    m_confirmations.generationAPI.reset();
    notify(confirmations);
}

void HostSettingsModel::confirmPortChange()
{
    // Copied before dismissing, which clears it.
    const auto port = m_confirmations.pendingPort;
    dismissPortConfirmation();
    if (!port)
        return;
    const int chosen = *port;
    // The chosen port is captured by value, so later edits do not change what is saved.
    launch([this, chosen](Cancellation) { return savePort(chosen); });
}

void HostSettingsModel::confirmCodexAPI()
{
    // Without a pending target, only the question is closed; confirmCodexAPIChange does the
    // dismissing otherwise.
    if (!m_confirmations.pendingCodexAPI) {
        dismissCodexAPIConfirmation();
        return;
    }
    launch([this](Cancellation) { return confirmCodexAPIChange(); });
}

void HostSettingsModel::confirmGenerationAPI()
{
    // Copied before dismissing, since dismissing clears the pending settings.
    const auto pending = m_confirmations.pendingGenerationAPI;
    dismissGenerationAPIConfirmation();
    if (!pending)
        return;
    const bool enabled = pending->settings.enabled;
    const bool rotateKey = pending->rotateKey;
    launch([this, enabled, rotateKey](Cancellation) { return applyGenerationAPI(enabled, rotateKey); });
}

// --- Starters

void HostSettingsModel::startSaveName()
{
    launch([this](Cancellation) { return saveName(); });
}

void HostSettingsModel::startCheckPort(bool useRecoveryPort)
{
    launch([this, useRecoveryPort](Cancellation) { return checkPort(useRecoveryPort); });
}

void HostSettingsModel::startRegisterRelay()
{
    launch([this](Cancellation) { return registerRelay(); });
}

void HostSettingsModel::startRemoveRelay()
{
    launch([this](Cancellation) { return removeRelay(); });
}

void HostSettingsModel::startRefreshCodexAPIStatus()
{
    launch([this](Cancellation token) { return refreshCodexAPIStatus(std::move(token)); });
}

void HostSettingsModel::startRefreshGenerationAPIStatus()
{
    launch([this](Cancellation token) { return refreshGenerationAPIStatus(std::move(token)); });
}

void HostSettingsModel::startRequestCodexAPIApply(bool rotateKey)
{
    launch([this, rotateKey](Cancellation) { return requestCodexAPIApply(rotateKey); });
}

void HostSettingsModel::startRequestGenerationAPIApply(bool rotateKey)
{
    launch([this, rotateKey](Cancellation) { return requestGenerationAPIApply(rotateKey); });
}

void HostSettingsModel::startLoadNotifications()
{
    launch([this](Cancellation token) { return loadNotifications(std::move(token)); });
}

void HostSettingsModel::startSendNotificationCommand(const QString &action, const QVariant &enabled)
{
    // An invalid or null QVariant gives no value; anything else is read with toBool.
    std::optional<bool> value;
    if (enabled.isValid() && !enabled.isNull())
        value = enabled.toBool();
    launch([this, action, value](Cancellation) { return sendNotificationCommand(action, value); });
}

} // namespace pylora::settings
