/*
 * SettingsPageModel runs the settings page. It holds the selected and focused group, the tab rows,
 * three keyed PageWork runners for the cards' status reads and the API cards, and it turns signals
 * from the settings, lifecycle, status and update models into its own. The constructor does all
 * the wiring: status-key changes pass new keys to the runners, lifecycle setting changes call the
 * settings model's sync methods, relay-state changes refresh the relay notice, and update-model
 * changes alter the visible groups and start navigation. QML must call appeared and disappeared
 * around each showing of the page. Navigation requests are answered only while the page has
 * appeared, and leaving the updates group, by switching away or by disappearing, acknowledges a
 * completed update.
 */
#include "SettingsPageModel.h"

#include "settings/HostPowerModel.h"
#include "settings/HostSettingsModel.h"
#include "SettingsAPICards.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "update/MacUpdateModel.h"

#include <QTimer>

namespace pylora::settings {

using update::MacUpdateModel;

// A value the switch does not list gives an empty title. The titles also serve as each group's
// identity when QML passes tab text back.
QString title(SettingsGroup group)
{
    switch (group) {
    case SettingsGroup::general: return QStringLiteral("通用与网络");
    case SettingsGroup::remote: return QStringLiteral("远程连接");
    case SettingsGroup::notifications: return QStringLiteral("通知");
    case SettingsGroup::privacy: return QStringLiteral("隐私与窗口");
    case SettingsGroup::updates: return QStringLiteral("应用更新");
    case SettingsGroup::codexAPI: return QStringLiteral("扩展集成");
    }
    return {};
}

namespace {
// This order sets both the tab order and the order that moveGroupSelection steps through.
constexpr SettingsGroup allGroups[] = {SettingsGroup::general, SettingsGroup::remote, SettingsGroup::notifications,
                                       SettingsGroup::privacy, SettingsGroup::updates, SettingsGroup::codexAPI};
}

// The match must be exact; unknown text gives nullopt, which selectGroup(QString) ignores.
std::optional<SettingsGroup> settingsGroupFromTitle(const QString &text)
{
    for (SettingsGroup group : allGroups)
        if (title(group) == text)
            return group;
    return std::nullopt;
}

QList<SettingsGroup> visibleSettingsGroups(bool hasUpdateActivity)
{
    QList<SettingsGroup> groups;
    // The updates group is kept only while there is update activity; every other group is always
    // listed.
    for (SettingsGroup group : allGroups)
        if (group != SettingsGroup::updates || hasUpdateActivity)
            groups.append(group);
    return groups;
}

std::optional<SettingsGroup> movedSettingsGroup(SettingsGroup current, int step, const QList<SettingsGroup> &visible)
{
    const qsizetype index = visible.indexOf(current);
    if (index < 0)
        return std::nullopt;
    // The step is clamped at both ends. With five visible groups, general at 0 with step -1 stays
    // at general, and codexAPI at 4 with step +1 stays at codexAPI. A current group that is not
    // visible gives nullopt, so nothing moves.
    return visible.at(std::clamp<qsizetype>(index + step, 0, visible.size() - 1));
}

int settingsPagePadding(double width)
{
    // 819.9 gives 24 and 820 gives 30.
    return width < 820 ? 24 : 30;
}

namespace {

// These helpers take a guarded pointer, so a settings model destroyed before the work runs turns
// the task into a no-op.
QCoro::Task<> loadNotificationsOf(QPointer<HostSettingsModel> settings, Cancellation token)
{
    if (settings)
        co_await settings->loadNotifications(std::move(token));
}

QCoro::Task<> refreshGenerationAPIOf(QPointer<HostSettingsModel> settings, Cancellation token)
{
    if (settings)
        co_await settings->refreshGenerationAPIStatus(std::move(token));
}

QCoro::Task<> refreshCodexAPIOf(QPointer<HostSettingsModel> settings, Cancellation token)
{
    if (settings)
        co_await settings->refreshCodexAPIStatus(std::move(token));
}

} // namespace

SettingsPageModel::SettingsPageModel(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_settings(m_setup.settings), m_update(m_setup.update), m_lifecycle(m_setup.lifecycle),
      m_status(m_setup.status), m_power(m_setup.power),
      m_notificationWork(std::make_unique<PageWork>()), m_generationAPIWork(std::make_unique<PageWork>()),
      m_codexAPIWork(std::make_unique<PageWork>()),
      m_apiCards(std::make_unique<SettingsAPICards>(m_setup.settings, m_setup.lifecycle))
{
    // The cards' status reads: each runs while its card is shown and again when its key changes.
    QPointer<HostSettingsModel> settings = m_settings;
    // Each work lambda captures only the guarded settings pointer, not `this`.
    m_notificationWork->setWork([settings](Cancellation token) { return loadNotificationsOf(settings, std::move(token)); });
    m_generationAPIWork->setWork([settings](Cancellation token) { return refreshGenerationAPIOf(settings, std::move(token)); });
    m_codexAPIWork->setWork([settings](Cancellation token) { return refreshCodexAPIOf(settings, std::move(token)); });
    // Both API runners take the same apiStatusKey, so a change to that key feeds both of them.
    auto updateKeys = [this] {
        if (!m_settings)
            return;
        m_notificationWork->setKey(m_settings->notificationStatusKey());
        m_generationAPIWork->setKey(m_settings->apiStatusKey());
        m_codexAPIWork->setKey(m_settings->apiStatusKey());
    };
    // Called once now so the runners hold keys before any statusKeysChanged arrives.
    updateKeys();

    if (m_settings) {
        connect(m_settings, &HostSettingsModel::statusKeysChanged, this, updateKeys);
        connect(m_settings, &HostSettingsModel::derivedChanged, this, &SettingsPageModel::modelsChanged);
        connect(m_settings, &HostSettingsModel::confirmationsChanged, this, &SettingsPageModel::confirmationsChanged);
    }
    if (m_lifecycle) {
        connect(m_lifecycle.data(), &lifecycle::GatewayLifecycleModel::networkSettingsChanged, this, [this] {
            if (m_settings)
                m_settings->syncNetworkSettings();
        });
        connect(m_lifecycle.data(), &lifecycle::GatewayLifecycleModel::desiredRunningChanged, this, &SettingsPageModel::modelsChanged);
        connect(m_lifecycle.data(), &lifecycle::GatewayLifecycleModel::codexAPISettingsChanged, this, [this] {
            if (m_settings)
                m_settings->syncCodexAPISettings();
        });
        connect(m_lifecycle.data(), &lifecycle::GatewayLifecycleModel::generationAPISettingsChanged, this, [this] {
            if (m_settings)
                m_settings->syncGenerationAPISettings();
        });
    }
    if (m_status) {
        // Seeds the stored relay state from the current health, so the first healthChanged
        // refreshes the relay notice only if the state really differs.
        const auto *health = m_status->health() ? &*m_status->health() : nullptr;
        if (health && health->relay)
            m_relayState = health->relay->state;
        connect(m_status.data(), &gateway::GatewayStatusModel::healthChanged, this, &SettingsPageModel::relayStateMaybeChanged);
    }
    if (m_update) {
        // Seeds the value that updateActivityChanged compares against, so only real flips alter
        // the tabs.
        m_hadUpdateActivity = m_update->hasUpdateActivity();
        connect(m_update, &MacUpdateModel::stateChanged, this, &SettingsPageModel::updateActivityChanged);
        // The same state change also re-notifies the version card's bindings, whether or not
        // activity flipped.
        connect(m_update, &MacUpdateModel::stateChanged, this, &SettingsPageModel::updateChanged);
        connect(m_update, &MacUpdateModel::navigationRequestChanged, this, &SettingsPageModel::handleNavigationRequest);
    }
    // groupChanged is also emitted when update activity flips, so the tab rows are rebuilt for
    // both reasons.
    connect(this, &SettingsPageModel::groupChanged, this, &SettingsPageModel::refreshTabs);
    refreshTabs();
}

SettingsPageModel::~SettingsPageModel()
{
    // Leaving the page while the updates group is shown acknowledges a finished update.
    if (m_appeared)
        disappeared();
}

QObject *SettingsPageModel::apiCardsObject() const
{
    return m_apiCards.get();
}

QObject *SettingsPageModel::settingsObject() const
{
    return m_settings.data();
}

QObject *SettingsPageModel::powerObject() const
{
    return m_power.data();
}

QObject *SettingsPageModel::updateObject() const
{
    return m_update.data();
}

QObject *SettingsPageModel::preferencesObject() const
{
    return m_setup.preferences;
}

lifecycle::GatewayLifecycleModel *SettingsPageModel::lifecycleModel() const
{
    return m_lifecycle.data();
}

gateway::GatewayStatusModel *SettingsPageModel::statusModel() const
{
    return m_status.data();
}

bool SettingsPageModel::hasUpdateActivity() const
{
    return m_update && m_update->hasUpdateActivity();
}

QList<SettingsGroup> SettingsPageModel::visibleGroups() const
{
    return visibleSettingsGroups(hasUpdateActivity());
}

void SettingsPageModel::refreshTabs()
{
    QList<SettingsTab> rows;
    // Each row carries the title, whether it is the selected group, and whether it is the updates
    // tab.
    for (SettingsGroup group : visibleGroups())
        rows.append({title(group), group == m_group, group == SettingsGroup::updates});
    m_tabs.replaceRows(std::move(rows));
}

void SettingsPageModel::setGroup(SettingsGroup group)
{
    if (m_group == group)
        return;
    // The previous group is kept so that leaving updates acknowledges a completed update, after
    // listeners have seen the new group.
    const SettingsGroup previous = m_group;
    m_group = group;
    emit groupChanged();
    if (previous == SettingsGroup::updates)
        acknowledgeCompletedUpdate();
}

void SettingsPageModel::setFocusedGroup(std::optional<SettingsGroup> group)
{
    if (m_focusedGroup == group)
        return;
    m_focusedGroup = group;
    emit focusedGroupChanged();
}

void SettingsPageModel::selectGroup(const QString &text)
{
    if (const auto group = settingsGroupFromTitle(text))
        selectGroup(*group);
}

void SettingsPageModel::selectGroup(SettingsGroup group)
{
    // Each setter emits only on a real change, so selecting the current group signals nothing.
    setGroup(group);
    setFocusedGroup(group);
}

void SettingsPageModel::moveGroupSelection(int step)
{
    const auto target = movedSettingsGroup(m_group, step, visibleGroups());
    if (!target)
        return;
    setGroup(*target);
    QPointer self(this);
    // Focus follows on a later event-loop turn, after the groupChanged handlers have run; the
    // guarded pointer skips the call if the page is gone by then.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->setFocusedGroup(self->m_group);
    });
}

void SettingsPageModel::appeared()
{
    // The flag is set before handleNavigationRequest, which does nothing while the page has not
    // appeared.
    m_appeared = true;
    if (m_settings)
        m_settings->syncNetworkSettings();
    // Either a request to open the remote connection or a return-to-pairing callback opens the
    // remote group.
    if (m_setup.opensRemoteConnection || m_setup.onReturnToPairing)
        setGroup(SettingsGroup::remote);
    handleNavigationRequest();
}

void SettingsPageModel::disappeared()
{
    // Guards against a second call, so disappearing and then being destroyed acknowledges only
    // once.
    if (!m_appeared)
        return;
    m_appeared = false;
    if (m_group == SettingsGroup::updates)
        acknowledgeCompletedUpdate();
}

void SettingsPageModel::acknowledgeCompletedUpdate()
{
    if (m_update)
        m_update->acknowledgeCompletedUpdate();
}

void SettingsPageModel::handleNavigationRequest()
{
    // A request that arrives while the page is hidden stays pending until appeared() picks it up.
    if (!m_update || !m_appeared)
        return;
    if (m_update->navigationRequest().isNull())
        return;
    // If update activity has ended, the request lands on the general group instead.
    const bool showsUpdates = m_update->hasUpdateActivity();
    selectGroup(showsUpdates ? SettingsGroup::updates : SettingsGroup::general);
    // Answered once: the next showing of this page, or of a new window, finds no request.
    m_update->clearNavigationRequest();
    QPointer self(this);
    // The scroll is sent on a later turn, after the group switch, and tells QML whether updates
    // was chosen.
    QTimer::singleShot(0, this, [self, showsUpdates] {
        if (self)
            emit self->scrollRequested(showsUpdates);
    });
}

void SettingsPageModel::updateActivityChanged()
{
    const bool activity = hasUpdateActivity();
    // Acts only when activity flips, not on every stateChanged.
    if (activity == m_hadUpdateActivity)
        return;
    m_hadUpdateActivity = activity;
    emit groupChanged(); // the tab row gains or loses "应用更新"
    // Losing activity while updates is shown moves to general; setGroup then acknowledges the
    // completed update because it is leaving updates.
    if (!activity && m_group == SettingsGroup::updates)
        selectGroup(SettingsGroup::general);
}

void SettingsPageModel::relayStateMaybeChanged()
{
    std::optional<gateway::RelayState> state;
    if (m_status && m_status->health() && m_status->health()->relay)
        state = m_status->health()->relay->state;
    // nullopt counts as a state of its own, so a relay appearing or vanishing from health also
    // refreshes the notice.
    if (state == m_relayState)
        return;
    m_relayState = state;
    if (m_settings)
        m_settings->updateRelayNotice();
}

// --- Cards and confirmations

bool SettingsPageModel::gateClosed() const
{
    // True when there is no settings model, so the three checks below read m_settings only after
    // this has proved it exists.
    return !m_settings || !m_settings->gateOpen();
}

bool SettingsPageModel::notificationsDisabled() const
{
    return gateClosed() || m_settings->isLoadingNotifications();
}

bool SettingsPageModel::generationAPIDisabled() const
{
    return gateClosed() || m_settings->generationAPIConfirmation().has_value();
}

bool SettingsPageModel::codexAPIDisabled() const
{
    return gateClosed() || m_settings->codexAPIConfirmation().has_value();
}

bool SettingsPageModel::portConfirmationShown() const
{
    return m_settings && m_settings->portConfirmationMessage().has_value();
}

bool SettingsPageModel::generationAPIConfirmationShown() const
{
    return m_settings && m_settings->generationAPIConfirmation().has_value();
}

bool SettingsPageModel::codexAPIConfirmationShown() const
{
    return m_settings && m_settings->codexAPIConfirmation().has_value();
}

QString SettingsPageModel::apiConfirmLabel() const
{
    // While the gateway is meant to be running, confirming restarts it, and the label says so.
    return m_lifecycle && m_lifecycle->desiredRunning() ? QStringLiteral("应用并重启") : QStringLiteral("保存配置");
}

void SettingsPageModel::setShowingRemoveConfirmation(bool showing)
{
    if (m_isShowingRemoveConfirmation == showing)
        return;
    m_isShowingRemoveConfirmation = showing;
    emit confirmationsChanged();
}

void SettingsPageModel::closePortConfirmation()
{
    if (m_settings)
        m_settings->dismissPortConfirmation();
}

void SettingsPageModel::confirmPortChange()
{
    if (m_settings)
        m_settings->confirmPortChange();
}

void SettingsPageModel::closeRelayRemoval()
{
    setShowingRemoveConfirmation(false);
}

void SettingsPageModel::confirmRelayRemoval()
{
    // Confirming when no removal dialog is shown does nothing, so a stray confirm cannot start a
    // removal.
    if (!m_isShowingRemoveConfirmation)
        return;
    setShowingRemoveConfirmation(false);
    if (m_settings)
        m_settings->startRemoveRelay();
}

void SettingsPageModel::closeGenerationAPIConfirmation()
{
    if (m_settings)
        m_settings->dismissGenerationAPIConfirmation();
}

void SettingsPageModel::confirmGenerationAPI()
{
    if (m_settings)
        m_settings->confirmGenerationAPI();
}

void SettingsPageModel::closeCodexAPIConfirmation()
{
    if (m_settings)
        m_settings->dismissCodexAPIConfirmation();
}

void SettingsPageModel::confirmCodexAPI()
{
    if (m_settings)
        m_settings->confirmCodexAPI();
}

void SettingsPageModel::goToOverview()
{
    if (m_setup.onOverview)
        m_setup.onOverview();
}

void SettingsPageModel::returnToPairing()
{
    if (m_setup.onReturnToPairing)
        m_setup.onReturnToPairing();
}

// --- Version card

QString SettingsPageModel::versionDetail() const
{
    return m_update ? QStringLiteral("当前版本 ") + m_update->currentVersion() : QStringLiteral("当前版本未知");
}

VersionControl SettingsPageModel::versionControl() const
{
    // Precedence: any update activity wins, then a checking phase that can be cancelled, and
    // otherwise a plain check.
    if (hasUpdateActivity())
        return VersionControl::viewUpdates;
    if (m_update && m_update->phase() == MacUpdateModel::Phase::checking && m_update->canCancel())
        return VersionControl::cancelCheck;
    return VersionControl::check;
}

QString SettingsPageModel::versionControlName() const
{
    switch (versionControl()) {
    case VersionControl::viewUpdates: return QStringLiteral("viewUpdates");
    case VersionControl::cancelCheck: return QStringLiteral("cancelCheck");
    case VersionControl::check: return QStringLiteral("check");
    }
    return {};
}

bool SettingsPageModel::checkEnabled() const
{
    // Enabled with no update model, when the model is idle, or while checking, when the control
    // offers cancel instead.
    return !m_update || !m_update->isWorking() || m_update->phase() == MacUpdateModel::Phase::checking;
}

bool SettingsPageModel::checkMessageVisible() const
{
    return m_update && !m_update->hasUpdateActivity() && m_update->showsCheckMessage();
}

QString SettingsPageModel::checkMessage() const
{
    return m_update ? m_update->message() : QString();
}

bool SettingsPageModel::checkMessageIsError() const
{
    return m_update && m_update->checkNeedsAttention();
}

bool SettingsPageModel::automaticUpdatesEnabled() const
{
    return m_update && m_update->schedule().enabled;
}

bool SettingsPageModel::installCommittedNoteVisible() const
{
    // The note shows only when an installation is committed and automatic updates are off.
    return m_update && m_update->installationCommitted() && !m_update->schedule().enabled;
}

void SettingsPageModel::showUpdates()
{
    if (m_update)
        m_update->requestNavigation();
}

void SettingsPageModel::checkForUpdatesNow()
{
    if (m_update)
        m_update->checkForUpdates(true, m_update->currentDate());
}

void SettingsPageModel::cancelCheck()
{
    if (m_update)
        m_update->cancel();
}

void SettingsPageModel::setAutomaticUpdates(bool enabled)
{
    if (m_update)
        m_update->setAutomaticUpdatesEnabled(enabled);
    // The switch re-reads the schedule, which the model stores without a state change: a
    // refused change springs back, an accepted one stays.
    emit updateChanged();
}

} // namespace pylora::settings
