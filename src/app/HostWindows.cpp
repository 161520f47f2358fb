#include "HostWindows.h"

#include "GatewayMenuLabel.h"
#include "HostApp.h"
#include "HostMenuViewModel.h"
#include "HostSectionPage.h"
#include "HostShellRules.h"
#include "platform/MappedFontPages.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

#include <malloc.h>

namespace pylora::app {

namespace {
const QUrl MainWindowUrl(QStringLiteral("qrc:/Pylora/Shell/HostMainWindow.qml"));
const QUrl RootViewUrl(QStringLiteral("qrc:/Pylora/Shell/HostRootView.qml"));
const QUrl MenuWindowUrl(QStringLiteral("qrc:/Pylora/Shell/HostMenuWindow.qml"));

QQuickWindow *createWindow(QQmlEngine *engine, const QUrl &url, const QVariantMap &properties)
{
    QQmlComponent component(engine, url);
    if (!component.isReady()) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(properties);
    if (!object) {
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window)
        delete object;
    return window;
}
} // namespace

HostWindows::HostWindows(HostApp *app, QQmlEngine *engine, QObject *parent) : QObject(parent), m_app(app), m_engine(engine)
{
    connect(m_app, &HostApp::modelsChanged, this, &HostWindows::updateTray);
    m_release.setSingleShot(true);
    // Soon after a switch: the script engine grows its heap until it holds twice what lived after
    // its last collection and never shrinks it, so pages visited in a row would ratchet it up.
    m_release.setInterval(300);
    connect(&m_release, &QTimer::timeout, this, &HostWindows::releaseLeftPages);
    connect(m_app, &HostApp::rootChanged, this, &HostWindows::followRoot);
    followRoot();
}

std::unique_ptr<QObject> HostWindows::preload(QQmlEngine *engine)
{
    auto holder = std::make_unique<QObject>();
    // Where the app's modules live, as the design kit sets it up later.
    engine->addImportPath(QStringLiteral("qrc:/"));
    // The page a fresh main window opens on.
    for (const QUrl &url : {MainWindowUrl, RootViewUrl, sectionPage(HostSection::overview).url()})
        new QQmlComponent(engine, url, QQmlComponent::Asynchronous, holder.get());
    return holder;
}

void HostWindows::startTray()
{
    if (std::exchange(m_trayStarted, true))
        return;
    updateTray();
}

void HostWindows::releaseSoon()
{
    m_release.start();
}

void HostWindows::followRoot()
{
    disconnect(m_rootSelection);
    auto *root = m_app ? m_app->root() : nullptr;
    if (root)
        m_rootSelection = connect(root, &HostRootViewModel::selectionChanged, this, [this] { m_release.start(); });
    // Only the open window follows: a closed one keeps its own until it is gone.
    if (m_mainWindow)
        QMetaObject::invokeMethod(m_mainWindow, "showRoot", Q_ARG(QVariant, QVariant::fromValue(static_cast<QObject *>(root))));
}

void HostWindows::releaseLeftPages()
{
    // A left page's items are gone, but the script heap, the compiled page types, the
    // allocator's free lists and the pages of the font files its glyphs were read from still
    // hold memory: give it back. A page opened again is compiled again from the ahead-of-time
    // cache, which is quick.
    if (!m_engine)
        return;
    m_engine->collectGarbage();
    m_engine->trimComponentCache();
    ::malloc_trim(0);
    platform::releaseMappedFontPages();
}

HostWindows::~HostWindows()
{
    dropMenuWindow();
    if (auto *window = std::exchange(m_mainWindow, nullptr)) {
        window->disconnect(this);
        delete window;
    }
}

void HostWindows::dropMenuWindow()
{
    // At once, not later: its view model goes away with the models it shows.
    if (auto *window = std::exchange(m_menuWindow, nullptr)) {
        window->disconnect(this);
        delete window;
    }
}

void HostWindows::revealMainWindow()
{
    if (!m_mainWindow) {
        // A window opened anew starts from fresh view state, as the first one did.
        m_app->openRootView();
        m_mainWindow = createWindow(m_engine, MainWindowUrl,
                                    {{QStringLiteral("app"), QVariant::fromValue(static_cast<QObject *>(m_app.data()))},
                                     {QStringLiteral("root"), QVariant::fromValue(static_cast<QObject *>(m_app->root()))}});
        if (!m_mainWindow) {
            m_app->closeRootView(nullptr);
            return;
        }
        connect(m_mainWindow, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                onMainWindowClosed();
        });
    }
    if (m_mainWindow->visibility() == QWindow::Minimized)
        m_mainWindow->showNormal();
    else
        m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->requestActivate();
    emit mainWindowShown();
}

void HostWindows::onMainWindowClosed()
{
    // A closed window is dropped with its root view, so the next opening starts with fresh view
    // state and nothing of this one keeps working; the app itself keeps running while it
    // manages the Gateway.
    if (auto *window = std::exchange(m_mainWindow, nullptr)) {
        window->disconnect(this);
        m_app->closeRootView(window);
        window->deleteLater();
    }
}

bool HostWindows::quitsWithLastWindow() const
{
    return app::quitsWithLastWindow(m_app->hasModels());
}

void HostWindows::updateTray()
{
    if (!m_trayStarted)
        return;
    const bool wanted = m_app->hasModels() && QSystemTrayIcon::isSystemTrayAvailable();
    dropMenuWindow();
    if (!wanted) {
        m_tray.reset();
        m_trayMenu.reset();
        return;
    }
    m_menuWindow = createWindow(m_engine, MenuWindowUrl, {{QStringLiteral("menu"), QVariant::fromValue(static_cast<QObject *>(m_app->menu()))}});
    if (m_menuWindow) {
        connect(m_menuWindow, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                m_menuHidden.start();
        });
    }
    if (!m_tray) {
        m_trayLook.reset();
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_trayMenu = std::make_unique<QMenu>();
        m_trayMenu->addAction(QStringLiteral("打开 Pylora"), this, [this] { m_app->revealMainWindow(); });
        m_trayMenu->addSeparator();
        m_trayMenu->addAction(QStringLiteral("退出"), this, [this] { m_app->quit(); });
        m_tray->setContextMenu(m_trayMenu.get());
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                toggleMenuWindow();
        });
    }
    connect(m_app->menu(), &HostMenuViewModel::changed, this, &HostWindows::updateTrayIcon);
    updateTrayIcon();
    m_tray->show();
}

void HostWindows::updateTrayIcon()
{
    if (!m_tray || !m_app->menu())
        return;
    auto *menu = m_app->menu();
    const MenuLabelLook look = menu->labelLook();
    const QString label = menu->accessibleLabel();
    if (m_trayLook != look) {
        m_tray->setIcon(gatewayMenuLabelIcon(look));
        m_trayLook = look;
    }
    if (m_tray->toolTip() != label)
        m_tray->setToolTip(label);
}

void HostWindows::toggleMenuWindow()
{
    if (!m_menuWindow)
        return;
    if (m_menuWindow->isVisible()) {
        m_menuWindow->hide();
        return;
    }
    // A click on the icon first takes the focus from the open window, which hides it; that
    // click must not open it again.
    if (m_menuHidden.isValid() && m_menuHidden.elapsed() < 300)
        return;
    // Below the tray icon where the panel tells us where it is; else near the top right.
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    QScreen *screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : QGuiApplication::primaryScreen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    if (!anchor.isValid())
        anchor = QRect(area.right() - 40, area.top(), 24, 0);
    const int width = m_menuWindow->width();
    const int height = m_menuWindow->height();
    int x = std::clamp(anchor.center().x() - width / 2, area.left() + 4, area.right() - width - 4);
    int y = anchor.bottom() + 6;
    if (y + height > area.bottom())
        y = anchor.top() - height - 6;
    m_menuWindow->setPosition(x, std::max(area.top(), y));
    m_menuWindow->show();
    m_menuWindow->requestActivate();
}

} // namespace pylora::app
