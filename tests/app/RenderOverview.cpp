// The overview page in every readiness state and with its switch-off sheet, light and dark, at
// the width it has in the main window beside the sidebar (and once below 820 points).
#include "RenderOverview.h"
#include "RenderSupport.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"
#include "management/qml/OverviewPageModel.h"
#include "platform/NetworkPathMonitor.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

namespace pylora {

namespace {

using R = platform::GatewayServiceStatus;

using render::spinFor;

// Blocks on the task through render::await with a 5000 ms limit and drops its result. It is used
// where a refresh must finish before the scene's next values are set.
template <typename T>
void runTask(QCoro::Task<T> task)
{
    render::await(std::move(task), 5000);
}

// Builds the compact body served at /v1/health. Only `appServer`, the server version and `relay`
// change between scenes, and the relay key is added only when `relay` is non-empty, so most scenes
// have none.
QByteArray health(const QString &appServer, const QString &version = QStringLiteral("0.5.2"), const QJsonObject &relay = {})
{
    QJsonObject h{{QStringLiteral("status"), QStringLiteral("ok")},       {QStringLiteral("protocolVersion"), 1},
                  {QStringLiteral("serverVersion"), version},             {QStringLiteral("appServer"), appServer},
                  {QStringLiteral("codexVersion"), QStringLiteral("0.9.0")}, {QStringLiteral("compatibility"), QStringLiteral("ok")}};
    if (!relay.isEmpty())
        h.insert(QStringLiteral("relay"), relay);
    return QJsonDocument(h).toJson(QJsonDocument::Compact);
}

// What the shell's root view model gives the page.
class RenderRoot : public QObject {
    Q_OBJECT
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *statusModel MEMBER statusModel CONSTANT)
    Q_PROPERTY(pylora::lifecycle::GatewayLifecycleModel *lifecycleModel MEMBER lifecycleModel CONSTANT)
    Q_PROPERTY(pylora::management::GatewayManagementModel *managementModel MEMBER managementModel CONSTANT)
    Q_PROPERTY(QString appPath MEMBER appPath CONSTANT)
public:
    // Each pointer is set in renderOverview to a model on its stack that is declared before the
    // page item, so the item goes first on return. The CONSTANT properties tell QML the values
    // never change.
    gateway::GatewayStatusModel *statusModel = nullptr;
    lifecycle::GatewayLifecycleModel *lifecycleModel = nullptr;
    management::GatewayManagementModel *managementModel = nullptr;
    QString appPath = QStringLiteral("/opt/Pylora.app");
    // These are no-ops, so any navigation or settings request the page makes while rendering
    // changes nothing.
    Q_INVOKABLE void navigate(const QString &) {}
    Q_INVOKABLE void openSettingsForServiceIssue() {}
};

// Wraps the items as {key: items} in indented JSON; an empty array gives an empty list, which the
// `getting-started` scene relies on.
QByteArray list(const char *key, const QJsonArray &items) { return QJsonDocument(QJsonObject{{QLatin1String(key), items}}).toJson(); }

// Every device is connected, not active, and has the same grant, so only the id and name differ.
QJsonObject device(const QString &id, const QString &name)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("createdAt"), QStringLiteral("2026-01-01T00:00:00Z")},
            {QStringLiteral("connected"), true},
            {QStringLiteral("active"), false},
            {QStringLiteral("deviceGrant"),
             QJsonObject{{QStringLiteral("version"), 2}, {QStringLiteral("scope"), QStringLiteral("fullAccess")}, {QStringLiteral("revision"), 1}}}};
}

// The path is a fixed prefix plus the id, and the session count is always 3.
QJsonObject project(const QString &id, const QString &name)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("path"), QStringLiteral("/home/lin/") + id},
            {QStringLiteral("available"), true}, {QStringLiteral("sessionCount"), 3}};
}

// The diagnostics body. The scenes pass `recentErrors` non-empty only for `degraded`, and every
// other scene gets an empty list.
QByteArray diagnostics(const QString &appServer, const QJsonArray &recentErrors)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("protocolVersion"), 1},
                                     {QStringLiteral("serverVersion"), QStringLiteral("0.5.2")},
                                     {QStringLiteral("codexVersion"), QStringLiteral("0.9.0")},
                                     {QStringLiteral("appServer"), appServer},
                                     {QStringLiteral("compatibility"), QStringLiteral("ok")},
                                     {QStringLiteral("recentErrors"), recentErrors}})
        .toJson();
}

// One overview picture. The positional fields follow the declaration order, so a row that needs
// `width` or `inUse` must also spell out `working`, `stopping` and `lifecycleError`, as
// `getting-started` and `compact` do.
struct Scene {
    const char *name;
    R service;
    bool desiredRunning;
    const char *phase;
    QByteArray health; // empty: the Gateway does not answer
    // Pushed into the lifecycle model with setWorking and setStopping; only `starting` and
    // `stopping` turn them on.
    bool working = false;
    bool stopping = false;
    std::optional<QString> lifecycleError = std::nullopt;
    // In points, used for both the window and the item, with a fixed height of 1500. 908 is the
    // default and `compact` uses 770.
    int width = 908;
    bool inUse = true; // an allowed iPhone and a project; else none of either
};

} // namespace

bool renderOverview(QQmlEngine &engine, const QString &folder, const QString &output, const QString &theme)
{
    QHttpServer server;
    // Shared with the route's lambda, so assigning a new body per scene changes what the next
    // request gets. An empty body answers 503 Service Unavailable, which the scenes use as a
    // Gateway that does not answer.
    auto reply = std::make_shared<QByteArray>();
    server.route(QStringLiteral("/v1/health"), [reply] {
        if (reply->isEmpty())
            return QHttpServerResponse(QHttpServerResponder::StatusCode::ServiceUnavailable);
        return QHttpServerResponse(QByteArrayLiteral("application/json"), *reply);
    });
    auto devices = std::make_shared<QByteArray>();
    auto projects = std::make_shared<QByteArray>();
    auto diagnosticsReply = std::make_shared<QByteArray>();
    // The devices, projects and diagnostics routes always answer with whatever body their shared
    // array holds; none of the routes looks at the request.
    server.route(QStringLiteral("/v1/local/devices"), [devices] { return QHttpServerResponse(QByteArrayLiteral("application/json"), *devices); });
    server.route(QStringLiteral("/v1/local/projects"), [projects] { return QHttpServerResponse(QByteArrayLiteral("application/json"), *projects); });
    server.route(QStringLiteral("/v1/local/diagnostics"),
                 [diagnosticsReply] { return QHttpServerResponse(QByteArrayLiteral("application/json"), *diagnosticsReply); });
    // Port 0 lets the system pick a free port, and listen returns the port it got; every model
    // below and gateway.json use it.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    QTcpServer silent; // holds a port that nothing answers on
    silent.listen(QHostAddress::LocalHost, 0);
    const quint16 unchecked = silent.serverPort();

    QDir().mkpath(folder);
    // The configuration is written before the store and lifecycle model are built on `folder`, so
    // the port they read is the HTTP server's port.
    QFile configuration(folder + QStringLiteral("/gateway.json"));
    configuration.open(QIODevice::WriteOnly);
    configuration.write(QStringLiteral(R"({"version":1,"hostId":"h","codexExecutable":"/usr/bin/codex","codexVersion":"0.9.0","deviceName":"工作室的 Linux 主机","port":%1})")
                            .arg(port)
                            .toUtf8());
    configuration.close();
    Preferences preferences(folder + QStringLiteral("/defaults.json"));
    lifecycle::ManagedGatewayConfigurationStore store(folder, false);
    lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, QString(), lifecycle::GatewayStartupPolicy{}, [] { return false; },
                                                  [] { return false; }};
    // The factory hands back nullptr, so the lifecycle model gets no path monitor object.
    setup.makePathMonitor = [] { return nullptr; };
    lifecycle::GatewayLifecycleModel lifecycle(std::move(setup));
    // Reads the folder's configuration once, before any scene sets values directly.
    lifecycle.refresh();
    gateway::GatewayStatusModel status(port);
    management::GatewayManagementModel::Setup managementSetup;
    managementSetup.port = port;
    managementSetup.canManage = [] { return true; };
    // A fixed 64-character credential; the local routes here never inspect it.
    managementSetup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
    managementSetup.diagnostics.supportFolder = folder;
    management::GatewayManagementModel management(std::move(managementSetup));
    RenderRoot root;
    root.statusModel = &status;
    root.lifecycleModel = &lifecycle;
    root.managementModel = &management;

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Management/OverviewView.qml")));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    if (!item) {
        std::printf("overview: %s\n", qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow window;
    window.setColor(Qt::white);
    item->setParentItem(window.contentItem());
    item->setProperty("title", QStringLiteral("概览"));
    item->setProperty("root", QVariant::fromValue(static_cast<QObject *>(&root)));
    // The page's own model, found by objectName inside the view. It drives the hero action, the
    // technical details and the switch-off sheet below.
    auto *page = item->findChild<management::OverviewPageModel *>(QStringLiteral("overviewPage"));

    const QJsonObject relayBackoff{{QStringLiteral("configured"), true},
                                   {QStringLiteral("state"), QStringLiteral("backoff")},
                                   {QStringLiteral("baseUrl"), QStringLiteral("https://relay.example.com")}};
    const Scene scenes[] = {
        {"ready", R::Enabled, true, "已就绪", health(QStringLiteral("ready"))},
        {"getting-started", R::Enabled, true, "已就绪", health(QStringLiteral("ready")), false, false, std::nullopt, 908, false},
        {"checking", R::Enabled, true, "正在检查", {}},
        {"degraded", R::Enabled, true, "Gateway 可达，Codex 不可用", health(QStringLiteral("unavailable"))},
        {"offline", R::Enabled, true, "Gateway 暂时不可达", {}},
        {"switched-off", R::NotRegistered, false, "已停用", {}},
        {"not-enabled", R::NotRegistered, true, "Gateway 暂时不可达", {}},
        {"not-found", R::NotFound, true, "启动失败", {}},
        {"starting", R::NotRegistered, true, "正在启动", {}, true},
        {"stopping", R::Enabled, false, "正在停用", health(QStringLiteral("ready")), true, true},
        {"retry-disable", R::Enabled, false, "停用失败", health(QStringLiteral("ready"))},
        {"relay-retrying", R::Enabled, true, "已就绪", health(QStringLiteral("ready"), QStringLiteral("0.5.2"), relayBackoff)},
        {"version-mismatch", R::Enabled, true, "启动失败", health(QStringLiteral("ready"), QStringLiteral("0.6.0")), false, false,
         QStringLiteral("Gateway 未在规定时间内就绪，请查看诊断日志后重试。")},
        {"development-gateway", R::NotRegistered, true, "已就绪", health(QStringLiteral("ready"))},
        {"compact", R::Enabled, true, "已就绪", health(QStringLiteral("ready")), false, false, std::nullopt, 770},
    };
    bool ok = true;
    // Waits 200 ms so the window reflects the last changes, then writes
    // overview-<scene>-<theme>.png. Any failure, including a null grab, clears `ok` but lets later
    // scenes still render.
    const auto save = [&](const QString &name) {
        spinFor(200);
        const QImage image = window.grabWindow();
        const QString path = QStringLiteral("%1/overview-%2-%3.png").arg(output, name, theme);
        const bool saved = !image.isNull() && image.save(path);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
        ok &= saved;
    };
    window.show();
    const QJsonArray recentErrors{
        QJsonObject{{QStringLiteral("timestamp"), QStringLiteral("2026-01-01T08:00:00Z")},
                    {QStringLiteral("event"), QStringLiteral("app_server.validation_failed")},
                    {QStringLiteral("message"), QStringLiteral("Codex CLI 0.9.0 不支持当前协议，请升级到 0.10 或更高版本。")}},
        QJsonObject{{QStringLiteral("timestamp"), QStringLiteral("2026-01-01T07:59:00Z")},
                    {QStringLiteral("event"), QStringLiteral("app_server.exited")},
                    {QStringLiteral("message"), QStringLiteral("App Server 启动 0.4 秒后退出（退出码 1）。")}}};
    // For each scene the order is fixed: the fake bodies first, then the management and status
    // refreshes that read them, then the lifecycle values, and diagnostics only after the health
    // check.
    for (const auto &scene : scenes) {
        *reply = scene.health;
        *devices = list("devices", scene.inUse ? QJsonArray{device(QStringLiteral("a"), QStringLiteral("Lin 的 iPhone 15 Pro"))} : QJsonArray{});
        *projects = list("projects", scene.inUse ? QJsonArray{project(QStringLiteral("pylora"), QStringLiteral("Pylora"))} : QJsonArray{});
        // Only `degraded` reports an unavailable app server and carries the two recent errors;
        // every other scene gets "ready" and none.
        const bool degraded = QByteArray(scene.name) == "degraded";
        *diagnosticsReply = diagnostics(degraded ? QStringLiteral("unavailable") : QStringLiteral("ready"), degraded ? recentErrors : QJsonArray{});
        // Each picture starts as the app does when the Gateway it talks to changes: no
        // diagnostics or loaded flags left from the scene before, the lists as the Gateway
        // reported them last.
        management.updatePort(port);
        // Both refreshes finish before the picture, so the lists match this scene's `inUse`. For
        // example, `getting-started` shows no device and no project.
        runTask(management.refreshDevices());
        runTask(management.refreshProjects());
        if (QByteArray(scene.name) == "checking") {
            status.updatePort(unchecked); // a port not checked yet: checking until a check ends
        } else {
            status.updatePort(port);
            runTask(status.refresh(std::chrono::seconds(3)));
        }
        // The lifecycle values are set after the status check, so a check that ends later cannot
        // run ahead of them; they are the values the scene pictures.
        lifecycle.setState(scene.service);
        lifecycle.setDesiredRunning(scene.desiredRunning);
        lifecycle.setStartupPhase(QString::fromUtf8(scene.phase));
        lifecycle.setWorking(scene.working);
        lifecycle.setStopping(scene.stopping);
        lifecycle.setErrorMessage(scene.lifecycleError);
        // Skipped for scenes with no health body, where the route answers 503 and diagnostics stay
        // as the port update left them.
        if (!scene.health.isEmpty())
            runTask(management.refreshDiagnostics());
        window.resize(scene.width, 1500);
        // The item is sized along with the window because it is only a child of the content item
        // and does not follow the window's size.
        item->setSize(QSizeF(scene.width, 1500));
        // Performs the hero action before the grab so the picture shows its effect.
        if (QByteArray(scene.name) == "version-mismatch")
            page->performHeroAction(); // "查看版本详情": the details open
        save(QString::fromUtf8(scene.name));
        // Closes the technical details again so the next scene starts with them hidden.
        if (page->isShowingTechnicalDetails())
            page->toggleTechnicalDetails();
    }

    // The switch-off sheet over a ready service.
    *reply = health(QStringLiteral("ready"));
    // The last scene's values are replaced with a ready service on the answering port; working and
    // stopping keep whatever the `compact` scene left, which is false for both.
    status.updatePort(port);
    runTask(status.refresh(std::chrono::seconds(3)));
    lifecycle.setState(R::Enabled);
    lifecycle.setDesiredRunning(true);
    lifecycle.setStartupPhase(QStringLiteral("已就绪"));
    lifecycle.setErrorMessage(std::nullopt);
    window.resize(908, 780);
    item->setSize(QSizeF(908, 780));
    // The sheet is requested before the grab and cancelled afterwards, so the page is left without
    // it.
    page->requestDisable();
    save(QStringLiteral("disable-sheet"));
    page->cancelDisable();
    window.hide();
    return ok;
}

} // namespace pylora

#include "RenderOverview.moc"
