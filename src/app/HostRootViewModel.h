#pragma once

#include "HostSection.h"
#include "HostSectionPage.h"
#include "SettingsWindowCloseGuard.h"
#include "HostShellRules.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pylora::settings {
class HostSettingsModel;
class SettingsPageModel;
}
namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}
namespace pylora::management {
class GatewayManagementModel;
}
namespace pylora::projects {
class ProjectsPageModel;
class SessionsPageModel;
}

namespace pylora::app {

class HostAppModels;

// The App's own view state: the page shown and a page requested from outside the window.
// Both outlive the root view (window closed and reopened, models rebuilt).
class HostNavigationState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<HostSection> selection = HostSection::overview;
    std::optional<HostSection> requestedSection;

    void setSelection(std::optional<HostSection> section);
    void request(HostSection section);
    void clearRequest() { requestedSection.reset(); }

Q_SIGNALS:
    void selectionChanged();
    void requestedSectionChanged();
};

// The main window's sidebar and detail column: page changes and their guard, the hand-overs
// between pages, the update banner and the service badge. One per main window: it holds the
// window's settings model, and the sessions and projects pages' models while those pages are
// shown, so nothing of a closed window or a left page keeps working.
class HostRootViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the app")
    Q_MOC_INCLUDE("gateway_client/GatewayStatusModel.h")
    Q_MOC_INCLUDE("lifecycle/GatewayLifecycleModel.h")
    Q_MOC_INCLUDE("management/GatewayManagementModel.h")
    Q_PROPERTY(QString selection READ selectionRaw NOTIFY selectionChanged)
    Q_PROPERTY(QString pageTitle READ pageTitle NOTIFY selectionChanged)
    Q_PROPERTY(QUrl pageSource READ pageSource NOTIFY selectionChanged)
    // The view model of the page shown, for pages that have one (sessions, projects).
    Q_PROPERTY(QObject *pageModel READ pageModel NOTIFY selectionChanged)
    Q_PROPERTY(QString focusedSection READ focusedSectionRaw NOTIFY focusedSectionChanged)
    Q_PROPERTY(QVariantList sidebarGroups READ sidebarGroups CONSTANT)
    Q_PROPERTY(bool rowsDisabled READ rowsDisabled NOTIFY guardChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY serviceChanged)
    Q_PROPERTY(QString badgeTitle READ badgeTitle NOTIFY serviceChanged)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY serviceChanged)
    Q_PROPERTY(pylora::ColorRole badgeColor READ badgeColor NOTIFY serviceChanged)
    Q_PROPERTY(QString startupPhaseLine READ startupPhaseLine NOTIFY serviceChanged)
    Q_PROPERTY(bool bannerVisible READ bannerVisible NOTIFY updateChanged)
    Q_PROPERTY(bool bannerWorking READ bannerWorking NOTIFY updateChanged)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY updateChanged)
    Q_PROPERTY(QString bannerDetail READ bannerDetail NOTIFY updateChanged)
    Q_PROPERTY(QString bannerSymbol READ bannerSymbol NOTIFY updateChanged)
    Q_PROPERTY(QString bannerHelp READ bannerHelp NOTIFY updateChanged)
    Q_PROPERTY(pylora::app::SettingsWindowCloseGuard *closeGuard READ closeGuard CONSTANT)
    // What the pages read and drive: the models of this copy and the running app's path.
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *statusModel READ statusModel CONSTANT)
    Q_PROPERTY(pylora::lifecycle::GatewayLifecycleModel *lifecycleModel READ lifecycleModel CONSTANT)
    Q_PROPERTY(pylora::management::GatewayManagementModel *managementModel READ managementModel CONSTANT)
    Q_PROPERTY(QString appPath READ appPath CONSTANT)
    Q_PROPERTY(QObject *codexUpgrade READ codexUpgrade CONSTANT)
    // Where pages keep what the user chose (the pairing address).
    Q_PROPERTY(pylora::Preferences *preferences READ preferences CONSTANT)
    // The pairing page's chosen transport (true: through the relay); kept here so that it
    // outlives the page, and starts again at the same network with a new main window.
    Q_PROPERTY(bool pairingRemote READ pairingRemote WRITE setPairingRemote NOTIFY pairingRemoteChanged)
    // The settings page's view-model, made anew each time the page is shown; none elsewhere.
    Q_PROPERTY(QObject *settingsPage READ settingsPageObject NOTIFY settingsPageChanged)
public:
    HostRootViewModel(HostAppModels *models, HostNavigationState *state, QObject *parent = nullptr);
    ~HostRootViewModel() override;

    std::optional<HostSection> selection() const { return m_state->selection; }
    QString selectionRaw() const;
    QString pageTitle() const;
    QUrl pageSource() const { return sectionPage(m_state->selection.value_or(HostSection::overview)).url(); }
    std::optional<HostSection> focusedSection() const { return m_focusedSection; }
    QString focusedSectionRaw() const { return m_focusedSection ? rawValue(*m_focusedSection) : QString(); }
    QVariantList sidebarGroups() const;
    QObject *pageModel() const;
    projects::SessionsPageModel *sessionsPage() const { return m_sessionsPage.get(); }
    projects::ProjectsPageModel *projectsPage() const { return m_projectsPage.get(); }
    bool rowsDisabled() const;
    bool settingsFromPairing() const { return m_settingsFromPairing; }
    bool settingsFromServiceIssue() const { return m_settingsFromServiceIssue; }
    settings::HostSettingsModel *settingsModel() const { return m_settingsModel.get(); }
    SettingsWindowCloseGuard *closeGuard() const { return m_closeGuard.get(); }
    gateway::GatewayStatusModel *statusModel() const;
    lifecycle::GatewayLifecycleModel *lifecycleModel() const;
    management::GatewayManagementModel *managementModel() const;
    QString appPath() const;
    QObject *codexUpgrade() const;
    Preferences *preferences() const;
    bool pairingRemote() const { return m_pairingRemote; }
    void setPairingRemote(bool remote);
    settings::SettingsPageModel *settingsPage() const { return m_settingsPage.get(); }
    QObject *settingsPageObject() const;

    QString deviceName() const;
    StatusBadge badge() const;
    QString badgeTitle() const { return badge().title; }
    QString badgeSymbol() const { return badge().symbol; }
    pylora::ColorRole badgeColor() const { return badge().color; }
    QString startupPhaseLine() const;

    UpdateView updateView() const;
    bool bannerVisible() const;
    bool bannerWorking() const;
    QString bannerTitle() const { return updateBannerTitle(updateView()); }
    QString bannerDetail() const { return updateBannerDetail(updateView()); }
    QString bannerSymbol() const { return updateBannerSymbol(updateView()); }
    QString bannerHelp() const;

    Q_INVOKABLE int sidebarWidth(double windowWidth) const { return app::sidebarWidth(windowWidth); }
    // The guarded page change of rows, arrow keys and outside requests.
    Q_INVOKABLE void selectSection(const QString &raw);
    void selectSection(HostSection section);
    // up: true for the up arrow, false for down.
    Q_INVOKABLE void moveSelection(bool up);
    Q_INVOKABLE void navigate(const QString &raw);
    Q_INVOKABLE void openSettingsForServiceIssue();
    Q_INVOKABLE void openSettingsFromPairing();
    Q_INVOKABLE void openSessions(const QString &projectId);
    Q_INVOKABLE void returnToPairing();
    Q_INVOKABLE void performBannerAction();

Q_SIGNALS:
    void selectionChanged();
    void focusedSectionChanged();
    void guardChanged();
    void serviceChanged();
    void updateChanged();
    void settingsPageChanged();
    void pairingRemoteChanged();

private:
    void preparePage();
    void followSelection();
    void leavePage(HostSection section);
    template <typename Page>
    void dropLater(std::unique_ptr<Page> page);
    void updateSettingsPage();
    void applySelection(HostSection section);
    void setFocusedSection(std::optional<HostSection> section);
    void consumeRequestedSection();

    QPointer<HostAppModels> m_models;
    QPointer<HostNavigationState> m_state;
    // Before everything that refers to it, so that it goes last.
    std::unique_ptr<settings::HostSettingsModel> m_settingsModel;
    std::unique_ptr<SettingsWindowCloseGuard> m_closeGuard;
    // Each only while its page is shown: a page shown again starts afresh.
    std::unique_ptr<projects::SessionsPageModel> m_sessionsPage;
    std::unique_ptr<projects::ProjectsPageModel> m_projectsPage;
    std::unique_ptr<settings::SettingsPageModel> m_settingsPage;
    std::optional<HostSection> m_focusedSection;
    // The page the detail column shows, so that the one it replaces hears that it is left.
    HostSection m_shownSection = HostSection::overview;
    bool m_settingsFromPairing = false;
    bool m_settingsFromServiceIssue = false;
    bool m_pairingRemote = false;
};

} // namespace pylora::app
