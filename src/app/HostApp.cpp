/*
 * HostApp holds the menu view model, and the root view model while the main window is open, and
 * rebuilds both whenever the delegate's models change. The launch-issue properties are not stored:
 * each read builds them again from the delegate. Commands go to the delegate or to the injected
 * actions. The navigation state is a plain member, so the page survives every rebuild or reopening
 * of the root view.
 */
#include "HostApp.h"

#include "HostAppDelegate.h"
#include "HostMenuViewModel.h"

namespace pylora::app {

// The view models are built here once, so properties read right after construction already match
// the delegate; each later modelsChanged rebuilds them.
HostApp::HostApp(HostAppDelegate *delegate, Actions actions, QObject *parent)
    : QObject(parent), m_delegate(delegate), m_actions(std::move(actions))
{
    connect(m_delegate, &HostAppDelegate::modelsChanged, this, &HostApp::rebuildViewModels);
    connect(m_delegate, &HostAppDelegate::issueChanged, this, &HostApp::issueChanged);
    rebuildViewModels();
}

HostApp::~HostApp() = default;

void HostApp::rebuildViewModels()
{
    // The old view models go first: they observe models that are being dropped.
    auto oldRoot = std::move(m_root);
    auto oldMenu = std::move(m_menu);
    // Without models, because this copy does not manage, both pointers stay null: hasModels is
    // false and the launch-issue screen applies. A root view is made only if openRootView already
    // marked the window open.
    if (auto *models = m_delegate->models()) {
        if (m_windowOpen)
            m_root = std::make_unique<HostRootViewModel>(models, &m_navigation);
        m_menu = std::make_unique<HostMenuViewModel>(models, true,
                                                     HostMenuViewModel::Actions{[this] { revealMainWindow(); },
                                                                                [this] { showDevices(); },
                                                                                [this] { quit(); }});
    }
    // The signals go out while the old view models still exist, so bindings move to the new ones
    // before the old ones are destroyed below.
    emit modelsChanged();
    emit rootChanged();
    emit issueChanged();
    oldRoot.reset();
    oldMenu.reset();
}

LaunchIssueScreen HostApp::launchIssue() const
{
    return launchIssueScreen(m_delegate->installationIssue(), m_delegate->issue(), m_delegate->coordinator().holdsLock());
}

QString HostApp::issueButtons() const
{
    // quitOnly breaks out to the final return, which also answers for any value the switch does
    // not name.
    switch (launchIssue().buttons) {
    case LaunchIssueScreen::Buttons::installation: return QStringLiteral("installation");
    case LaunchIssueScreen::Buttons::failure: return QStringLiteral("failure");
    case LaunchIssueScreen::Buttons::handOver: return QStringLiteral("handOver");
    case LaunchIssueScreen::Buttons::quitOnly: break;
    }
    return QStringLiteral("quitOnly");
}

void HostApp::checkForUpdates()
{
    if (auto *models = m_delegate->models()) {
        auto *update = models->updateModel();
        update->requestNavigation();
        // The window is revealed whether or not there are models to check with.
        update->checkForUpdates(true, update->currentDate());
    }
    m_delegate->revealMainWindow();
}

void HostApp::openApplicationsFolder()
{
    if (m_actions.openApplicationsFolder)
        m_actions.openApplicationsFolder();
}

void HostApp::switchToRunningCopy()
{
    m_delegate->switchToRunningCopy();
}

void HostApp::quit()
{
    if (m_actions.quit)
        m_actions.quit();
}

void HostApp::revealMainWindow()
{
    m_delegate->revealMainWindow();
}

void HostApp::pressLaunchIssueKey(bool returnKey)
{
    // Keys act only on the launch-issue screen, which is shown only while this copy has no models.
    if (hasModels())
        return;
    switch (launchIssueKeyAction(launchIssue().buttons, returnKey)) {
    case LaunchIssueAction::switchToRunningCopy: switchToRunningCopy(); break;
    case LaunchIssueAction::quit: quit(); break;
    case LaunchIssueAction::none: break;
    }
}

void HostApp::openRootView()
{
    // The flag is set even when no root view can be made yet, so a later rebuild with models
    // creates one for the open window.
    m_windowOpen = true;
    auto *models = m_delegate->models();
    if (!models || m_root)
        return;
    // The page and the requested page live on in the navigation state.
    m_root = std::make_unique<HostRootViewModel>(models, &m_navigation);
    emit rootChanged();
}

void HostApp::closeRootView(QObject *window)
{
    m_windowOpen = false;
    // Ownership leaves m_root first, so root() already returns null when rootChanged fires.
    std::unique_ptr<HostRootViewModel> root = std::move(m_root);
    if (!root)
        return;
    emit rootChanged();
    // A child of the window goes after the window's items, which refer to it.
    if (window)
        root.release()->setParent(window);
}

void HostApp::showDevices()
{
    // The requested page is kept in the navigation state, where a root view made when the window
    // opens can read it.
    m_navigation.request(HostSection::devices);
    m_delegate->revealMainWindow();
}

} // namespace pylora::app
