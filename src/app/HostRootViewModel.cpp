/*
 * Implements the main window's root view model over the shared HostNavigationState. A selection
 * change runs three slots in connection order: preparePage builds the entered page's model,
 * selectionChanged is re-emitted for the views, and followSelection retires the left page and
 * builds or drops the settings page model. Page changes from rows, keys and outside requests go
 * through selectSection, which is blocked while a settings operation runs. navigate and the
 * openSettings and openSessions helpers set the selection directly. Signals from the lifecycle,
 * status and update models are re-emitted as serviceChanged and updateChanged, and the badge and
 * banner getters recompute from those models on each read.
 */
#include "HostRootViewModel.h"

#include "HostAppModels.h"
#include "projects/qml/ProjectsPageModel.h"
#include "projects/qml/SessionsPageWiring.h"
#include "HostServiceView.h"
#include "SettingsWindowCloseGuard.h"
#include "gateway_client/GatewayStatusModel.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsPageModel.h"

#include <QCoreApplication>

#include <utility>

namespace pylora::app {

namespace {

// The window's settings model, on the app's lifecycle and status models with the default readers.
std::unique_ptr<settings::HostSettingsModel> makeSettingsModel(const HostAppModels &models)
{
    // Only the lifecycle and status models are set; every other Setup field keeps its default.
    settings::HostSettingsModel::Setup setup;
    setup.lifecycle = models.lifecycleModel();
    setup.status = models.statusModel();
    return std::make_unique<settings::HostSettingsModel>(std::move(setup));
}

} // namespace

// Comparing the optionals means nothing is emitted when the selection is unchanged, including when
// both are empty.
void HostNavigationState::setSelection(std::optional<HostSection> section)
{
    if (selection == section)
        return;
    selection = section;
    emit selectionChanged();
}

// Emits even when the same section is requested again, so a repeated request is consumed again.
void HostNavigationState::request(HostSection section)
{
    requestedSection = section;
    emit requestedSectionChanged();
}

// models and state must be non-null here: both are dereferenced without a check, models through
// *models and m_models->…, and state through m_state->selection.
HostRootViewModel::HostRootViewModel(HostAppModels *models, HostNavigationState *state, QObject *parent)
    : QObject(parent), m_models(models), m_state(state),
      m_settingsModel(makeSettingsModel(*models)),
      m_closeGuard(std::make_unique<SettingsWindowCloseGuard>(m_settingsModel.get()))
{
    // Seeded from the current selection, with an absent selection counting as the overview, so the
    // first followSelection only calls leavePage once the page really differs.
    m_shownSection = m_state->selection.value_or(HostSection::overview);
    preparePage();
    // The new page's model exists before the views follow the selection and ask for it.
    connect(m_state, &HostNavigationState::selectionChanged, this, &HostRootViewModel::preparePage);
    // This re-emission sits between preparePage and followSelection, and Qt calls slots in the
    // order they were connected.
    connect(m_state, &HostNavigationState::selectionChanged, this, &HostRootViewModel::selectionChanged);
    // After the views have followed the selection: the old page is gone before its model.
    connect(m_state, &HostNavigationState::selectionChanged, this, &HostRootViewModel::followSelection);
    connect(m_state, &HostNavigationState::requestedSectionChanged, this, &HostRootViewModel::consumeRequestedSection);
    connect(m_settingsModel.get(), &settings::HostSettingsModel::operationChanged, this, &HostRootViewModel::guardChanged);
    // rowsDisabled depends on the selection as well as on the settings operation, so both changes
    // re-notify guardChanged.
    connect(this, &HostRootViewModel::selectionChanged, this, &HostRootViewModel::guardChanged);

    auto *lifecycle = m_models->lifecycleModel();
    // All four lifecycle signals, plus the two status-model signals below, collapse into
    // serviceChanged, which backs the device name, badge and startup-phase properties.
    for (auto signal : {&lifecycle::GatewayLifecycleModel::stateChanged, &lifecycle::GatewayLifecycleModel::desiredRunningChanged,
                        &lifecycle::GatewayLifecycleModel::networkSettingsChanged, &lifecycle::GatewayLifecycleModel::startupPhaseChanged})
        connect(lifecycle, signal, this, &HostRootViewModel::serviceChanged);
    connect(m_models->statusModel(), &gateway::GatewayStatusModel::stateChanged, this, &HostRootViewModel::serviceChanged);
    connect(m_models->statusModel(), &gateway::GatewayStatusModel::healthChanged, this, &HostRootViewModel::serviceChanged);
    auto *update = m_models->updateModel();
    connect(update, &update::MacUpdateModel::stateChanged, this, &HostRootViewModel::updateChanged);
    // Only a non-null navigation request moves to settings, and it goes through the guarded
    // selectSection, so it is ignored while a settings operation runs.
    connect(update, &update::MacUpdateModel::navigationRequestChanged, this, [this] {
        if (!m_models->updateModel()->navigationRequest().isNull())
            selectSection(HostSection::settings);
    });

    // Builds the settings page model at once if the state, which outlives windows, is already on
    // settings.
    updateSettingsPage();
    // Both observers also run once with the values present when the view first shows.
    consumeRequestedSection();
    if (!update->navigationRequest().isNull())
        selectSection(HostSection::settings);
}

HostRootViewModel::~HostRootViewModel() = default;

// These getters return null once the models object has been destroyed, because m_models is a
// QPointer.
gateway::GatewayStatusModel *HostRootViewModel::statusModel() const { return m_models ? m_models->statusModel() : nullptr; }
lifecycle::GatewayLifecycleModel *HostRootViewModel::lifecycleModel() const { return m_models ? m_models->lifecycleModel() : nullptr; }
management::GatewayManagementModel *HostRootViewModel::managementModel() const { return m_models ? m_models->managementModel() : nullptr; }
QObject *HostRootViewModel::codexUpgrade() const { return m_models ? m_models->codexUpgrade() : nullptr; }
Preferences *HostRootViewModel::preferences() const { return m_models ? m_models->preferences() : nullptr; }

void HostRootViewModel::setPairingRemote(bool remote)
{
    if (m_pairingRemote == remote)
        return;
    m_pairingRemote = remote;
    emit pairingRemoteChanged();
}

QString HostRootViewModel::appPath() const
{
    const QString bundle = m_models ? m_models->bundlePath() : QString();
    // Uses the bundle path when one is known and falls back to the running executable's path when
    // it is empty or m_models is null.
    return bundle.isEmpty() ? QCoreApplication::applicationFilePath() : bundle;
}

QObject *HostRootViewModel::settingsPageObject() const
{
    return m_settingsPage.get();
}

// Runs after the views have followed the new selection. For example, going from sessions to
// projects: preparePage has already built the projects model, and here m_shownSection becomes
// projects and the sessions model is left and dropped.
void HostRootViewModel::followSelection()
{
    const HostSection shown = m_state ? m_state->selection.value_or(HostSection::overview) : HostSection::overview;
    if (shown != m_shownSection) {
        const HostSection left = std::exchange(m_shownSection, shown);
        leavePage(left);
    }
    updateSettingsPage();
}

void HostRootViewModel::preparePage()
{
    auto *sessions = m_models ? m_models->sessionModel() : nullptr;
    // Without a session model neither page model is built, not even the projects page.
    if (!sessions)
        return;
    switch (m_state ? m_state->selection.value_or(HostSection::overview) : HostSection::overview) {
    case HostSection::sessions:
        // Built only when absent, so a repeated signal for the same page keeps the existing model.
        if (!m_sessionsPage) {
            m_sessionsPage = projects::makeSessionsPage(sessions, m_models->managementModel());
            // Uses the unguarded navigate, so this hand-over changes neither the focused section
            // nor the settings-origin flags.
            m_sessionsPage->setOnProjects([this] { navigate(rawValue(HostSection::projects)); });
        }
        break;
    case HostSection::projects:
        if (!m_projectsPage)
            m_projectsPage = std::make_unique<projects::ProjectsPageModel>(
                m_models->managementModel(), [this](const QString &projectId) { openSessions(projectId); });
        break;
    default:
        break;
    }
}

template <typename Page>
void HostRootViewModel::dropLater(std::unique_ptr<Page> page)
{
    // A child until then, so that it goes with this root view at the latest.
    page->setParent(this);
    // release() hands ownership from the unique_ptr to the Qt object tree, and deleteLater deletes
    // it on a later turn of the event loop.
    page.release()->deleteLater();
}

void HostRootViewModel::leavePage(HostSection section)
{
    // The detail column unloads a page without hiding it first, and deletes its items later:
    // the page's work ends now, its model goes after the items that refer to it.
    switch (section) {
    case HostSection::sessions:
        if (m_sessionsPage) {
            m_sessionsPage->leave();
            dropLater(std::move(m_sessionsPage));
        }
        break;
    case HostSection::projects:
        if (m_projectsPage) {
            // The projects page's refresh work is switched off and its sheet closed before the
            // model is queued for deletion, so neither keeps running until then.
            m_projectsPage->refreshWork()->setActive(false);
            m_projectsPage->closeSheet();
            dropLater(std::move(m_projectsPage));
        }
        break;
    default:
        break;
    }
}

void HostRootViewModel::updateSettingsPage()
{
    const bool shown = m_state && m_state->selection == HostSection::settings;
    // A no-op when the page model's presence already matches the selection, so re-entering
    // settings while it is shown keeps the same model.
    if (shown == bool(m_settingsPage) || !m_models)
        return;
    if (!shown) {
        // Deleted later: whatever still refers to it in this turn of the event loop finds it.
        m_settingsPage.release()->deleteLater();
        emit settingsPageChanged();
        return;
    }
    settings::SettingsPageModel::Setup setup;
    setup.settings = m_settingsModel.get();
    setup.lifecycle = m_models->lifecycleModel();
    setup.status = m_models->statusModel();
    setup.power = m_models->powerModel();
    setup.update = m_models->updateModel();
    setup.preferences = m_models->preferences();
    // The origin flags are read only here, when the model is built, so callers set them before
    // changing the selection, as openSettingsForServiceIssue and openSettingsFromPairing do.
    setup.opensRemoteConnection = m_settingsFromServiceIssue;
    if (m_settingsFromPairing)
        setup.onReturnToPairing = [this] { returnToPairing(); };
    setup.onOverview = [this] { selectSection(HostSection::overview); };
    m_settingsPage = std::make_unique<settings::SettingsPageModel>(std::move(setup));
    emit settingsPageChanged();
}

QString HostRootViewModel::selectionRaw() const
{
    // Yields an empty string when there is no selection.
    return m_state->selection ? rawValue(*m_state->selection) : QString();
}

QString HostRootViewModel::pageTitle() const
{
    return title(m_state->selection.value_or(HostSection::overview));
}

// The list is rebuilt on every call; the codex row gets symbol size 14 and every other row 17.
QVariantList HostRootViewModel::sidebarGroups() const
{
    QVariantList groups;
    for (const auto &group : hostSidebarGroups()) {
        QVariantList rows;
        for (HostSection section : group.sections)
            rows.append(QVariantMap{{QStringLiteral("section"), rawValue(section)},
                                    {QStringLiteral("title"), title(section)},
                                    {QStringLiteral("symbol"), symbol(section)},
                                    {QStringLiteral("symbolSize"), section == HostSection::codex ? 14 : 17}});
        groups.append(QVariantMap{{QStringLiteral("title"), group.title}, {QStringLiteral("rows"), rows}});
    }
    return groups;
}

bool HostRootViewModel::rowsDisabled() const
{
    // Rows are disabled only while the settings page is selected and its model has an operation in
    // progress.
    return m_state->selection == HostSection::settings && m_settingsModel && m_settingsModel->operation().has_value();
}

void HostRootViewModel::selectSection(const QString &raw)
{
    // A raw value that names no section is ignored.
    if (const auto section = hostSectionFromRaw(raw))
        selectSection(*section);
}

void HostRootViewModel::selectSection(HostSection section)
{
    // Any settings operation in progress blocks every guarded page change.
    if (m_settingsModel && m_settingsModel->operation())
        return;
    // Choosing the page already selected changes only the focused section.
    if (!m_state->selection || *m_state->selection != section)
        applySelection(section);
    else
        setFocusedSection(section);
}

void HostRootViewModel::applySelection(HostSection section)
{
    // Leaving settings clears both origin flags, empties the enrollment code and resets the relay
    // URL to the lifecycle model's relay base URL, or to empty when there is no relay.
    if (m_state->selection == HostSection::settings) {
        m_settingsFromPairing = false;
        m_settingsFromServiceIssue = false;
        if (m_settingsModel) {
            m_settingsModel->setEnrollmentCode(QString());
            const auto &relay = m_models->lifecycleModel()->relaySettings();
            m_settingsModel->setRelayURL(relay ? relay->baseUrl : QString());
        }
    }
    m_state->setSelection(section);
    setFocusedSection(section);
}

void HostRootViewModel::setFocusedSection(std::optional<HostSection> section)
{
    if (m_focusedSection == section)
        return;
    m_focusedSection = section;
    emit focusedSectionChanged();
}

void HostRootViewModel::moveSelection(bool up)
{
    // For example, with devices selected, up gives pairing; with overview selected, up clamps to
    // overview, so selectSection only sets focus.
    if (const auto target = app::moveSelection(m_state->selection, up ? MoveDirection::up : MoveDirection::down))
        selectSection(*target);
}

void HostRootViewModel::consumeRequestedSection()
{
    if (!m_state->requestedSection)
        return;
    const HostSection requested = *m_state->requestedSection;
    // The request is cleared before selecting, so one that the settings guard refuses is dropped
    // rather than kept for later.
    m_state->clearRequest();
    selectSection(requested);
}

void HostRootViewModel::navigate(const QString &raw)
{
    // Unguarded: it sets the selection directly, with no focus change and no origin-flag reset,
    // and ignores unknown raw values.
    if (const auto section = hostSectionFromRaw(raw))
        m_state->setSelection(*section);
}

void HostRootViewModel::openSettingsForServiceIssue()
{
    // If settings is already shown, setSelection emits nothing, so the existing page model is not
    // rebuilt and the flag stays set until settings is left.
    m_settingsFromServiceIssue = true;
    m_state->setSelection(HostSection::settings);
}

void HostRootViewModel::openSettingsFromPairing()
{
    m_settingsFromPairing = true;
    m_state->setSelection(HostSection::settings);
}

void HostRootViewModel::openSessions(const QString &projectId)
{
    // The filter first, so that the page's first load reads that project's sessions.
    if (auto *sessions = m_models ? m_models->sessionModel() : nullptr) {
        sessions->setProjectId(projectId);
        // Archived sessions are hidden too, so the page opens on that project's active sessions.
        sessions->setShowingArchived(false);
    }
    m_state->setSelection(HostSection::sessions);
}

QObject *HostRootViewModel::pageModel() const
{
    // Null for pages without a model, and for sessions or projects when no session model was
    // available in preparePage.
    switch (m_state->selection.value_or(HostSection::overview)) {
    case HostSection::sessions: return m_sessionsPage.get();
    case HostSection::projects: return m_projectsPage.get();
    default: return nullptr;
    }
}

void HostRootViewModel::returnToPairing()
{
    // Does nothing unless settings was opened from pairing, and it goes through the guarded
    // selectSection.
    if (m_settingsFromPairing)
        selectSection(HostSection::pairing);
}

QString HostRootViewModel::deviceName() const
{
    return m_models->lifecycleModel()->deviceName();
}

StatusBadge HostRootViewModel::badge() const
{
    // The service view is computed on every read, so badgeTitle, badgeSymbol and badgeColor each
    // recompute it.
    return serviceBadge(serviceView(*m_models->statusModel(), *m_models->lifecycleModel()));
}

QString HostRootViewModel::startupPhaseLine() const
{
    return QStringLiteral("后台服务 · ") + m_models->lifecycleModel()->startupPhase();
}

UpdateView HostRootViewModel::updateView() const
{
    const auto *update = m_models->updateModel();
    // The fields are listed in UpdateView's member order, since this is brace initialization.
    return {update->phase(), update->isWorking(), update->needsRecovery(), update->downloadNeedsAttention(),
            update->isAutomaticUpdate(), update->canInstall(), update->releaseVersion(), update->statusTitle()};
}

bool HostRootViewModel::bannerVisible() const
{
    return m_models->updateModel()->hasUpdateActivity();
}

bool HostRootViewModel::bannerWorking() const
{
    return m_models->updateModel()->isWorking();
}

QString HostRootViewModel::bannerHelp() const
{
    return m_models->updateModel()->message();
}

void HostRootViewModel::performBannerAction()
{
    auto *update = m_models->updateModel();
    // Each banner action maps to one update-model call; a download started here passes false.
    switch (updateBannerAction(updateView())) {
    case UpdateBannerAction::navigateToSettings: update->requestNavigation(); break;
    case UpdateBannerAction::install: update->install(); break;
    case UpdateBannerAction::download: update->download(false); break;
    }
}

} // namespace pylora::app
