/*
 * Backs the port card and the remote card with values drawn from the page's settings, lifecycle
 * and status models. The shared base keeps the page and folds the relevant signals of all four
 * objects into one changed signal. Each card builds a fresh inputs record from whichever models
 * exist on every property read and passes it to the view rules, so nothing is cached between
 * reads. The remote card also owns one status-refresh task for its recheck action.
 */
#include "SettingsConnectionCard.h"

#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsPageModel.h"
#include "settings/qml/SettingsViewRules.h"

namespace pylora::settings {

using gateway::GatewayStatusModel;
using lifecycle::GatewayLifecycleModel;

// --- Shared

QObject *SettingsConnectionCard::pageObject() const
{
    return m_page.data();
}

void SettingsConnectionCard::setPage(QObject *object)
{
    // An object that is not a SettingsPageModel casts to null and so clears the page.
    auto *page = qobject_cast<SettingsPageModel *>(object);
    if (m_page == page)
        return;
    // The old connections are dropped first, so models from an earlier page no longer trigger
    // changed.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_page = page;
    // Null senders are skipped. With a null page, every accessor returns null and no connection is
    // made.
    auto relay = [this](auto *sender, auto signal) {
        if (sender)
            m_connections.append(connect(sender, signal, this, &SettingsConnectionCard::changed));
    };
    relay(page, &SettingsPageModel::viewStateChanged);
    // The models are taken from the page once, here; the connections follow these objects until
    // the next setPage.
    relay(settings(), &HostSettingsModel::derivedChanged);
    relay(lifecycle(), &GatewayLifecycleModel::stateChanged);
    relay(lifecycle(), &GatewayLifecycleModel::isWorkingChanged);
    relay(lifecycle(), &GatewayLifecycleModel::stoppingChanged);
    relay(lifecycle(), &GatewayLifecycleModel::desiredRunningChanged);
    relay(lifecycle(), &GatewayLifecycleModel::relaySettingsChanged);
    relay(lifecycle(), &GatewayLifecycleModel::networkSettingsChanged);
    relay(status(), &GatewayStatusModel::stateChanged);
    relay(status(), &GatewayStatusModel::healthChanged);
    relay(status(), &GatewayStatusModel::portChanged);
    emit pageChanged();
    emit changed();
}

HostSettingsModel *SettingsConnectionCard::settings() const
{
    return m_page ? m_page->settings() : nullptr;
}

GatewayLifecycleModel *SettingsConnectionCard::lifecycle() const
{
    return m_page ? m_page->lifecycleModel() : nullptr;
}

GatewayStatusModel *SettingsConnectionCard::status() const
{
    return m_page ? m_page->statusModel() : nullptr;
}

// --- Port card

PortCardInputs SettingsPortCardModel::inputs() const
{
    // Missing models leave their fields at the record's defaults.
    PortCardInputs in;
    if (const auto *model = settings()) {
        in.portText = model->portText();
        in.savedPort = model->baselinePort();
        in.operation = model->operation();
        in.recoveryPort = model->recoveryPort();
        in.canSavePort = model->canSavePort();
        in.notice = model->portNotice();
    }
    if (const auto *model = lifecycle()) {
        in.desiredRunning = model->desiredRunning();
        in.serviceState = model->state();
        in.lifecycleWorking = model->isWorking();
        in.stopping = model->stopping();
    }
    if (const auto *model = status()) {
        in.health = model->state();
        in.hasHealth = model->health().has_value();
        in.polledPort = model->port();
    }
    return in;
}

bool SettingsPortCardModel::busy() const { return portCardBusy(inputs()); }
QString SettingsPortCardModel::badgeTitle() const { return portBadge(inputs()).title; }
QString SettingsPortCardModel::badgeSymbol() const { return portBadge(inputs()).symbol; }
pylora::ColorRole SettingsPortCardModel::badgeColor() const { return portBadge(inputs()).color; }
QString SettingsPortCardModel::rangeMessage() const { return portRangeMessage(inputs()); }
QString SettingsPortCardModel::savedLabel() const { return portSavedLabel(inputs()); }
QString SettingsPortCardModel::addressLabel() const { return portAddressLabel(inputs()); }
QString SettingsPortCardModel::addressValue() const { return portAddressValue(inputs()); }
bool SettingsPortCardModel::pending() const { return portPending(inputs()); }
QString SettingsPortCardModel::pendingExplanation() const { return portPendingExplanation(inputs()); }
bool SettingsPortCardModel::progressShown() const { return portProgressShown(inputs()); }
// The restore button depends only on whether a recovery port is offered.
bool SettingsPortCardModel::restoreShown() const { return inputs().recoveryPort.has_value(); }
QString SettingsPortCardModel::restoreLabel() const { return portRestoreLabel(inputs()); }
bool SettingsPortCardModel::cancelShown() const { return portEdited(inputs()); }
QString SettingsPortCardModel::saveLabel() const { return portSaveLabel(inputs()); }
bool SettingsPortCardModel::saveEnabled() const { return inputs().canSavePort; }
bool SettingsPortCardModel::overviewShown() const { return portOverviewShown(inputs()); }

// --- Remote card

namespace {

// The QPointer is checked once before the refresh starts.
QCoro::Task<> refreshStatus(QPointer<GatewayStatusModel> status, Cancellation token)
{
    if (status)
        co_await status->refresh(std::chrono::seconds(3), std::move(token));
}

} // namespace

SettingsRemoteCardModel::~SettingsRemoteCardModel()
{
    // Cancels the recheck task when the card is destroyed.
    m_recheck.cancel();
}

RemoteCardInputs SettingsRemoteCardModel::inputs() const
{
    RemoteCardInputs in;
    if (const auto *model = settings()) {
        in.relayURL = model->relayURL();
        in.operation = model->operation();
        in.relayNotice = model->relayNotice();
    }
    if (const auto *model = lifecycle()) {
        if (const auto &relay = model->relaySettings()) {
            in.baseUrl = relay->baseUrl;
            in.routeId = relay->routeId;
        }
        in.lifecycleWorking = model->isWorking();
        in.stopping = model->stopping();
    }
    // Relay state and last error are filled in only when health exists and carries a relay part.
    if (const auto *model = status(); model && model->health() && model->health()->relay) {
        in.relayState = model->health()->relay->state;
        in.lastError = model->health()->relay->lastError;
    }
    // The page flag is read by property name; a page without it yields false.
    if (const auto *model = page())
        in.isReregistering = model->property("isReregistering").toBool();
    return in;
}

bool SettingsRemoteCardModel::busy() const { return remoteCardBusy(inputs()); }
bool SettingsRemoteCardModel::configured() const { return inputs().baseUrl.has_value(); }
QString SettingsRemoteCardModel::routeId() const { return inputs().routeId; }
QString SettingsRemoteCardModel::statusText() const { return relayStatus(inputs()).text; }
pylora::ColorRole SettingsRemoteCardModel::statusColor() const { return relayStatus(inputs()).color; }
QString SettingsRemoteCardModel::addressHint() const { return relayAddressHint(inputs()); }
bool SettingsRemoteCardModel::registerShown() const { return relayRegisterShown(inputs()); }
bool SettingsRemoteCardModel::registerEnabled() const { return settings() && settings()->canRegisterRelay(); }
bool SettingsRemoteCardModel::registering() const { return inputs().operation == HostSettingsModel::Operation::registerRelay; }
QString SettingsRemoteCardModel::registerLabel() const { return relayRegisterLabel(inputs()); }
QString SettingsRemoteCardModel::removeLabel() const { return relayRemoveLabel(inputs()); }
QString SettingsRemoteCardModel::statusActionLabel() const { return relayStatusActionLabel(relayStatusAction(inputs())); }
bool SettingsRemoteCardModel::overviewShown() const { return relayOverviewShown(inputs()); }

QVariant SettingsRemoteCardModel::statusNotice() const
{
    const auto notice = relayStatusNotice(inputs());
    // No notice gives an empty QVariant.
    return notice ? QVariant::fromValue(*notice) : QVariant();
}

void SettingsRemoteCardModel::copyRouteId() const
{
    const QString route = routeId();
    // An empty route id is not copied.
    if (!route.isEmpty())
        copyTextToClipboard(route);
}

void SettingsRemoteCardModel::performStatusAction()
{
    // The action is recomputed from the current inputs at the press, so it matches the state now
    // shown.
    switch (relayStatusAction(inputs())) {
    case RelayStatusAction::none: return;
    case RelayStatusAction::reregister:
        // This only sets the page's isReregistering property; no registration starts here.
        if (page())
            page()->setProperty("isReregistering", true);
        return;
    case RelayStatusAction::checkVersions:
        if (page())
            page()->goToOverview();
        return;
    case RelayStatusAction::recheck: recheckConnection(); return;
    }
}

void SettingsRemoteCardModel::recheckConnection()
{
    // Presses while a recheck runs are ignored rather than starting a second refresh.
    if (m_recheck.isRunning())
        return;
    // The QPointer lets the task see whether the status model was destroyed before it ran.
    QPointer<GatewayStatusModel> model = status();
    m_recheck = TaskHandle<>::start([model](Cancellation token) { return refreshStatus(model, std::move(token)); });
}

} // namespace pylora::settings
