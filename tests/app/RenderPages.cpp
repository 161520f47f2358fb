// pylora-render-pages: writes PNGs of the main window on every page, of each launch-issue
// screen and of the menu-bar window, light and dark, from fixture models, offscreen.
//   pylora-render-pages <output folder>
#include "RenderLifecycle.h"
#include "RenderSupport.h"
#include "RenderCodex.h"
#include "RenderPairing.h"
#include "RenderSettings.h"
#include "RenderSettingsGeneral.h"
#include "RenderSettingsRemote.h"
#include "RenderSettingsAPI.h"
#include "RenderStandIn.h"
#include "app/HostApp.h"
#include "app/HostApplicationLook.h"
#include "app/HostAppDelegate.h"
#include "app/HostMenuViewModel.h"
#include "app/GatewayMenuLabel.h"
#include "app/HostWindows.h"
#include "common/ScreenTime.h"
#include "design/HostDesignKit.h"
#include "RenderOverview.h"
#include "gateway_client/GatewayStatusModel.h"
#include "installer/PyloraPaths.h"
#include "lifecycle/GatewayStartupSupport.h"
#include "platform/Appearance.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QDialog>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Imports the statically linked Shell QML plugin so that the engines built in main can load its
// qrc:/Pylora/Shell files.
Q_IMPORT_QML_PLUGIN(Pylora_ShellPlugin)

using namespace pylora;

bool renderUpdatePages(const QString &output, const QString &home);
// RenderProjects.cpp
bool renderProjectPages(const QString &output, const QString &workFolder);

namespace {

constexpr auto spin = render::spinFor;

// Reports no desktop colour scheme, so the machine running the render never chooses light or dark.
class FixedDesktop final : public DesktopColorSchemeSource {
public:
    DesktopColorScheme colorScheme() const override { return DesktopColorScheme::Unavailable; }
};

// The same pattern as in the lifecycle render: the port is free when returned because the server
// closes it on destruction.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Returns false for a null window. Otherwise it waits 150 ms for pending frames, grabs the window,
// and prints "wrote" or "FAILED" with the path.
bool save(QQuickWindow *window, const QString &path)
{
    if (!window)
        return false;
    spin(150);
    const QImage image = window->grabWindow();
    const bool ok = !image.isNull() && image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// One copy of the app in its own support folder.
struct Copy {
    QString folder;
    // Built in this order and destroyed in reverse, with windows first, then hostApp, then
    // delegate, because each one is given a raw pointer to the one before it.
    std::unique_ptr<app::HostAppDelegate> delegate;
    std::unique_ptr<app::HostApp> hostApp;
    std::unique_ptr<app::HostWindows> windows;

    // `engine` and `preferences` are held by pointer or reference inside the app objects, so both
    // must outlive the Copy. `others` is the callable the app uses for the running applications it
    // sees.
    Copy(QQmlEngine &engine, Preferences &preferences, const QString &folder, app::HostInstanceCoordinator::Applications others,
         std::optional<QString> installationIssue = std::nullopt)
        : folder(folder)
    {
        app::HostAppDelegate::Setup setup;
        setup.environment.supportFolder = folder;
        setup.environment.preferences = &preferences;
        setup.environment.currentVersion = QStringLiteral("1.4.2");
        setup.otherApplications = std::move(others);
        setup.installationIssue = std::move(installationIssue);
        // Quitting does nothing, so a screen asking the app to quit leaves the render running.
        setup.quit = [] {};
        delegate = std::make_unique<app::HostAppDelegate>(setup);
        hostApp = std::make_unique<app::HostApp>(delegate.get(), app::HostApp::Actions{[] {}, [] {}});
        windows = std::make_unique<app::HostWindows>(hostApp.get(), &engine);
        // Captures the raw windows pointer, which stays valid only while this Copy and its
        // `windows` member live.
        delegate->setShowMainWindow([w = windows.get()] { w->revealMainWindow(); });
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication exists, because the platform plugin and the Quick backend are chosen
    // when it is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir home;
    // Points HOME and each XDG folder into the temporary directory and creates them. For example,
    // XDG_CONFIG_HOME becomes <tmp>/.config, so nothing reads or writes the real user folders.
    for (const auto &[name, sub] : {std::pair{"HOME", ""}, std::pair{"XDG_DATA_HOME", "/.local/share"},
                                    std::pair{"XDG_CONFIG_HOME", "/.config"}, std::pair{"XDG_CACHE_HOME", "/.cache"}}) {
        QDir().mkpath(home.path() + QLatin1String(sub));
        qputenv(name, (home.path() + QLatin1String(sub)).toUtf8());
    }
    QApplication application(argc, argv);
    // As the app: Qt's own texts in Chinese, the screens' dates in Chinese.
    QLocale::setDefault(screenLocale());
    app::installQtTranslations(application);
    // The output folder defaults to "pages" relative to the working directory.
    const QString output = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pages");
    QDir().mkpath(output);

    bool ok = renderProjectPages(output, home.path());
    // The tray label at the size panels draw it, and four times larger to look closely.
    using Status = app::HostMenuStatus;
    using pylora::ColorRole;
    // Each label look pairs a menu status with a colour role; "offline" reuses the attention
    // status with the Error colour.
    const std::pair<const char *, app::MenuLabelLook> looks[] = {
        {"reading", {Status::reading, ColorRole::SecondaryText}}, {"normal", {Status::normal, ColorRole::SuccessIndicator}},
        {"stopped", {Status::stopped, ColorRole::SecondaryText}}, {"attention", {Status::attention, ColorRole::Warning}},
        {"offline", {Status::attention, ColorRole::Error}},
    };
    for (const auto &[name, look] : looks) {
        const QIcon icon = app::gatewayMenuLabelIcon(look);
        ok &= icon.pixmap(22, 22).save(QStringLiteral("%1/tray-%2-22.png").arg(output, QLatin1String(name)));
        ok &= icon.pixmap(22, 22).scaled(88, 88).save(QStringLiteral("%1/tray-%2-88.png").arg(output, QLatin1String(name)));
    }
    // One full pass per theme. Each pass builds its own preferences, appearance and QML engine,
    // and sets the palette before any window exists.
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Each theme gets its own folder tree under the temporary home, so support folders and
        // defaults written in the light pass never reach the dark one.
        const QString root = home.path() + QStringLiteral("/") + theme;
        Preferences preferences(root + QStringLiteral("/defaults.json"));
        preferences.setValue(QStringLiteral("darkMode"), dark);
        FixedDesktop desktop;
        Appearance appearance(preferences, desktop);
        QApplication::setPalette(app::hostApplicationPalette(dark));
        QQmlEngine engine;
        design::install(engine, &appearance);
        ok &= renderOverview(engine, root + QStringLiteral("/overview"), output, theme);
        ok &= renderSettingsGeneral(engine, root + QStringLiteral("/settings-cards"), output, theme);

        // The managing copy, its service wanted and running, with the stand-in Gateway: the
        // demo projects and sessions and four paired iPhones, read with its admin token.
        const QString folder = root + QStringLiteral("/managing");
        QDir().mkpath(folder);
        const quint16 standInPort = freePort();
        QFile configuration(folder + QStringLiteral("/gateway.json"));
        configuration.open(QIODevice::WriteOnly);
        configuration.write(QStringLiteral(R"({"version":1,"hostId":"h","codexExecutable":"/usr/bin/codex","codexVersion":"0.9.0","deviceName":"工作室的 Linux 主机","port":%1})")
                                .arg(standInPort)
                                .toUtf8());
        configuration.close();
        render::StandInGateway standIn;
        ok &= standIn.start(folder, standInPort);
        ok &= standIn.pairDevice(QStringLiteral("Lin 的 iPhone 15 Pro"), true, true);
        ok &= standIn.pairDevice(QStringLiteral("测试机"), true, false);
        ok &= standIn.pairDevice(QStringLiteral("一台名字特别特别长的旧 iPhone 设备"), false, false);
        ok &= standIn.pairDevice(QStringLiteral("iPad"), false, false);
        preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
        QList<app::HostRunningApplication> others;
        // `others` is captured by reference, so reassigning it further down changes what the copy
        // sees after applicationsChanged.
        Copy managing(engine, preferences, folder, [&others] { return others; });
        auto *models = managing.delegate->models();
        models->lifecycleModel()->setState(platform::GatewayServiceStatus::Enabled);
        models->lifecycleModel()->setStartupPhase(QStringLiteral("已就绪"));
        managing.windows->revealMainWindow();
        managing.delegate->applicationDidFinishLaunching();
        spin(1500);
        // Each page at the window's default size, then at its smallest.
        for (const auto &[size, suffix] : {std::pair{QSize(1120, 780), QString()}, std::pair{QSize(960, 640), QStringLiteral("-min")}}) {
            // Every section is saved at 1120x780 with no suffix and at 960x640 with "-min", as
            // main-<section><suffix>-<theme>.png.
            managing.windows->mainWindow()->resize(size);
            for (app::HostSection section : app::AllHostSections) {
                managing.hostApp->root()->selectSection(section);
                spin(400);
                ok &= save(managing.windows->mainWindow(), QStringLiteral("%1/main-%2%3-%4.png").arg(output, app::rawValue(section), suffix, theme));
            }
        }
        // Restores the default size for every picture that follows.
        managing.windows->mainWindow()->resize(1120, 780);

        // The choosers Qt falls back to without a desktop portal (its widget dialog): the
        // diagnostics export's save dialog and the projects page's folder chooser.
        QQuickWindow *window = managing.windows->mainWindow();
        // Grabs the first visible QDialog among the top-level widgets and rejects it, so the next
        // chooser starts from none shown. If none is found, it lists every widget and window with
        // its visibility and returns false.
        const auto saveChooser = [&](const QString &name) {
            const auto widgets = QApplication::topLevelWidgets();
            const auto shown = std::find_if(widgets.cbegin(), widgets.cend(), [](QWidget *w) { return w->isVisible() && qobject_cast<QDialog *>(w); });
            if (shown == widgets.cend()) {
                std::printf("FAILED %s: no chooser shown\n", qPrintable(name));
                for (QWidget *w : widgets)
                    std::printf("  widget %s visible %d\n", w->metaObject()->className(), w->isVisible());
                for (QWindow *w : QGuiApplication::topLevelWindows())
                    std::printf("  window %s visible %d %s\n", w->metaObject()->className(), w->isVisible(), qPrintable(w->title()));
                return false;
            }
            const QString path = QStringLiteral("%1/%2-%3.png").arg(output, name, theme);
            const bool saved = (*shown)->grab().save(path);
            std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
            qobject_cast<QDialog *>(*shown)->reject();
            spin(200);
            return saved;
        };
        // Opened as the page opens them, once it has the export text or on "添加项目".
        for (const auto &[section, dialog, name] : {std::tuple{app::HostSection::overview, "saveDialog", "dialog-export"},
                                                    std::tuple{app::HostSection::projects, "folderChooser", "dialog-folder"}}) {
            managing.hostApp->root()->selectSection(section);
            spin(500);
            // The overview makes its chooser when the export asks for a place, and opens it;
            // pages left earlier may still wait for their deletion.
            QObject *overview = nullptr;
            // More than one page model can carry this name while old pages wait for deletion, so
            // only the one whose parent item is visible is used, and only on the overview.
            for (QObject *candidate : window->findChildren<QObject *>(QStringLiteral("overviewPage"))) {
                auto *pageItem = qobject_cast<QQuickItem *>(candidate->parent());
                if (section == app::HostSection::overview && pageItem && pageItem->isVisible())
                    overview = candidate;
            }
            // On the overview, the page model is asked to open its own chooser; otherwise the
            // found chooser is opened directly below.
            if (overview)
                QMetaObject::invokeMethod(overview, "saveLocationRequested");
            QObject *chooser = window->findChild<QObject *>(QLatin1String(dialog));
            if (!chooser) {
                std::printf("FAILED %s: not on the page\n", dialog);
                ok = false;
                // A missing chooser fails only this dialog and moves on to the next.
                continue;
            }
            if (!overview)
                QMetaObject::invokeMethod(chooser, "open");
            spin(800);
            ok &= saveChooser(QLatin1String(name));
        }
        ok &= render::renderSettings(managing.hostApp.get(), models, [&](const QString &name) { return save(managing.windows->mainWindow(), QStringLiteral("%1/%2-%3.png").arg(output, name, theme)); });
        ok &= render::renderSettingsAPI(managing.hostApp.get(), models, managing.windows->mainWindow(), [&](const QString &name) { return save(managing.windows->mainWindow(), QStringLiteral("%1/%2-%3.png").arg(output, name, theme)); });
        // An update in the available phase with release 1.5.0 is set so the overview shows its
        // banner.
        update::MacUpdateModel::State update;
        update.phase = update::MacUpdateModel::Phase::available;
        update.release = installer::MacUpdateRelease{QStringLiteral("1.5.0")};
        models->updateModel()->setState(update);
        managing.hostApp->root()->selectSection(app::HostSection::overview);
        ok &= save(managing.windows->mainWindow(), QStringLiteral("%1/main-update-banner-%2.png").arg(output, theme));

        // The menu-bar window, shown as the tray would show it.
        QQmlComponent menuComponent(&engine, QUrl(QStringLiteral("qrc:/Pylora/Shell/HostMenuWindow.qml")));
        std::unique_ptr<QObject> menuObject(
            menuComponent.createWithInitialProperties({{QStringLiteral("menu"), QVariant::fromValue(static_cast<QObject *>(managing.hostApp->menu()))}}));
        auto *menuWindow = qobject_cast<QQuickWindow *>(menuObject.get());
        if (!menuWindow)
            std::printf("menu window: %s\n", qPrintable(menuComponent.errorString()));
        if (menuWindow) {
            menuWindow->show();
            spin(800);
            ok &= save(menuWindow, QStringLiteral("%1/menu-%2.png").arg(output, theme));
            menuWindow->hide();
        }
        // The menu window is destroyed before the lifecycle render, which creates and grabs its
        // own menu window for each state.
        menuObject.reset();
        ok &= render::renderLifecycleStates(engine, preferences, *managing.hostApp, *managing.windows, output, theme, save);

        ok &= renderPairingPages(engine, output, theme);

        // The same copy paused by an older one.
        others = {app::HostRunningApplication{4242, QStringLiteral("/opt/Pylora.app"), QStringLiteral("0.9.0（12）"), false}};
        managing.delegate->applicationsChanged();
        spin(300);
        ok &= save(managing.windows->mainWindow(), QStringLiteral("%1/launch-paused-%2.png").arg(output, theme));

        // A second copy beside a running one, identified and not.
        const app::HostRunningApplication holder{qint32(QCoreApplication::applicationPid()), QStringLiteral("/opt/Pylora.app"),
                                                 QStringLiteral("1.4.2（318）"), true};
        const QString shared = root + QStringLiteral("/shared");
        // `first` is made before the others in the same shared folder and stays alive through both
        // duplicate pictures.
        Copy first(engine, preferences, shared, [] { return QList<app::HostRunningApplication>(); });
        Copy second(engine, preferences, shared, [holder] { return QList<app::HostRunningApplication>{holder}; });
        second.windows->revealMainWindow();
        ok &= save(second.windows->mainWindow(), QStringLiteral("%1/launch-duplicate-%2.png").arg(output, theme));
        Copy third(engine, preferences, shared, [] { return QList<app::HostRunningApplication>(); });
        third.windows->revealMainWindow();
        ok &= save(third.windows->mainWindow(), QStringLiteral("%1/launch-duplicate-unknown-%2.png").arg(output, theme));

        // Not installed (opened from the downloads folder, as the app's own check finds it), and
        // a lock that cannot be taken.
        Copy notInstalled(engine, preferences, root + QStringLiteral("/other"), [] { return QList<app::HostRunningApplication>(); },
                          lifecycle::installationLocationProblem(QDir::homePath() + QStringLiteral("/Downloads/Pylora.app"), QDir::homePath(),
                                                                 false, installer::PyloraPaths::name(false)));
        notInstalled.windows->revealMainWindow();
        ok &= save(notInstalled.windows->mainWindow(), QStringLiteral("%1/launch-not-installed-%2.png").arg(output, theme));
        const QString broken = root + QStringLiteral("/broken");
        // Creates a directory where the lock file would go.
        QDir().mkpath(broken + QStringLiteral("/host-instance.lock"));
        Copy failed(engine, preferences, broken, [] { return QList<app::HostRunningApplication>(); });
        failed.windows->revealMainWindow();
        ok &= save(failed.windows->mainWindow(), QStringLiteral("%1/launch-failure-%2.png").arg(output, theme));
    }
    ok &= render::renderCodex(output, home.path());
    ok &= renderUpdatePages(output, home.path());
    ok &= render::renderSettingsRemote(output, home.path());
    // The exit code is 0 only when every render step succeeded, and 1 otherwise.
    return ok ? 0 : 1;
}
