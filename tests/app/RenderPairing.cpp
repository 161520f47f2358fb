// The pairing and devices pages in their states, light and dark, from a management model on an
// in-process Gateway that answers as the scene asks.
#include "RenderPairing.h"
#include "RenderSupport.h"

#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayManagementModel.h"
#include "pairing/qml/DevicesPageModel.h"
#include "pairing/qml/PairingPageModel.h"

#include <QElapsedTimer>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <functional>
#include <memory>

using namespace pylora;

namespace {

// Shared timed wait, used below with a count of milliseconds before each grab and after opening a
// dialog.
constexpr auto spin = render::spinFor;

// Forwards to the shared helper with a default of 5000 ms. The result is ignored by every caller
// here, so a timeout still goes on to the screenshot.
bool spinUntil(const std::function<bool()> &done, int milliseconds = 5000)
{
    return render::spinUntil(done, milliseconds);
}

// Builds one entry for the projects route. The path is a fixed home prefix plus the id, and
// sessionCount is always 0.
QJsonObject project(const char *id, const char *name, bool available = true)
{
    return {{"id", id}, {"name", QString::fromUtf8(name)}, {"path", QStringLiteral("/home/lin/") + QLatin1String(id)}, {"available", available}, {"sessionCount", 0}};
}

// Builds one device entry with a fixed creation time and a grant over the "web" and "api" projects
// at revision 3.
QJsonObject device(const char *id, const char *name, const QJsonObject &extra)
{
    QJsonObject d{{"id", id}, {"name", QString::fromUtf8(name)}, {"createdAt", "2026-03-02T08:15:00Z"},
                  {"deviceGrant", QJsonObject{{"version", 2}, {"scope", "projects"}, {"projectIds", QJsonArray{"web", "api"}}, {"revision", 3}}}};
    // Keys from extra are inserted after the defaults, so a scene can override any default key as
    // well as add connected, lastSeenAt and the like.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

// What the in-process Gateway answers; each scene sets it before it drives the page.
struct Script {
    // Three projects, the last one unavailable, so the project list shows both kinds; every read
    // answers them unchanged.
    QJsonArray projects{project("web", "官网前端"), project("api", "后端服务"), project("old", "归档脚本", false)};
    // Empty by default. The devices error scene relies on this for its empty list after recovery.
    QJsonArray devices;
    // 200 answers the device list; any other value answers an error object with this HTTP status
    // instead.
    int devicesStatus = 200;
    // Returned as the payload of every pairing creation; the too-long scene replaces it before the
    // page is built.
    QString payload = QStringLiteral(R"({"v":1,"pairingId":"pair_demo","endpoint":"ws://192.168.1.20:8787/v1/session","secret":"9f2c4e0a7b1d3c5e"})");
    // Status reported for GET reads of a pairing; every other method gets "invalidated".
    QString status = QStringLiteral("pending");
    // Applies only to pairings/<id>; any value other than 200 turns that answer into an error with
    // this status.
    int statusCode = 200;
    // Extra fields merged into the pairing status answer, such as deviceId and deviceGrant once a
    // scene marks the pairing used.
    QJsonObject used;
};

// One local HTTP server plus the two models that talk to it. Members are destroyed in reverse
// order, so both models go before the server they point at.
struct Scene {
    QHttpServer server;
    Script script;
    quint16 port = 0;
    std::unique_ptr<management::GatewayManagementModel> model;
    std::unique_ptr<gateway::GatewayStatusModel> status;

    Scene()
    {
        server.route(QStringLiteral("/v1/health"), [] {
            return QHttpServerResponse(QJsonObject{{"status", "ok"}, {"protocolVersion", 1}, {"serverVersion", "0.5.2"}, {"appServer", "ready"},
                                                   {"codexVersion", "0.9.0"}, {"compatibility", "ok"}});
        });
        // Every path under /v1/local/ goes to answer with the remainder. answer reads script at
        // request time, so a scene can change script between steps and the next request sees the
        // change.
        server.route(QStringLiteral("/v1/local/<arg>"), [this](const QUrl &rest, const QHttpServerRequest &request) { return answer(rest.path(), request); });
        // Port 0 lets the system pick a free port. Both models are handed the chosen one, so they
        // must be built after this line.
        port = server.listen(QHostAddress::LocalHost, 0);
        management::GatewayManagementModel::Setup setup;
        setup.port = port;
        setup.canManage = [] { return true; };
        // Hands the client a fixed 64-character string as its credential.
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('r')); };
        model = std::make_unique<management::GatewayManagementModel>(setup);
        status = std::make_unique<gateway::GatewayStatusModel>(port);
    }

    // Dispatches on the path after /v1/local/; unknown paths get 404 with no body.
    QHttpServerResponse answer(const QString &path, const QHttpServerRequest &request)
    {
        const bool get = request.method() == QHttpServerRequest::Method::Get;
        if (path == QLatin1String("projects"))
            return QHttpServerResponse(QJsonObject{{"projects", script.projects}});
        if (path == QLatin1String("devices"))
            return script.devicesStatus == 200 ? QHttpServerResponse(QJsonObject{{"devices", script.devices}})
                                               : QHttpServerResponse(QJsonObject{{"error", QJsonObject{{"message", "无法连接到 Gateway。"}, {"code", "x"}}}},
                                                                     QHttpServerResponder::StatusCode(script.devicesStatus));
        if (path == QLatin1String("pairings"))
            return QHttpServerResponse(QJsonObject{{"payload", script.payload}, {"expiresAt", "2099-01-01T00:00:00Z"}});
        // "pairings/" is 9 characters, so mid(9) yields the id: a request for pairings/pair_demo
        // answers pairingId "pair_demo".
        if (path.startsWith(QLatin1String("pairings/"))) {
            QJsonObject body{{"pairingId", path.mid(9)}, {"status", get ? script.status : QStringLiteral("invalidated")}, {"expiresAt", "2099-01-01T00:00:00Z"}};
            // Inserted after the base keys, so an entry in used replaces a base key of the same
            // name.
            for (auto it = script.used.begin(); it != script.used.end(); ++it)
                body.insert(it.key(), it.value());
            // The body is built first but discarded whenever statusCode asks for an error.
            if (script.statusCode != 200)
                return QHttpServerResponse(QJsonObject{{"error", QJsonObject{{"message", "Gateway 暂时无法读取配对状态。"}, {"code", "x"}}}},
                                           QHttpServerResponder::StatusCode(script.statusCode));
            return QHttpServerResponse(body);
        }
        return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
    }

    // Map handed to QML as its root property. It carries raw pointers, so the Scene must outlive
    // the view that reads them.
    QVariantMap root() const
    {
        return {{QStringLiteral("managementModel"), QVariant::fromValue(model.get())},
                {QStringLiteral("statusModel"), QVariant::fromValue(status.get())}};
    }
};

// Window plus the QML page in it. view is declared after window, so it is destroyed first while
// the window still exists.
struct Shot {
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;

    Shot(QQmlEngine &engine, const char *component, const QVariantMap &root, QSize size)
    {
        // Loads the named file from the pairing resource folder. root goes in as an initial
        // property, so it is set before the component completes.
        QQmlComponent factory(&engine, QUrl(QStringLiteral("qrc:/Pylora/Pairing/%1.qml").arg(QLatin1String(component))));
        view.reset(qobject_cast<QQuickItem *>(factory.createWithInitialProperties({{QStringLiteral("root"), root}})));
        // On failure the error is printed and the window is never shown; page() then returns null
        // and save() returns false.
        if (!view) {
            std::printf("%s: %s\n", component, qPrintable(factory.errorString()));
            return;
        }
        window.resize(size);
        view->setParentItem(window.contentItem());
        view->setSize(size);
        window.show();
    }

    // Reads the QML root's "page" property as the given C++ model type, or null when the component
    // failed to load.
    template <typename Page>
    Page *page() const { return view ? view->property("page").value<Page *>() : nullptr; }

    bool save(const QString &path)
    {
        if (!view)
            return false;
        // Waits 250 ms before grabbing. Returns false when the grab is null or the file cannot be
        // written.
        spin(250);
        const QImage image = window.grabWindow();
        const bool ok = !image.isNull() && image.save(path);
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
        return ok;
    }
};

// Swaps interface detection for a fixed snapshot, fixes port 8787, then asks the page to detect
// again. The environment has to be set before detectAgain, or the re-detection would use the
// previous source.
void fixedInterfaces(pairing::PairingPageModel *page, platform::InterfaceSnapshot snapshot)
{
    pairing::PairingPageModel::Environment environment;
    environment.interfaces = [snapshot] { return snapshot; };
    page->setEnvironment(environment);
    page->setPort(8787);
    page->detectAgain();
}

// Two interfaces, each with an address; the last field names the first of them.
const platform::InterfaceSnapshot kLaptop{{{QStringLiteral("wlp2s0"), QStringLiteral("192.168.1.20")},
                                          {QStringLiteral("docker0"), QStringLiteral("172.17.0.1")}},
                                         QStringLiteral("wlp2s0")};
// A machine on a network that gives public addresses (campus, office).
const platform::InterfaceSnapshot kPublicOnly{{{QStringLiteral("eth0"), QStringLiteral("192.0.2.2")}}, QStringLiteral("eth0")};

} // namespace

// Draws every pairing and devices scene in turn, each with a fresh Scene. ok collects every save
// result, but a missing page model or address button returns false at once and skips the scenes
// after it.
bool renderPairingPages(QQmlEngine &engine, const QString &output, const QString &theme)
{
    bool ok = true;
    const QSize size(1000, 860);
    // For output "out", name "qr" and theme "dark" this yields out/pairing-qr-dark.png.
    const auto file = [&](const char *name) { return QStringLiteral("%1/pairing-%2-%3.png").arg(output, QLatin1String(name), theme); };
    using State = pairing::PairingPageModel::State;

    {   // Setup, same network, two detected addresses, one project chosen.
        Scene scene;
        Shot shot(engine, "PairingView", scene.root(), size);
        auto *page = shot.page<pairing::PairingPageModel>();
        if (!page)
            return false;
        fixedInterfaces(page, kLaptop);
        // Waits, capped at 5000 ms, until the model has read the projects route before a project
        // is chosen.
        spinUntil([&] { return scene.model->hasLoadedProjects(); });
        page->setProjectChosen(QStringLiteral("web"), true);
        ok &= shot.save(file("setup-local"));

        // Nothing detected and a custom address that would carry the token in clear.
        fixedInterfaces(page, {});
        page->setEndpoint(QStringLiteral("ws://gateway.example.com:8787/v1/session"));
        page->setEditingAddress(true);
        ok &= shot.save(file("setup-custom"));

        // Remote: no relay, then a relay that is connecting, then online.
        page->setRemote(true);
        ok &= shot.save(file("remote-none"));
        // Relay settings are given first, then the state string moves the relay from connecting to
        // online on the same page.
        page->setRelaySettings(QVariantMap{{QStringLiteral("baseUrl"), QStringLiteral("https://relay.pylora.example")}, {QStringLiteral("routeId"), QStringLiteral("r1")}});
        page->setRelayState(QStringLiteral("connecting"));
        ok &= shot.save(file("remote-connecting"));
        page->setRelayState(QStringLiteral("online"));
        ok &= shot.save(file("remote-online"));
    }
    {   // Only a public address: picked, with the plaintext caution under the field.
        Scene scene;
        Shot shot(engine, "PairingView", scene.root(), size);
        auto *page = shot.page<pairing::PairingPageModel>();
        if (!page)
            return false;
        fixedInterfaces(page, kPublicOnly);
        spinUntil([&] { return scene.model->hasLoadedProjects(); });
        page->setFullAccess(true);
        page->setEditingAddress(true);
        ok &= shot.save(file("setup-public"));
    }
    {   // The address menu opened by its button at the window's right edge, with the page as
        // wide as beside the sidebar in a window of the default size (1120 x 780).
        Scene scene;
        Shot shot(engine, "PairingView", scene.root(), QSize(908, 740));
        auto *page = shot.page<pairing::PairingPageModel>();
        if (!page)
            return false;
        // The public address stays first and a private one is appended, giving the menu two
        // entries.
        platform::InterfaceSnapshot both = kPublicOnly;
        both.addresses.append({QStringLiteral("wlp2s0"), QStringLiteral("192.168.1.20")});
        fixedInterfaces(page, both);
        spinUntil([&] { return scene.model->hasLoadedProjects(); });
        page->setFullAccess(true);
        auto *button = shot.view->findChild<QQuickItem *>(QStringLiteral("addressMenuButton"));
        if (!button)
            return false;
        // Invokes the button's clicked signal directly, opening the menu before the grab.
        QMetaObject::invokeMethod(button, "clicked");
        ok &= shot.save(file("address-menu"));
    }
    {   // A code on show, then the Gateway fails to answer, then the pairing completes.
        Scene scene;
        Shot shot(engine, "PairingView", scene.root(), size);
        auto *page = shot.page<pairing::PairingPageModel>();
        fixedInterfaces(page, kLaptop);
        spinUntil([&] { return scene.model->hasLoadedProjects(); });
        page->setProjectChosen(QStringLiteral("web"), true);
        page->setProjectChosen(QStringLiteral("api"), true);
        page->generateLocal();
        // Waits until the page has an image source for the code, which needs the pairings answer
        // first.
        spinUntil([&] { return !page->qrImageSource().isEmpty(); });
        ok &= shot.save(file("qr"));

        // Status reads after this fail with 503, and the wait below holds until the page shows its
        // error.
        scene.script.statusCode = 503;
        spinUntil([&] { return page->errorVisible(); });
        ok &= shot.save(file("qr-error"));

        scene.script.statusCode = 200;
        scene.script.status = QStringLiteral("used");
        // Marks the pairing used and merges deviceId and a grant with revision 0 into the next
        // status answer.
        scene.script.used = {{"deviceId", "dev_7f3a"},
                             {"deviceGrant", QJsonObject{{"version", 2}, {"scope", "projects"}, {"projectIds", QJsonArray{"api", "web"}}, {"revision", 0}}}};
        // retry reads again after the error. The longer 8000 ms cap allows for the page reaching
        // Completed and filling its success details.
        page->retry();
        spinUntil([&] { return page->state() == State::Completed && !page->successDetails().isEmpty(); }, 8000);
        ok &= shot.save(file("success"));
    }
    {   // A payload too long for any QR code, in the compact layout.
        Scene scene;
        // 3000 filler characters inside the secret make the payload too long for a code image, so
        // generation ends with qrFailed set instead of an image.
        scene.script.payload = QStringLiteral(R"({"v":1,"pairingId":"pair_demo","secret":"%1"})").arg(QString(3000, QLatin1Char('x')));
        Shot shot(engine, "PairingView", scene.root(), QSize(780, 860));
        auto *page = shot.page<pairing::PairingPageModel>();
        fixedInterfaces(page, kLaptop);
        page->setFullAccess(true);
        page->generateLocal();
        spinUntil([&] { return page->qrFailed(); });
        ok &= shot.save(file("qr-too-long"));
    }

    // Same naming as file, with a devices- prefix.
    const auto devicesFile = [&](const char *name) { return QStringLiteral("%1/devices-%2-%3.png").arg(output, QLatin1String(name), theme); };
    {   // Three devices with dots and a recovery result; then the grant editor and the revoke confirmation.
        Scene scene;
        // One device is connected and active with noise auth, one is connected, and one is offline
        // with a long name.
        scene.script.devices = {device("a", "Lin 的 iPhone 15 Pro", {{"authKind", "noise"}, {"connected", true}, {"active", true}, {"lastSeenAt", "2026-03-04T09:30:12.250Z"}}),
                                device("b", "测试机", {{"connected", true}, {"lastSeenAt", "2026-03-03T21:02:00Z"}}),
                                device("c", "一台名字特别特别特别特别特别特别长的旧 iPhone 设备", {{"connected", false}})};
        // Polling fills the status model's health, which the wait below also requires; polling is
        // stopped before the scene ends.
        scene.status->startPolling();
        Shot shot(engine, "DevicesView", scene.root(), size);
        auto *page = shot.page<pairing::DevicesPageModel>();
        spinUntil([&] { return page->snapshotLoaded() && scene.status->health().has_value(); });
        ok &= shot.save(devicesFile("list"));

        QObject *editor = shot.view->findChild<QObject *>(QStringLiteral("grantEditor"));
        // Calls the QML function openFor by name with device id "b"; the 300 ms wait gives the
        // dialog time to appear before the grab.
        QMetaObject::invokeMethod(editor, "openFor", Q_ARG(QVariant, QStringLiteral("b")));
        spin(300);
        ok &= shot.save(devicesFile("grant-editor"));
        // Closed before the revoke dialog opens, so the next shot shows only one dialog.
        QMetaObject::invokeMethod(editor, "close");

        QObject *revoke = shot.view->findChild<QObject *>(QStringLiteral("revokeDialog"));
        QMetaObject::invokeMethod(revoke, "openFor", Q_ARG(QVariant, QStringLiteral("a")));
        spin(300);
        ok &= shot.save(devicesFile("revoke"));
        QMetaObject::invokeMethod(revoke, "close");
        scene.status->stopPolling();
    }
    {   // The first read fails; then an empty list.
        Scene scene;
        // Every device read fails with 503 until the scene sets 200 again.
        scene.script.devicesStatus = 503;
        Shot shot(engine, "DevicesView", scene.root(), size);
        spinUntil([&] { return scene.model->hasDevicesError(); });
        ok &= shot.save(devicesFile("error"));
        scene.script.devicesStatus = 200;
        // refresh starts a new read, which now returns the empty default list.
        shot.page<pairing::DevicesPageModel>()->refresh();
        spinUntil([&] { return scene.model->hasLoadedDevices(); });
        ok &= shot.save(devicesFile("empty"));
    }
    return ok;
}
