// The Gateway port card and the remote connection group for the renderer: each state of their
// tables over real models, a health stand-in whose relay record each picture scripts, light
// and dark.
#include "RenderSettingsRemote.h"
#include "RenderSupport.h"

#include "design/HostDesignKit.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleKeys.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "platform/GatewayServiceManaging.h"
#include "platform/Appearance.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsPageModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>

namespace pylora::render {

namespace {

using namespace std::chrono_literals;
using Operation = settings::HostSettingsModel::Operation;

// Reports the desktop scheme as unavailable, leaving the darkMode preference written just before
// as the only theme input given to Appearance.
class PlainDesktop final : public DesktopColorSchemeSource {
public:
    DesktopColorScheme colorScheme() const override { return DesktopColorScheme::Unavailable; }
};

// Same as render::spinUntil, with a default limit of 15000 ms.
void spinUntil(const std::function<bool()> &done, int limit = 15000)
{
    render::spinUntil(done, limit);
}

// Runs the task to its end, giving up after 15000 ms.
void await(QCoro::Task<> task)
{
    render::await(std::move(task), 15000);
}

// Wraps the status refresh, with its 2 s limit, in a QCoro::Task<> so await() can run it.
QCoro::Task<> refreshOf(gateway::GatewayStatusModel *status)
{
    co_await status->refresh(2s);
}

// An unreadable file gives empty bytes, which the caller decodes as it would any other data.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A Gateway whose health reply carries the relay record the picture asks for.
struct HealthStandIn {
    QHttpServer http;
    QTcpServer tcp;
    // Read on each request, so a change here shows in the next refresh's reply.
    QJsonObject relay; // empty: no relay record
    int port = 0;

    HealthStandIn()
    {
        http.route(QStringLiteral("/v1/health"), [this] {
            QJsonObject body{{"status", "ok"}, {"protocolVersion", 1}, {"serverVersion", "0.5.2"}, {"appServer", "ready"},
                             {"codexVersion", "0.9.0"}, {"compatibility", "ok"}};
            // answer({}) therefore gives a health reply with no relay key at all.
            if (!relay.isEmpty())
                body.insert(QStringLiteral("relay"), relay);
            return QHttpServerResponse(body);
        });
        // No port is given, so the system picks a free loopback port; it is read back here, before
        // Scene writes it into the saved configuration.
        tcp.listen(QHostAddress::LocalHost);
        http.bind(&tcp);
        port = tcp.serverPort();
    }
};

// A login service that registers and unregisters at once. The Gateway it would start never
// answers, so a restart after a change runs out of time, as when the Gateway does not come back.
class SilentService final : public platform::GatewayServiceManaging {
public:
    // Also set directly by Scene::wantRunning, so a status query reports what that scene asked
    // for.
    platform::GatewayServiceStatus current = platform::GatewayServiceStatus::NotRegistered;

    platform::GatewayServiceStatus lastKnownStatus() const override { return current; }
    QCoro::Task<platform::GatewayServiceStatus> status() override { co_return current; }
    // Registration only flips current; no Gateway process is ever started.
    QCoro::Task<> registerService() override
    {
        current = platform::GatewayServiceStatus::Enabled;
        co_return;
    }
    QCoro::Task<> unregisterService() override
    {
        current = platform::GatewayServiceStatus::NotRegistered;
        co_return;
    }
};

// The models the two cards read, over a support folder of their own and a login service whose
// Gateway never comes up: a restart after a save or a removal reports that it did not come back.
struct Scene {
    QString folder;
    HealthStandIn gateway;
    // Shared with the lifecycle model through setup.service, so wantRunning and the model see one
    // status.
    std::shared_ptr<SilentService> service = std::make_shared<SilentService>();
    Preferences preferences;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<settings::HostSettingsModel> settings;
    std::unique_ptr<settings::SettingsPageModel> page;

    Scene(const QString &root, bool relay)
        : folder(root + QStringLiteral("/Pylora")), preferences(root + QStringLiteral("/scene.json"))
    {
        QDir().mkpath(folder);
        // The support folder is limited to its owner: read, write and search.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = QStringLiteral("host_render");
        configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
        configuration.codexVersion = QStringLiteral("0.9.0");
        configuration.deviceName = QStringLiteral("工作室的 Linux 主机");
        configuration.port = gateway.port;
        if (relay)
            configuration.relay = lifecycle::GatewayRelaySettings{QStringLiteral("https://relay.example.com"),
                                                                   QStringLiteral("rt_7f3c9a1e5b2d4c6f8a0e1b3d5c7f9a2e4b6d8c0f1a3e5b7d9c2f4a6e8b0d1c3f"),
                                                                   folder + QStringLiteral("/relay-credential")};
        lifecycle::ManagedGatewayConfigurationStore store(folder, false);
        store.save(configuration);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, root + QStringLiteral("/Pylora.app"), lifecycle::GatewayStartupPolicy{},
                                                     [] { return true; }, [] { return false; }};
        // Stands in for preparing a start: it rereads gateway.json, applies the new port when
        // network settings are given and saves again; with a save to 18787 the next start is
        // configured for 18787. The store is captured by copy, so it outlives this constructor.
        setup.prepare = [store](std::optional<lifecycle::GatewayNetworkSettings> settings,
                                Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            auto saved = lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
            if (settings)
                saved.port = settings->port;
            store.save(saved);
            co_return saved;
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        setup.service = service;
        // Preflight does nothing, and the probe never finds a running instance, so every restart
        // waits for a Gateway that never comes.
        setup.preflight = [] {};
        setup.probe = [](int, std::chrono::milliseconds) -> QCoro::Task<std::optional<lifecycle::GatewayRunningInstance>> { co_return std::nullopt; };
        // A readiness timeout of 1, so that wait ends quickly and the restart reports the Gateway
        // as not back.
        setup.policy.readinessTimeout = 1;
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        status = std::make_unique<gateway::GatewayStatusModel>(gateway.port);
        settings::HostSettingsModel::Setup settingsSetup;
        settingsSetup.lifecycle = lifecycle.get();
        settingsSetup.status = status.get();
        settings = std::make_unique<settings::HostSettingsModel>(std::move(settingsSetup));
        settings::SettingsPageModel::Setup pageSetup;
        pageSetup.settings = settings.get();
        pageSetup.lifecycle = lifecycle.get();
        pageSetup.status = status.get();
        // Does nothing, so nothing in the cards can switch away from the page.
        pageSetup.onOverview = [] {};
        page = std::make_unique<settings::SettingsPageModel>(std::move(pageSetup));
    }
    // The page model goes first, then the settings model's tasks are awaited (up to 15000 ms)
    // before it is destroyed; the members left over are then destroyed in reverse order, with the
    // lifecycle and status models it points at among them.
    ~Scene()
    {
        page.reset();
        await(settings->waitForTasks());
        settings.reset();
    }

    // The Gateway wanted running (its login service registered) or switched off, as the
    // overview's switch leaves them; a restart reads the wish from the preferences.
    void wantRunning(bool running)
    {
        preferences.setValue(pylora::lifecycle::keys::DesiredRunning, running);
        service->current = running ? platform::GatewayServiceStatus::Enabled : platform::GatewayServiceStatus::NotRegistered;
        lifecycle->setDesiredRunning(running);
        lifecycle->refresh();
    }

    // Sets the relay record, then runs one refresh to its end; answer({{"configured", true},
    // {"state", "online"}}) makes the next health reply carry exactly that object under "relay".
    void answer(const QJsonObject &relay)
    {
        gateway.relay = relay;
        await(refreshOf(status.get()));
    }
};

// A scene whose outcome the picture depends on: false, and a line saying so, when the model
// did not reach the "did not come back" warning that the picture is meant to show.
bool notRecovered(const std::optional<settings::SettingsNotice> &notice, const char *scene)
{
    // Holds only for a warning whose title contains the expected text; anything else, no notice
    // included, prints a FAILED line naming the scene and the title it got.
    const bool shown = notice && notice->kind == settings::SettingsNotice::Kind::warning && notice->title.contains(QStringLiteral("服务尚未恢复"));
    if (!shown)
        std::printf("FAILED %s: the notice is %s\n", scene, notice ? qPrintable(notice->title) : "none");
    return shown;
}

// One card alone on the window's background, as wide as the page column.
struct CardWindow {
    QQuickWindow window;
    // Set only when the QML built; save() refuses to grab without it.
    QQuickItem *item = nullptr;

    CardWindow(QQmlEngine &engine, const char *card, settings::SettingsPageModel *page)
    {
        QQmlComponent component(&engine);
        // The frame is 720 wide, with the card at x 24 and 672 wide (720 − 2 × 24); its height is
        // the card's implicit height plus 24 above and 24 below.
        component.setData(QStringLiteral(R"(
            import QtQuick
            import Pylora.Design
            import Pylora.Settings
            Rectangle {
                id: frame
                required property QtObject pageModel
                width: 720
                height: card.implicitHeight + 48
                color: HostPalette.windowBackground
                %1 { id: card; x: 24; y: 24; width: 672; page: frame.pageModel }
            })")
                              .arg(QLatin1String(card))
                              .toUtf8(),
                          QUrl(QStringLiteral("qrc:/render/card.qml")));
        // The page arrives as the frame's required property, so the card's page binding has it
        // from the start.
        item = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("pageModel"), QVariant::fromValue<QObject *>(page)}}));
        // On failure item stays null, and every later save() on this window returns false.
        if (!item) {
            std::printf("FAILED %s: %s\n", card, qPrintable(component.errorString()));
            return;
        }
        item->setParentItem(window.contentItem());
        window.resize(720, 400);
        window.show();
    }
    // item is only visually parented to the window, so it is deleted here; the destructor body
    // runs before the window member is destroyed.
    ~CardWindow() { delete item; }

    bool save(const QString &path)
    {
        if (!item)
            return false;
        // The predicate never holds, so each call waits the full 120 ms: once for the card to lay
        // out, then again after the window takes the frame's size, before the grab.
        spinUntil([] { return false; }, 120);
        window.resize(int(item->width()), int(item->height()));
        spinUntil([] { return false; }, 120);
        const QImage image = window.grabWindow();
        const bool ok = !image.isNull() && image.save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        return ok;
    }
};

// The port card in one scene, the picture names ending in the state and theme; false when a
// picture fails or the save does not end in the expected warning.
bool renderPortCard(QQmlEngine &engine, const QString &root, const QString &output, const QString &theme)
{
    Scene scene(root + QStringLiteral("/port"), false);
    // Declared after the scene, so the window and its card are destroyed before the models they
    // read.
    CardWindow window(engine, "SettingsPortCard", scene.page.get());
    auto name = [&](const char *state) { return QStringLiteral("%1/settings-port-%2-%3.png").arg(output, QLatin1String(state), theme); };
    auto *settings = scene.settings.get();
    bool ok = true;

    // Switched off, never answered.
    scene.status->updatePort(1);
    ok &= window.save(name("off"));

    // Meant to run and answering; the details open, then an invalid text.
    scene.wantRunning(true);
    scene.status->updatePort(scene.gateway.port);
    scene.answer({});
    scene.page->setProperty("isShowingConnectionDetails", true);
    ok &= window.save(name("ready-details"));
    settings->setPortText(QStringLiteral("80"));
    ok &= window.save(name("invalid"));
    settings->setPortText(QStringLiteral("18787"));
    ok &= window.save(name("edited"));
    // Operations are set by hand to show the checking and saving states; the last is cleared
    // before the real save below.
    settings->setOperation(Operation::checkPort);
    ok &= window.save(name("checking"));
    settings->setOperation(Operation::savePort);
    ok &= window.save(name("saving"));
    settings->setOperation(std::nullopt);

    // Saved, but the Gateway did not come back on the new port.
    await(settings->savePort(18787));
    ok &= notRecovered(settings->portNotice(), "settings-port-not-back");
    scene.page->setProperty("isShowingConnectionDetails", false);
    ok &= window.save(name("not-back"));

    // Saved while the Gateway should not run.
    scene.wantRunning(false);
    // No notice check here: with the Gateway switched off, the save gives no "did not come back"
    // outcome to test.
    await(settings->savePort(18788));
    ok &= window.save(name("saved-stopped"));
    return ok;
}

// The remote group in two scenes, one without and one with a saved relay; the first sits in a
// block so its window and models are gone before the second folder is used.
bool renderRemoteGroup(QQmlEngine &engine, const QString &root, const QString &output, const QString &theme)
{
    bool ok = true;
    auto name = [&](const char *state) { return QStringLiteral("%1/settings-remote-%2-%3.png").arg(output, QLatin1String(state), theme); };
    {
        Scene scene(root + QStringLiteral("/remote-new"), false);
        CardWindow window(engine, "SettingsRemoteGroup", scene.page.get());
        ok &= window.save(name("unconfigured"));
        // An http URL and a four-character code for the invalid picture; the registering picture
        // then uses an https URL and a code of 64 'c's.
        scene.settings->setRelayURL(QStringLiteral("http://relay.example.com/hosts"));
        scene.settings->setEnrollmentCode(QStringLiteral("3f9a"));
        ok &= window.save(name("invalid"));
        scene.settings->setRelayURL(QStringLiteral("https://relay.example.com"));
        scene.settings->setEnrollmentCode(QString(64, QLatin1Char('c')));
        scene.settings->setOperation(Operation::registerRelay);
        ok &= window.save(name("registering"));
        scene.settings->setOperation(std::nullopt);
    }
    // Saved with a relay, so the card starts out waiting for the first relay record.
    Scene scene(root + QStringLiteral("/remote-registered"), true);
    // The URL is set before the card is built, so its first layout already shows it.
    scene.settings->setRelayURL(QStringLiteral("https://relay.example.com"));
    CardWindow window(engine, "SettingsRemoteGroup", scene.page.get());
    ok &= window.save(name("waiting"));
    scene.answer({{"configured", true}, {"state", "online"}});
    ok &= window.save(name("online"));
    // An edited URL together with a record that carries an error, in one picture; the next step
    // puts the URL back.
    scene.settings->setRelayURL(QStringLiteral("https://relay2.example.com"));
    scene.answer({{"configured", true}, {"state", "online"}, {"lastError", "与 Relay 的连接已断开（1006），正在重新连接。"}});
    ok &= window.save(name("online-error-edited"));
    scene.settings->setRelayURL(QStringLiteral("https://relay.example.com"));
    scene.answer({{"configured", true}, {"state", "backoff"}, {"lastError", "连接 Relay 超时（203.0.113.7:443），稍后自动重试。"}});
    ok &= window.save(name("backoff"));
    scene.answer({{"configured", true}, {"state", "protocol_mismatch"}});
    ok &= window.save(name("protocol"));
    scene.answer({{"configured", true}, {"state", "authentication_failed"}});
    // The page flag is set through the meta-object so the failed-authentication state also shows
    // re-registration in progress.
    scene.page->setProperty("isReregistering", true);
    ok &= window.save(name("auth-failed-reregistering"));
    scene.settings->setOperation(Operation::removeRelay);
    ok &= window.save(name("removing"));
    scene.settings->setOperation(std::nullopt);
    // Removed, but the restart that applies it found no Gateway.
    scene.wantRunning(true);
    await(scene.settings->removeRelay());
    ok &= notRecovered(scene.settings->relayNotice(), "settings-remote-removed-not-back");
    ok &= window.save(name("removed-not-back"));
    return ok;
}

} // namespace

// Every picture once in light and once in dark, each theme with its own folder, preferences and
// QML engine, so nothing in one pass carries into the next; false when any picture or check
// failed.
bool renderSettingsRemote(const QString &output, const QString &home)
{
    bool ok = true;
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QString root = home + QStringLiteral("/settings-remote-") + theme;
        // The theme's preference is written before Appearance and the design kit are installed on
        // this pass's engine.
        Preferences preferences(root + QStringLiteral("/defaults.json"));
        preferences.setValue(QStringLiteral("darkMode"), dark);
        PlainDesktop desktop;
        Appearance appearance(preferences, desktop);
        QQmlEngine engine;
        design::install(engine, &appearance);
        ok &= renderPortCard(engine, root, output, theme);
        ok &= renderRemoteGroup(engine, root, output, theme);
    }
    return ok;
}

} // namespace pylora::render
