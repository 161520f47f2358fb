/*
 * Drives the pairing page. Setters take inputs from QML or from the shell's models, copy them into
 * fields, and emit the change signals the page's properties listen on. Three PageWork objects run
 * the appearance, polling and completion coroutines, with keys updated from the management model's
 * pairing state. Button actions go to the management model through startAction and capture only
 * the model, except retry, which the page's own handle holds and leave cancels. tick recomputes
 * the QR key and card state and signals only when either changed; the one-second timer runs it
 * only while the page is active with a code in progress.
 */
#include "PairingPageModel.h"

#include "PairingQRImage.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"

#include <QJsonValue>
#include <QQmlEngine>

namespace pylora::pairing {

namespace {
// Preferences key holding the chosen endpoint URL. setPreferences reads it back and setEndpoint
// writes it.
const QString kEndpointKey = QStringLiteral("pairingEndpoint");
using Scope = gateway::DeviceGrantScope;
} // namespace

// Delegates with a default Environment and no image store; tick later takes the store from the QML
// engine or makes its own.
PairingPageModel::PairingPageModel(QObject *parent) : PairingPageModel(Environment{}, nullptr, parent) {}

// Each PageWork gets a lambda that calls back into this object. As unique_ptr members declared
// after every field those coroutines read, they are destroyed before those fields.
PairingPageModel::PairingPageModel(Environment environment, std::shared_ptr<PairingQRImages> images, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_images(std::move(images))
    , m_appearance(std::make_unique<PageWork>([this](Cancellation token) { return appearance(std::move(token)); }))
    , m_polling(std::make_unique<PageWork>([this](Cancellation token) { return polling(std::move(token)); }))
    , m_completion(std::make_unique<PageWork>([this](Cancellation token) { return completion(std::move(token)); }))
{
    // Re-evaluates the image rule in tick against the environment clock once a second.
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &PairingPageModel::tick);
    // Every change of the scope, the choice or the project list tells through grantChanged.
    connect(this, &PairingPageModel::grantChanged, this, &PairingPageModel::updateScopeRows);
}

// Model connections are dropped first, so a pairingChanged raised while leave cancels the pairing
// cannot call modelPairingChanged back into the object being destroyed.
PairingPageModel::~PairingPageModel()
{
    // The shell unloads the page without hiding it first, so going away is leaving the screen.
    // The tied work ends with the page; button actions run on in the model and find the page gone.
    for (const auto &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    // Only a shown page leaves here; a hidden one already left through setActive(false) and
    // disappear.
    if (m_active)
        leave();
    // Cancels a retry started while the page was hidden; for a shown page, leave already did.
    m_retry.cancel();
}

// Drops the old model's connections before wiring the new one, then replays modelPairingChanged so
// work keys, the ticker and the QR card follow the new model at once. A null model leaves the page
// in Setup.
void PairingPageModel::setModel(management::GatewayManagementModel *model)
{
    if (m_model == model)
        return;
    for (const auto &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        // projectsChanged emits grantChanged, which also rebuilds the scope rows through the
        // constructor's self-connection.
        m_modelConnections << connect(model, &management::GatewayManagementModel::pairingChanged, this, &PairingPageModel::modelPairingChanged)
                           << connect(model, &management::GatewayManagementModel::projectsChanged, this, [this] {
                                  emit grantChanged();
                                  emit pageChanged();
                              });
    }
    emit modelChanged();
    // Called directly because the connection only catches later pairing changes, not a pairing
    // already under way in the new model.
    modelPairingChanged();
    emit grantChanged();
}

void PairingPageModel::setLifecycleModel(lifecycle::GatewayLifecycleModel *model)
{
    if (m_lifecycle == model)
        return;
    m_lifecycle = model;
    // readSources rewires both sources, so swapping either one reconnects both.
    readSources();
    emit modelChanged();
}

void PairingPageModel::setStatusModel(gateway::GatewayStatusModel *model)
{
    if (m_status == model)
        return;
    m_status = model;
    readSources();
    emit modelChanged();
}

// Both source models feed one apply lambda, which copies the port, relay settings and relay state
// through the page's own setters. Those setters skip unchanged values, so a source signal that
// changes nothing emits nothing. A missing lifecycle model leaves port and relay settings as they
// were; a missing status model leaves the relay state.
void PairingPageModel::readSources()
{
    for (const auto &connection : std::as_const(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    const auto apply = [this] {
        if (m_lifecycle) {
            setPort(m_lifecycle->port());
            const auto &relay = m_lifecycle->relaySettings();
            // Flattens the relay settings to a map with baseUrl and routeId, so relayBaseUrl and
            // relayRouteId read them the same way as settings set from QML. No relay becomes an
            // invalid QVariant, which hasRelay reads as false.
            setRelaySettings(relay ? QVariant(QVariantMap{{QStringLiteral("baseUrl"), relay->baseUrl}, {QStringLiteral("routeId"), relay->routeId}})
                                   : QVariant());
        }
        if (m_status) {
            const auto &health = m_status->health();
            // No health report, or one without a relay part, clears the relay state to nullopt.
            setRelayState(health && health->relay ? std::optional(health->relay->state) : std::nullopt);
        }
    };
    if (m_lifecycle) {
        m_sourceConnections << connect(m_lifecycle, &lifecycle::GatewayLifecycleModel::networkSettingsChanged, this, apply)
                            << connect(m_lifecycle, &lifecycle::GatewayLifecycleModel::relaySettingsChanged, this, apply);
    }
    if (m_status)
        m_sourceConnections << connect(m_status, &gateway::GatewayStatusModel::healthChanged, this, apply);
    // Applied once now because the connections only catch later changes.
    apply();
}

void PairingPageModel::setPreferences(Preferences *preferences)
{
    if (m_preferences == preferences)
        return;
    m_preferences = preferences;
    // Null preferences, a missing value or a non-string value all give an empty endpoint. Unlike
    // setEndpoint, loading does not write the value back.
    const auto saved = preferences ? preferences->value(kEndpointKey) : std::nullopt;
    m_endpoint = saved && saved->isString() ? saved->toString() : QString();
    emit endpointChanged();
    emit grantChanged();
}

// Hiding runs disappear first, so the model's pairing is cancelled and the card re-evaluated. Keys
// are updated before the works are switched, so they see the current pairing state.
void PairingPageModel::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    if (!active)
        disappear();
    updateWorkKeys();
    m_appearance->setActive(active);
    m_polling->setActive(active);
    m_completion->setActive(active);
    // The ticker starts only when shown with a code in progress; hiding stops it through leave.
    if (active && isPairingInProgress())
        m_ticker.start();
    emit activeChanged();
}

void PairingPageModel::setPort(int port)
{
    if (m_port == port)
        return;
    m_port = port;
    // The appearance work is keyed on the port, since its detection runs for this port.
    m_appearance->setKey(port);
    emit portChanged();
}

void PairingPageModel::setRemote(bool remote)
{
    const PairingMethod method = remote ? PairingMethod::remote : PairingMethod::local;
    if (m_method == method)
        return;
    m_method = method;
    emit methodChanged();
}

void PairingPageModel::setRelaySettings(const QVariant &settings)
{
    if (m_relaySettings == settings)
        return;
    m_relaySettings = settings;
    // grantChanged too, because generateRemoteEnabled reads hasRelay.
    emit relayChanged();
    emit grantChanged();
}

QVariant PairingPageModel::relayState() const
{
    // No state gives an invalid QVariant, not an empty string.
    return m_relayState ? QVariant(gateway::relayStateTexts.text(*m_relayState)) : QVariant();
}

void PairingPageModel::setRelayState(const QVariant &state)
{
    // A null or invalid variant clears the state; any other is parsed as wire text by
    // relayStateOf.
    setRelayState(state.isValid() && !state.isNull() ? std::optional(gateway::relayStateOf(state.toString())) : std::nullopt);
}

void PairingPageModel::setRelayState(std::optional<gateway::RelayState> value)
{
    if (m_relayState == value)
        return;
    m_relayState = value;
    emit relayChanged();
    // grantChanged too, because generateRemoteEnabled reads relayOnline.
    emit grantChanged();
}

QString PairingPageModel::relayBaseUrl() const
{
    return m_relaySettings.toMap().value(QStringLiteral("baseUrl")).toString();
}

QString PairingPageModel::relayRouteId() const
{
    return m_relaySettings.toMap().value(QStringLiteral("routeId")).toString();
}

// A completed pairing reads as Completed first. For example, hasPairingConnection true with
// pairingCompleted false gives InProgress, and a model with no connection gives Setup.
PairingPageModel::State PairingPageModel::state() const
{
    if (m_model && m_model->pairingCompleted())
        return State::Completed;
    return isPairingInProgress() ? State::InProgress : State::Setup;
}

bool PairingPageModel::isPairingInProgress() const
{
    return m_model && m_model->hasPairingConnection() && !m_model->pairingCompleted();
}

bool PairingPageModel::isCreatingPairing() const
{
    return m_model && m_model->isCreatingPairing();
}

bool PairingPageModel::methodPickerEnabled() const
{
    // Locks the method while a code is shown or being created.
    return !isPairingInProgress() && !isCreatingPairing();
}

bool PairingPageModel::errorVisible() const
{
    return m_model && m_model->pairingError().has_value();
}

QString PairingPageModel::errorTitle() const
{
    // The title depends on whether the failure happened with a code in progress.
    return pairingErrorTitle(isPairingInProgress());
}

QString PairingPageModel::errorMessage() const
{
    return m_model ? m_model->pairingErrorMessage() : QString();
}

bool PairingPageModel::nextStepVisible() const
{
    // Shown only once projects have loaded and the list is empty, so an unloaded list never shows
    // the hint.
    return m_model && m_model->pairingCompleted() && m_model->hasLoadedProjects() && m_model->projects().isEmpty();
}

void PairingPageModel::setFullAccess(bool fullAccess)
{
    // Off means the project-limited scope.
    const Scope scope = fullAccess ? Scope::fullAccess : Scope::projects;
    if (m_scope == scope)
        return;
    m_scope = scope;
    emit grantChanged();
}

void PairingPageModel::updateScopeRows()
{
    // Rebuilt from the model's projects and the chosen ids; with no model the rows come from an
    // empty list.
    m_scopeRows.replaceRows(pairing::scopeRows(m_model ? m_model->projects() : QList<gateway::ManagedProject>(), m_projectIds));
}

bool PairingPageModel::scopePickerEnabled() const
{
    return !isCreatingPairing();
}

QString PairingPageModel::projectsErrorMessage() const
{
    return m_model ? m_model->projectsErrorMessage() : QString();
}

GenerateInputs PairingPageModel::generateInputs() const
{
    // Snapshot of everything the generate rules read, in order: creating, scope, whether any
    // project is chosen, and the project list's loading and error flags.
    return {isCreatingPairing(), m_scope, !m_projectIds.isEmpty(), m_model && m_model->isLoadingProjects(), m_model && m_model->hasProjectsError()};
}

bool PairingPageModel::generateDisabled() const
{
    return isGenerateDisabled(generateInputs());
}

void PairingPageModel::setEndpoint(const QString &endpoint)
{
    if (m_endpoint == endpoint)
        return;
    m_endpoint = endpoint;
    // Each change is saved at once, including an empty string.
    if (m_preferences)
        m_preferences->setValue(kEndpointKey, endpoint);
    emit endpointChanged();
    emit grantChanged();
}

void PairingPageModel::setEditingAddress(bool editing)
{
    if (m_isEditingAddress == editing)
        return;
    m_isEditingAddress = editing;
    // isEditingAddress notifies on endpointChanged, and generateLocalReason reads the flag, hence
    // grantChanged as well.
    emit endpointChanged();
    emit grantChanged();
}

QString PairingPageModel::pairingQRImageSource(const QString &key)
{
    return pairingQRImageURL(key);
}

QRCardTexts PairingPageModel::cardTexts() const
{
    // The card texts come from the QR state tick stored and from whether an error shows.
    return qrCardTexts(m_qrState, errorVisible());
}

QString PairingPageModel::scopeLine() const
{
    if (!m_model || !m_model->pairingGrant())
        return {};
    return QStringLiteral("本次范围：") + m_model->pairingGrant()->selectionSummary();
}

QString PairingPageModel::connectionSummary() const
{
    if (!m_model || !m_model->pairingConnection())
        return {};
    const management::PairingConnection &connection = *m_model->pairingConnection();
    // The summary is matched against the endpoints from the last detection.
    return pairingConnectionSummary(connection, m_detected);
}

QStringList PairingPageModel::successDetails() const
{
    return m_model ? pairingSuccessDetails(m_model->pairingResult(), m_model->projects()) : QStringList();
}

void PairingPageModel::setProjectChosen(const QString &projectId, bool chosen)
{
    // Switching on an id the project list lacks does nothing: such a row can only be removed.
    const bool listed = m_model && std::any_of(m_model->projects().begin(), m_model->projects().end(),
                                               [&](const gateway::ManagedProject &p) { return p.id == projectId; });
    // For example, choosing "a" when the project list lacks "a" leaves the set unchanged, yet
    // grantChanged still fires below and rebuilds the scope rows.
    if (chosen && listed)
        m_projectIds.insert(projectId);
    else if (!chosen)
        m_projectIds.remove(projectId);
    emit grantChanged();
}

void PairingPageModel::reloadProjects()
{
    // Captures the model pointer, not this, so the action can run after the page is gone; a model
    // destroyed by then finishes at once.
    startAction([model = m_model](Cancellation token) -> QCoro::Task<> {
        if (model)
            return model->refreshProjects(std::move(token));
        return completed();
    });
}

void PairingPageModel::chooseEndpoint(const QString &id)
{
    // An unknown id leaves the endpoint unchanged.
    for (const DetectedPairingEndpoint &entry : std::as_const(m_detected)) {
        if (entry.id() == id)
            setEndpoint(pairingSessionURL(entry.address, entry.port));
    }
}

void PairingPageModel::detectAgain()
{
    // Forced, so the fresh detection may replace the chosen endpoint.
    refreshDetectedEndpoints(true);
}

void PairingPageModel::refreshDetectedEndpoints(bool force)
{
    // Detection runs synchronously on the current port and interface source. Rows are replaced by
    // id, so an open menu keeps matching entries.
    m_detected = detectPairingEndpoints(m_port, m_environment.interfaces);
    QList<EndpointRow> rows;
    rows.reserve(m_detected.size());
    for (const DetectedPairingEndpoint &entry : std::as_const(m_detected))
        rows.append({entry.id(), detectedEndpointMenuTitle(entry), pairing::endpointCaution(entry)});
    m_endpointRows.replaceRows(std::move(rows));
    // replacedEndpoint decides, from force, the current endpoint and the new list, whether the
    // chosen endpoint is swapped.
    if (const auto replaced = replacedEndpoint(force, m_endpoint, m_detected))
        setEndpoint(*replaced);
    // Emitted even without a replacement, because the caption and connection summary read the new
    // detection list.
    emit endpointChanged();
    emit pageChanged();
}

void PairingPageModel::generateLocal()
{
    // Guards against a call while the button's rule says no.
    if (!generateLocalEnabled() || !m_model)
        return;
    // Trims the endpoint, matching the trimmed emptiness check in appearance.
    const auto connection = management::PairingConnection::direct(m_endpoint.trimmed());
    // The connection and grant are copied into the lambda now, so later edits on the page do not
    // change the request.
    const auto selection = grant();
    startAction([model = m_model, connection, selection](Cancellation token) -> QCoro::Task<> {
        if (model)
            return model->createPairing(connection, selection, std::move(token));
        return completed();
    });
}

void PairingPageModel::generateRemote()
{
    if (!generateRemoteEnabled() || !m_model)
        return;
    // Built from the stored relay settings map.
    const auto connection = management::PairingConnection::relay(relayBaseUrl(), relayRouteId());
    const auto selection = grant();
    startAction([model = m_model, connection, selection](Cancellation token) -> QCoro::Task<> {
        if (model)
            return model->createPairing(connection, selection, std::move(token));
        return completed();
    });
}

// Runs only with a code in progress and nothing being created. Held by the page rather than the
// model, so leave cancels it, and a newer retry cancels the older one first.
void PairingPageModel::retry()
{
    if (!m_model || !isPairingInProgress() || isCreatingPairing())
        return;
    m_retry.cancel();
    m_retry = TaskHandle<>::start([model = m_model](Cancellation token) -> QCoro::Task<> {
        if (model)
            return model->refreshPairingStatus(std::move(token));
        return completed();
    });
}

void PairingPageModel::changeScopeOrMethod()
{
    // Revokes the current code, then clears the checked flag and re-evaluates the card.
    startAction([this](Cancellation token) { return revokeThenUncheck(std::move(token)); });
}

void PairingPageModel::pairAgain()
{
    if (isCreatingPairing())
        return;
    startAction([this](Cancellation token) { return revokeThenUncheck(std::move(token)); });
}

void PairingPageModel::regenerate()
{
    if (isCreatingPairing())
        return;
    startAction([model = m_model](Cancellation token) -> QCoro::Task<> {
        if (model)
            return model->regeneratePairingCode(std::move(token));
        return completed();
    });
}

// The callers' lambdas capture this, so the QPointer guards the steps after the await: if the page
// went away during the revoke, none of its fields are touched. A failed revoke leaves the checked
// flag as it was.
QCoro::Task<> PairingPageModel::revokeThenUncheck(Cancellation token)
{
    QPointer self(this);
    QPointer model = m_model;
    if (!model)
        co_return;
    const bool revoked = co_await model->revokePairingCode(token);
    if (self && revoked) {
        m_statusChecked = false;
        // Re-evaluates the card with the flag cleared.
        tick();
    }
}

void PairingPageModel::startAction(std::function<QCoro::Task<>(Cancellation)> action)
{
    // Button actions run on when the page goes; without a model there is nothing to do.
    if (m_model)
        m_model->ownPageAction(std::move(action));
}

void PairingPageModel::tick()
{
    // The image store is made lazily, since qmlEngine gives a non-null engine only once the object
    // lives in one. Without an engine a private store is used.
    if (!m_images) {
        if (QQmlEngine *engine = qmlEngine(this))
            m_images = pairingQRImages(*engine);
        else
            m_images = std::make_shared<PairingQRImages>();
    }
    std::optional<QString> key;
    QRCardState state = QRCardState::preparing;
    const auto &code = m_model ? m_model->pairingCode() : std::optional<gateway::PairingCode>();
    // A key is sought only while a code is in progress and the image rule allows it, given the
    // checked flag, the code and the environment clock; otherwise the card stays preparing with no
    // key.
    if (isPairingInProgress() && showsPairingImage(m_statusChecked, code, m_environment.now())) {
        key = m_images->keyFor(code->payload);
        // A missing key from the store marks the card failed.
        state = key ? QRCardState::scannable : QRCardState::failed;
    }
    // An unchanged key and state emit nothing, so most one-second ticks cause no property reads.
    if (key == m_qrKey && state == m_qrState)
        return;
    m_qrKey = key;
    m_qrState = state;
    emit qrChanged();
}

// Any pairing change re-keys the works, starts or stops the ticker, re-evaluates the card and
// tells every section.
void PairingPageModel::modelPairingChanged()
{
    updateWorkKeys();
    if (isPairingInProgress() && m_active)
        m_ticker.start();
    else
        m_ticker.stop();
    tick();
    emit pageChanged();
    emit grantChanged();
    // Emitted even when tick found nothing new, because the card texts also read the error.
    emit qrChanged();
}

void PairingPageModel::updateWorkKeys()
{
    // Polling is keyed on in-progress and completion on completed, so each key flips as the model
    // moves between those states.
    m_polling->setKey(isPairingInProgress());
    m_completion->setKey(m_model && m_model->pairingCompleted());
}

void PairingPageModel::disappear()
{
    leave();
    // Ticks after leaving so the card is evaluated with the flag cleared.
    tick();
}

void PairingPageModel::leave()
{
    // Cancels the retry and resets it to an empty handle. Then it clears the checked flag, stops
    // the ticker and cancels the model's pairing. Runs on hiding and on destruction while shown.
    m_retry.cancel();
    m_retry = {};
    m_statusChecked = false;
    m_ticker.stop();
    if (m_model)
        m_model->cancelPairing();
}

QCoro::Task<> PairingPageModel::appearance(Cancellation token)
{
    QPointer self(this);
    // Forces a replacement only when no endpoint is set, so a saved choice survives. With nothing
    // detected, the page opens in address editing.
    refreshDetectedEndpoints(m_endpoint.trimmed().isEmpty());
    if (m_detected.isEmpty())
        setEditingAddress(true);
    QPointer model = m_model;
    if (model)
        co_await model->refreshProjects(token);
}

QCoro::Task<> PairingPageModel::polling(Cancellation token)
{
    QPointer self(this);
    // Starts unchecked so the image rule sees no confirmed status until the first refresh returns.
    m_statusChecked = false;
    tick();
    if (!isPairingInProgress())
        co_return;
    QPointer model = m_model;
    // isPairingInProgress held just above, which implies a model, so model is set here.
    co_await model->refreshPairingStatus(token);
    if (!self || !model || token.isCancelled())
        co_return;
    // After the first refresh, the flag is set and the loop polls until the pairing leaves
    // progress, the page or model goes, or the token cancels.
    m_statusChecked = true;
    tick();
    while (self && model && isPairingInProgress() && !token.isCancelled()) {
        // A shown error slows polling. For example, with no error the status is refreshed every
        // 1000 ms, and with one every 5000 ms.
        const auto wait = model->pairingError() ? std::chrono::milliseconds(5000) : std::chrono::milliseconds(1000);
        co_await m_environment.sleep(wait, token); // a cancelled sleep throws and ends the loop
        // Checked again after the sleep, since the page or model may have gone meanwhile.
        if (!self || !model || token.isCancelled())
            co_return;
        co_await model->refreshPairingStatus(token);
    }
}

QCoro::Task<> PairingPageModel::completion(Cancellation token)
{
    QPointer model = m_model;
    // Refreshes projects once a pairing completes, so the success details and the next-step hint
    // read the new list.
    if (model && model->pairingCompleted())
        co_await model->refreshProjects(token);
}

} // namespace pylora::pairing
