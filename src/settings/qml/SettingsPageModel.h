#pragma once

#include "SettingsTabsModel.h"
#include "common/PageWork.h"
#include "gateway_client/GatewayRelayState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace pylora {
class Preferences;
}
namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}
namespace pylora::update {
class MacUpdateModel;
}

namespace pylora::settings {

class HostPowerModel;
class HostSettingsModel;
class SettingsAPICards;

// The six groups of the settings page, in the order of the tab row.
enum class SettingsGroup { general, remote, notifications, privacy, updates, codexAPI };
QString title(SettingsGroup group);
std::optional<SettingsGroup> settingsGroupFromTitle(const QString &title);
// The groups the tab row offers: all but `updates`, which only while there is update activity.
QList<SettingsGroup> visibleSettingsGroups(bool hasUpdateActivity);
// The group an arrow key selects: a clamped step within the visible groups; nothing when the
// shown group is not listed (no move).
std::optional<SettingsGroup> movedSettingsGroup(SettingsGroup current, int step, const QList<SettingsGroup> &visible);
// The page's padding: 24 points below 820 points of width, else 30.
int settingsPagePadding(double width);

// What the version card's trailing control is.
enum class VersionControl { viewUpdates, cancelCheck, check };

// The settings page's state and rules: the shown group and the tab focus, the reactions to
// the models, the loading work of the cards, the confirmations and the version card. One is
// made each time the page is shown; QML binds to it and forwards clicks.
class SettingsPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)
    Q_PROPERTY(QObject *power READ powerObject CONSTANT)
    // The update model, for the update page in the updates group.
    Q_PROPERTY(QObject *update READ updateObject CONSTANT)
    // The app's user defaults ("darkMode"); null when the page has none.
    Q_PROPERTY(QObject *preferences READ preferencesObject CONSTANT)
    Q_PROPERTY(QString group READ groupTitle NOTIFY groupChanged)
    Q_PROPERTY(QString focusedGroup READ focusedGroupTitle NOTIFY focusedGroupChanged)
    // The tab row, in tab order.
    Q_PROPERTY(pylora::settings::SettingsTabsModel *tabs READ tabs CONSTANT)
    Q_PROPERTY(bool returnsToPairing READ returnsToPairing CONSTANT)
    Q_PROPERTY(bool isShowingRemoveConfirmation READ isShowingRemoveConfirmation WRITE setShowingRemoveConfirmation NOTIFY confirmationsChanged)
    Q_PROPERTY(bool isShowingConnectionDetails MEMBER m_isShowingConnectionDetails NOTIFY viewStateChanged)
    Q_PROPERTY(bool isReregistering MEMBER m_isReregistering NOTIFY viewStateChanged)
    Q_PROPERTY(bool gateClosed READ gateClosed NOTIFY modelsChanged)
    Q_PROPERTY(bool notificationsDisabled READ notificationsDisabled NOTIFY modelsChanged)
    Q_PROPERTY(bool generationAPIDisabled READ generationAPIDisabled NOTIFY modelsChanged)
    Q_PROPERTY(bool codexAPIDisabled READ codexAPIDisabled NOTIFY modelsChanged)
    // The four questions: present while shown.
    Q_PROPERTY(bool portConfirmationShown READ portConfirmationShown NOTIFY confirmationsChanged)
    Q_PROPERTY(bool generationAPIConfirmationShown READ generationAPIConfirmationShown NOTIFY confirmationsChanged)
    Q_PROPERTY(bool codexAPIConfirmationShown READ codexAPIConfirmationShown NOTIFY confirmationsChanged)
    Q_PROPERTY(QString apiConfirmLabel READ apiConfirmLabel NOTIFY modelsChanged)
    // The loading work of the three cards; QML binds `active` to the card's visibility.
    Q_PROPERTY(pylora::PageWork *notificationWork READ notificationWork CONSTANT)
    Q_PROPERTY(pylora::PageWork *generationAPIWork READ generationAPIWork CONSTANT)
    Q_PROPERTY(pylora::PageWork *codexAPIWork READ codexAPIWork CONSTANT)
    // The two API cards' addresses, blocks and actions.
    Q_PROPERTY(QObject *apiCards READ apiCardsObject CONSTANT)
    // The version and updates card.
    Q_PROPERTY(QString versionDetail READ versionDetail CONSTANT)
    Q_PROPERTY(QString versionControl READ versionControlName NOTIFY updateChanged)
    Q_PROPERTY(bool checkEnabled READ checkEnabled NOTIFY updateChanged)
    Q_PROPERTY(bool checkMessageVisible READ checkMessageVisible NOTIFY updateChanged)
    Q_PROPERTY(QString checkMessage READ checkMessage NOTIFY updateChanged)
    Q_PROPERTY(bool checkMessageIsError READ checkMessageIsError NOTIFY updateChanged)
    Q_PROPERTY(bool automaticUpdatesEnabled READ automaticUpdatesEnabled NOTIFY updateChanged)
    Q_PROPERTY(bool installCommittedNoteVisible READ installCommittedNoteVisible NOTIFY updateChanged)
    Q_PROPERTY(bool hasUpdateActivity READ hasUpdateActivity NOTIFY updateChanged)

public:
    struct Setup {
        HostSettingsModel *settings = nullptr;
        lifecycle::GatewayLifecycleModel *lifecycle = nullptr;
        gateway::GatewayStatusModel *status = nullptr;
        HostPowerModel *power = nullptr;
        update::MacUpdateModel *update = nullptr;
        Preferences *preferences = nullptr;
        bool opensRemoteConnection = false;
        // Given only when the page was opened from the pairing page.
        std::function<void()> onReturnToPairing;
        std::function<void()> onOverview;
    };

    explicit SettingsPageModel(Setup setup, QObject *parent = nullptr);
    ~SettingsPageModel() override;

    HostSettingsModel *settings() const { return m_setup.settings; }
    // The two models the cards read beside the settings model.
    lifecycle::GatewayLifecycleModel *lifecycleModel() const;
    gateway::GatewayStatusModel *statusModel() const;
    QObject *settingsObject() const;
    QObject *powerObject() const;
    QObject *updateObject() const;
    QObject *preferencesObject() const;
    SettingsGroup group() const { return m_group; }
    std::optional<SettingsGroup> focusedGroup() const { return m_focusedGroup; }
    QString groupTitle() const { return title(m_group); }
    QString focusedGroupTitle() const { return m_focusedGroup ? title(*m_focusedGroup) : QString(); }
    QList<SettingsGroup> visibleGroups() const;
    SettingsTabsModel *tabs() { return &m_tabs; }
    bool returnsToPairing() const { return bool(m_setup.onReturnToPairing); }
    bool isShowingRemoveConfirmation() const { return m_isShowingRemoveConfirmation; }
    void setShowingRemoveConfirmation(bool showing);
    bool gateClosed() const;
    bool notificationsDisabled() const;
    bool generationAPIDisabled() const;
    bool codexAPIDisabled() const;
    bool portConfirmationShown() const;
    bool generationAPIConfirmationShown() const;
    bool codexAPIConfirmationShown() const;
    QString apiConfirmLabel() const;
    PageWork *notificationWork() const { return m_notificationWork.get(); }
    PageWork *generationAPIWork() const { return m_generationAPIWork.get(); }
    PageWork *codexAPIWork() const { return m_codexAPIWork.get(); }
    SettingsAPICards *apiCards() const { return m_apiCards.get(); }
    QObject *apiCardsObject() const;

    QString versionDetail() const;
    VersionControl versionControl() const;
    QString versionControlName() const;
    bool checkEnabled() const;
    bool checkMessageVisible() const;
    QString checkMessage() const;
    bool checkMessageIsError() const;
    bool automaticUpdatesEnabled() const;
    bool installCommittedNoteVisible() const;
    bool hasUpdateActivity() const;

    // Tabs.
    Q_INVOKABLE void selectGroup(const QString &title);
    void selectGroup(SettingsGroup group);
    // The arrow keys: -1 left, 1 right. Always handled; the focus follows on the next turn.
    Q_INVOKABLE void moveGroupSelection(int step);

    // Reactions of the page.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

    // Navigation.
    Q_INVOKABLE void goToOverview();
    Q_INVOKABLE void returnToPairing();

    // Confirmations: every close clears the question and its pending change.
    Q_INVOKABLE void closePortConfirmation();
    Q_INVOKABLE void confirmPortChange();
    Q_INVOKABLE void closeRelayRemoval();
    Q_INVOKABLE void confirmRelayRemoval();
    Q_INVOKABLE void closeGenerationAPIConfirmation();
    Q_INVOKABLE void confirmGenerationAPI();
    Q_INVOKABLE void closeCodexAPIConfirmation();
    Q_INVOKABLE void confirmCodexAPI();

    // The version card.
    Q_INVOKABLE void showUpdates();
    Q_INVOKABLE void checkForUpdatesNow();
    Q_INVOKABLE void cancelCheck();
    Q_INVOKABLE void setAutomaticUpdates(bool enabled);

    Q_INVOKABLE static int pagePadding(double width) { return settingsPagePadding(width); }

Q_SIGNALS:
    void groupChanged();
    void focusedGroupChanged();
    void confirmationsChanged();
    void viewStateChanged();
    void modelsChanged();
    void updateChanged();
    // After a navigation request: scroll to the top (updates) or to the version card.
    void scrollRequested(bool showsUpdates);

private:
    void setGroup(SettingsGroup group);
    void setFocusedGroup(std::optional<SettingsGroup> group);
    void handleNavigationRequest();
    void updateActivityChanged();
    void refreshTabs();
    void relayStateMaybeChanged();
    void acknowledgeCompletedUpdate();

    Setup m_setup;
    QPointer<HostSettingsModel> m_settings;
    QPointer<update::MacUpdateModel> m_update;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<gateway::GatewayStatusModel> m_status;
    QPointer<HostPowerModel> m_power;
    SettingsGroup m_group = SettingsGroup::general;
    std::optional<SettingsGroup> m_focusedGroup;
    bool m_isShowingRemoveConfirmation = false;
    bool m_isShowingConnectionDetails = false;
    bool m_isReregistering = false;
    bool m_appeared = false;
    bool m_hadUpdateActivity = false;
    std::optional<gateway::RelayState> m_relayState;
    std::unique_ptr<PageWork> m_notificationWork;
    std::unique_ptr<PageWork> m_generationAPIWork;
    std::unique_ptr<PageWork> m_codexAPIWork;
    std::unique_ptr<SettingsAPICards> m_apiCards;
    SettingsTabsModel m_tabs{this};
};

} // namespace pylora::settings
