#pragma once

#include "HostShellRules.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <memory>

class QMenu;
class QQmlEngine;
class QSystemTrayIcon;

namespace pylora::app {

class HostApp;

// The main window and the menu-bar extra (a tray icon with a frameless popup). The main window
// is made anew each time it is opened after a close, so its view state starts afresh.
class HostWindows : public QObject {
    Q_OBJECT
public:
    HostWindows(HostApp *app, QQmlEngine *engine, QObject *parent = nullptr);
    ~HostWindows() override;

    // Starts loading the main window's QML and its first page on the engine's loader thread,
    // so that the program can do its other start-up work meanwhile; the window made later
    // waits for what is still loading. The holder keeps the loaded types until it goes.
    static std::unique_ptr<QObject> preload(QQmlEngine *engine);
    // The menu-bar extra, shown from now on whenever this copy manages: the program calls it
    // once the main window has shown its first frame, which needs nothing of it.
    void startTray();
    // What the start-up and the pages left behind is given back once the window has settled.
    void releaseSoon();

    // Raises the main window, or opens it when it is closed.
    void revealMainWindow();
    QQuickWindow *mainWindow() const { return m_mainWindow; }
    QQuickWindow *menuWindow() const { return m_menuWindow; }
    bool hasTrayIcon() const { return m_tray != nullptr; }
    // Whether closing the main window should end the app.
    bool quitsWithLastWindow() const;
    // Shows or hides the menu-bar window (the tray icon's click).
    void toggleMenuWindow();

Q_SIGNALS:
    void mainWindowShown();

private:
    void updateTray();
    void updateTrayIcon();
    void onMainWindowClosed();
    void dropMenuWindow();
    void followRoot();
    void releaseLeftPages();

    QPointer<HostApp> m_app;
    QQmlEngine *m_engine;
    // Raw: a QPointer of the derived type would cast a window that is being destroyed.
    QQuickWindow *m_mainWindow = nullptr;
    QQuickWindow *m_menuWindow = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_trayMenu;
    std::optional<MenuLabelLook> m_trayLook;
    QElapsedTimer m_menuHidden;
    bool m_trayStarted = false;
    // Started when a page is left: what the page held goes back once the user has settled.
    QTimer m_release;
    QMetaObject::Connection m_rootSelection;
};

} // namespace pylora::app
