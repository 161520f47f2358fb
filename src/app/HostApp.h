#pragma once

#include "HostAppDelegate.h"
#include "HostMenuViewModel.h"
#include "HostRootViewModel.h"
#include "HostShellRules.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace pylora::app {


// The app as its windows see it: whether this copy manages (root view and menu-bar extra) or
// shows the launch-issue screen, the page state that outlives both, and the app's commands.
// The root view belongs to the open main window: made when it opens, gone with it.
class HostApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the program entry")
    Q_PROPERTY(bool hasModels READ hasModels NOTIFY modelsChanged)
    Q_PROPERTY(pylora::app::HostRootViewModel *root READ root NOTIFY rootChanged)
    Q_PROPERTY(pylora::app::HostMenuViewModel *menu READ menu NOTIFY modelsChanged)
    Q_PROPERTY(QString issueTitle READ issueTitle NOTIFY issueChanged)
    Q_PROPERTY(QString issueProblem READ issueProblem NOTIFY issueChanged)
    Q_PROPERTY(QString issueDetail READ issueDetail NOTIFY issueChanged)
    Q_PROPERTY(QString issueExplanation READ issueExplanation NOTIFY issueChanged)
    Q_PROPERTY(QString issueVersion READ issueVersion NOTIFY issueChanged)
    Q_PROPERTY(QString issueLocation READ issueLocation NOTIFY issueChanged)
    Q_PROPERTY(QString issueMessage READ issueMessage NOTIFY issueChanged)
    Q_PROPERTY(QString issueButtons READ issueButtons NOTIFY issueChanged)
public:
    struct Actions {
        std::function<void()> openApplicationsFolder;
        std::function<void()> quit;
    };

    HostApp(HostAppDelegate *delegate, Actions actions, QObject *parent = nullptr);
    ~HostApp() override;

    bool hasModels() const { return m_menu != nullptr; }
    // The open main window's; none while it is closed or this copy does not manage.
    HostRootViewModel *root() const { return m_root.get(); }
    HostMenuViewModel *menu() const { return m_menu.get(); }
    HostNavigationState *navigation() { return &m_navigation; }
    HostAppDelegate *delegate() const { return m_delegate; }

    LaunchIssueScreen launchIssue() const;
    QString issueTitle() const { return launchIssue().title; }
    QString issueProblem() const { return launchIssue().problem; }
    QString issueDetail() const { return launchIssue().detail; }
    QString issueExplanation() const { return launchIssue().explanation; }
    QString issueVersion() const { return launchIssue().runningVersion; }
    QString issueLocation() const { return launchIssue().location; }
    QString issueMessage() const { return launchIssue().message; }
    QString issueButtons() const;

    // "检查更新": the settings page, a user check, and the window brought forward.
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openApplicationsFolder();
    Q_INVOKABLE void switchToRunningCopy();
    Q_INVOKABLE void quit();
    Q_INVOKABLE void revealMainWindow();
    // Return and Escape on the launch-issue screen.
    Q_INVOKABLE void pressLaunchIssueKey(bool returnKey);
    // The main window opens: a fresh root view of its own while this copy manages.
    void openRootView();
    // The main window closed: its root view, with its settings and page models, is handed to
    // `window` and goes when the window's items are gone (at once without a window).
    void closeRootView(QObject *window);
    // The menu-bar extra's devices action.
    void showDevices();

Q_SIGNALS:
    void modelsChanged();
    void rootChanged();
    void issueChanged();

private:
    void rebuildViewModels();

    QPointer<HostAppDelegate> m_delegate;
    Actions m_actions;
    HostNavigationState m_navigation;
    std::unique_ptr<HostRootViewModel> m_root;
    std::unique_ptr<HostMenuViewModel> m_menu;
    bool m_windowOpen = false;
};

} // namespace pylora::app
