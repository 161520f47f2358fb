// Program entry of the management app.
#include "HostApp.h"
#include "HostApplicationLook.h"
#include "HostAppDelegate.h"
#include "HostRootViewModel.h"
#include "HostSection.h"
#include "HostWindows.h"
#include "common/ScreenTime.h"
#include "design/HostDesignKit.h"
#include "installer/PyloraPaths.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/GatewayStartupSupport.h"
#include "platform/AppBundle.h"
#include "platform/Appearance.h"
#include "platform/RunningCopies.h"
#include "platform/WakeMonitor.h"
#ifdef PYLORA_TEST_HOOKS
#include "settings/HostSettingsModel.h"
#endif

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

#ifdef PYLORA_VISIT_PROBE
#include <QSocketNotifier>
#include <unistd.h>
#endif

// Links the statically built Shell QML module into the binary, so its types resolve without
// loading a plugin file.
Q_IMPORT_QML_PLUGIN(Pylora_ShellPlugin)

using namespace pylora;

namespace {

Q_LOGGING_CATEGORY(lcApp, "pylora.app")

// Everything the app builds once it knows the other copies.
struct Shell {
    std::unique_ptr<DesktopColorSchemeSource> desktop;
    std::unique_ptr<Appearance> appearance;
    std::unique_ptr<app::HostAppDelegate> delegate;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<app::HostApp> hostApp;
    std::unique_ptr<app::HostWindows> windows;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pylora"));
    QApplication::setDesktopFileName(QStringLiteral("works.vandrelle.pylora"));
    // The screens are Chinese; so is what Qt draws itself (file choosers, their dates).
    QLocale::setDefault(screenLocale());
    if (!app::installQtTranslations(application))
        qCInfo(lcApp) << "Qt's Chinese translations are not installed; its own dialogs stay in English";

    const auto bundle = platform::AppBundle::current();
    // An absent bundle or an empty identifier falls back to the release identifier, so the
    // preferences file and the running-copy lookup always have a name.
    const QString bundleIdentifier = bundle && !bundle->bundleIdentifier().isEmpty() ? bundle->bundleIdentifier()
                                                                                       : QString::fromLatin1(platform::ReleaseBundleIdentifier);
    const bool acceptance = bundle && bundle->isAcceptance();
    // The preferences, copies and wake monitor live on main's stack, and the environment and
    // delegate keep pointers to them, so they must outlive everything built in the launch.
    Preferences preferences(Preferences::defaultFilePath(bundleIdentifier));

    // The main window's QML loads meanwhile on the engine's own thread.
    auto engine = std::make_unique<QQmlApplicationEngine>();
    // Started before the D-Bus work below, so the QML compiles while the other copies are queried;
    // the holder is dropped in finishLaunching once the window has what it needs.
    std::unique_ptr<QObject> preloaded = app::HostWindows::preload(engine.get());

    platform::RunningCopies copies(bundleIdentifier, QDBusConnection::sessionBus());
    platform::WakeMonitor wake(QDBusConnection::systemBus());
    // Filled only inside the launch, and only after the hand-over check, so a copy that passes
    // control to another one never builds a shell.
    std::unique_ptr<Shell> shell;

    // Posts the quit to the event loop's next turn instead of quitting inside the caller.
    auto quit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    auto launch = [&]() -> QCoro::Task<> {
        // The coordinator decides against the copies already running, so their list comes first.
        co_await copies.start();

        app::HostEnvironment environment;
        environment.supportFolder = installer::PyloraPaths::state(acceptance);
        environment.isAcceptance = acceptance;
        environment.bundlePath = bundle ? bundle->path() : QString();
        if (bundle && !bundle->bundleIdentifier().isEmpty())
            environment.bundleIdentifier = bundle->bundleIdentifier();
        environment.currentBuild = bundle ? bundle->stringValue(QStringLiteral("CFBundleVersion")) : std::nullopt;
        environment.currentVersion = bundle ? bundle->stringValue(QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
        environment.updateFeedURL = bundle ? bundle->stringValue(QStringLiteral("PyloraUpdateFeedURL")) : std::nullopt;
        environment.preferences = &preferences;
        // Without a bundle no service is made, and the environment keeps its default service
        // status.
        if (bundle) {
            // The login service's state as the model holder's start value.
            try {
                std::shared_ptr<platform::GatewayServiceManaging> service =
                    co_await lifecycle::makeGatewayService(lifecycle::gatewayServiceConfiguration(bundle->path(), acceptance));
                environment.serviceStatus = co_await service->status();
                environment.service = std::move(service);
            } catch (const std::exception &error) {
                // A service that cannot be made or read does not stop the launch: its status
                // counts as not found, and environment.service stays empty because the move
                // happens only after a successful read.
                qCWarning(lcApp).noquote() << "login service status unreadable, taken as not found:" << error.what();
                environment.serviceStatus = platform::GatewayServiceStatus::NotFound;
            }
        }

        shell = std::make_unique<Shell>();
        app::HostAppDelegate::Setup setup;
        setup.environment = environment;
        setup.copies = &copies;
        setup.installationIssue = lifecycle::currentInstallationProblem();
        setup.quit = [quit] { QTimer::singleShot(250, qApp, &QCoreApplication::quit); }; // lets a posted notice leave first
        shell->delegate = std::make_unique<app::HostAppDelegate>(setup);
        // When reopenRunningCopy returns true, this copy quits after the notice delay without
        // building an appearance, engine, windows or tray.
        if (shell->delegate->reopenRunningCopy()) {
            setup.quit();
            co_return;
        }

        shell->desktop = std::make_unique<PortalColorSchemeSource>();
        shell->appearance = std::make_unique<Appearance>(preferences, *shell->desktop);
        // Applies the widget palette now and again on each dark change, so Qt's own dialogs follow
        // the app's appearance.
        auto followAppearance = [appearance = shell->appearance.get()] { QApplication::setPalette(app::hostApplicationPalette(appearance->isDark())); };
        QObject::connect(shell->appearance.get(), &Appearance::darkChanged, qApp, followAppearance);
        followAppearance();
        // The engine joins the shell only here, after the hand-over check; a copy that quits
        // earlier drops it with main's local.
        shell->engine = std::move(engine);
        // The design kit goes onto the engine before HostApp and HostWindows create anything from
        // it.
        design::install(*shell->engine, shell->appearance.get());
        shell->hostApp = std::make_unique<app::HostApp>(
            shell->delegate.get(),
            app::HostApp::Actions{[] {
                                      // Made first when missing: the user is about to put the app there.
                                      const QString folder = QDir::homePath() + QStringLiteral("/Applications");
                                      QDir().mkpath(folder);
                                      QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
                                  },
                                  quit});
        shell->windows = std::make_unique<app::HostWindows>(shell->hostApp.get(), shell->engine.get());
        auto *delegate = shell->delegate.get();
        delegate->setShowMainWindow([windows = shell->windows.get()] { windows->revealMainWindow(); });
        // Whether closing the last window quits depends on whether models exist, so it is
        // recomputed each time the models change.
        auto followModels = [windows = shell->windows.get()] { QGuiApplication::setQuitOnLastWindowClosed(windows->quitsWithLastWindow()); };
        QObject::connect(delegate, &app::HostAppDelegate::modelsChanged, delegate, followModels);
        followModels();
        QObject::connect(&wake, &platform::WakeMonitor::woke, delegate, &app::HostAppDelegate::didWake);
        // Activation before the launch has finished (the window's first showing) is taken up
        // once it has, in that order.
        auto launched = std::make_shared<bool>(false);
        // Activations that come before finishLaunching are ignored here; finishLaunching then
        // forwards the one still in effect, so the delegate always sees the finish before any
        // activation.
        QObject::connect(&application, &QGuiApplication::applicationStateChanged, delegate, [delegate, launched](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && *launched)
                delegate->applicationDidBecomeActive();
        });
        // Captures preloaded by reference: main's local outlives the launch, and resetting it here
        // frees the preloaded types once the window holds its own.
        auto finishLaunching = [delegate, windows = shell->windows.get(), launched, &preloaded] {
            preloaded.reset();
            *launched = true;
            windows->startTray();
            windows->releaseSoon();
            // The tray and the memory release start before the delegate's finish, and neither is
            // needed for the first frame.
            delegate->applicationDidFinishLaunching();
            if (QGuiApplication::applicationState() == Qt::ApplicationActive)
                delegate->applicationDidBecomeActive();
        };

        // The installer relaunches an automatic update with "-j" (hidden): back in the tray only.
        if (!QCoreApplication::arguments().contains(QStringLiteral("-j")))
            shell->windows->revealMainWindow();
        // The tray, the models' first reads and polls show nothing in the first frame: they
        // start right after it, so the window appears sooner.
        if (auto *window = shell->windows->mainWindow(); window && window->isVisible()) {
            // frameSwapped fires on every frame; the single-shot connection takes only the first,
            // and the zero timer runs finishLaunching after that frame's handling has returned.
            QObject::connect(window, &QQuickWindow::frameSwapped, delegate, [delegate, finishLaunching] {
                QTimer::singleShot(0, delegate, finishLaunching);
            }, Qt::SingleShotConnection);
        } else {
            // A hidden launch or a window that failed to build has no frame to wait for, so
            // launching finishes at once.
            finishLaunching();
        }
#ifdef PYLORA_TEST_HOOKS
        // The update chain test's user: once the sidebar offers "安装并重启", shows the settings
        // page, types the device name this variable gives without applying it, and presses it.
        if (const QString draft = qEnvironmentVariable("PYLORA_TEST_PRESS_INSTALL_WITH_NAME"); !draft.isEmpty()) {
            // Parented to hostApp, so the poll stops and goes away with it if the test never
            // reaches the press.
            auto *poll = new QTimer(shell->hostApp.get());
            QObject::connect(poll, &QTimer::timeout, poll, [poll, draft, hostApp = shell->hostApp.get()] {
                auto *root = hostApp->root();
                // Waits until the banner is idle and offers install.
                if (!root || root->bannerWorking() || root->bannerTitle() != QStringLiteral("安装并重启"))
                    return;
                root->selectSection(app::HostSection::settings);
                // Types the draft only when the name differs, so later ticks leave it as it
                // stands.
                if (auto *settings = root->settingsModel(); settings && settings->deviceName() != draft)
                    settings->setDeviceName(draft);
                // Presses only once the model reports the draft as unapplied, so the install
                // starts with pending edits.
                if (!root->settingsModel() || !root->settingsModel()->hasUnappliedChanges())
                    return;
                poll->stop();
                qCInfo(lcApp) << "test hook: installing with an unapplied device name";
                root->performBannerAction();
            });
            poll->start(200);
        }
#endif
#ifdef PYLORA_STARTUP_PROBE
        // The startup benchmark's build: report the main window's first frame and leave.
        if (auto *window = shell->windows->mainWindow()) {
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
                std::printf("first-frame\n");
                std::fflush(stdout);
                // Quits on the next turn, after the line has been flushed.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }, Qt::SingleShotConnection);
        }
#endif
#ifdef PYLORA_VISIT_PROBE
        // The memory measurement's build: "show <section>" on standard input selects that
        // sidebar section and answers "shown <section>" after its first frame.
        if (auto *window = shell->windows->mainWindow()) {
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
                std::printf("ready\n");
                std::fflush(stdout);
            }, Qt::SingleShotConnection);
            // Parented to the window, so reading stops when the window goes.
            auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
            QObject::connect(input, &QSocketNotifier::activated, window, [input, window, hostApp = shell->hostApp.get()] {
                // Bytes after the last newline stay here across reads, so a command split over two
                // reads is handled once its line completes.
                static QByteArray pending;
                char buffer[256];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                // End of input or a read error ends the program.
                if (got <= 0) {
                    input->setEnabled(false);
                    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                    return;
                }
                pending.append(buffer, got);
                qsizetype end;
                while ((end = pending.indexOf('\n')) >= 0) {
                    const QString line = QString::fromUtf8(pending.left(end)).trimmed();
                    pending.remove(0, end + 1);
                    if (!line.startsWith(QStringLiteral("show ")))
                        continue;
                    // The text after "show " is passed on as the section name exactly as it
                    // stands.
                    const QString raw = line.mid(5);
                    // Connected before the selection, so the answer follows the first frame drawn
                    // after it.
                    QObject::connect(window, &QQuickWindow::frameSwapped, window, [raw] {
                        std::printf("shown %s\n", qPrintable(raw));
                        std::fflush(stdout);
                    }, Qt::SingleShotConnection);
                    if (auto *root = hostApp->root())
                        root->selectSection(raw);
                    // Asks for a frame even when the selection redraws nothing, so the answer
                    // still gets printed.
                    window->requestUpdate();
                }
            });
        }
#endif
    };
    // The task is kept until main returns, so the launch can go on running after exec has started.
    auto launching = launch();

    const int status = application.exec();
    // Tears the shell down while the application, copies, wake monitor and preferences it points
    // to still exist, and before the launch task is destroyed.
    shell.reset();
    return status;
}
