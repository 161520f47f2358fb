// The Codex page's pictures: each tab filled with replies, an older Gateway and an unreachable
// one, wide and narrow (both sides of 780 pt), light and dark.
#include "RenderCodex.h"
#include "RenderSupport.h"

#include "design/HostDesignKit.h"
#include "codex/CodexGatewayUpgrade.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayCodexModel.h"
#include "platform/Appearance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QtQml/qqmlextensionplugin.h>

// Registers the statically linked page module so qrc QML types resolve without a runtime plugin.
Q_IMPORT_QML_PLUGIN(Pylora_CodexPlugin)

namespace pylora::render {

namespace {

using namespace std::chrono_literals;

// Never reports a desktop scheme, so the only theme input each pass gives Appearance is the
// preferences' darkMode value.
class LightDesktop final : public DesktopColorSchemeSource {
public:
    DesktopColorScheme colorScheme() const override { return DesktopColorScheme::Unavailable; }
};

using render::await;
using render::spinUntil;

// Builds a health reply carrying the given serverVersion. Scenes pass 0.5.2, or 0.5.1 for the
// upgrade pictures.
QByteArray health(const QString &version)
{
    return QJsonDocument(QJsonObject{{"status", "ok"}, {"protocolVersion", 1}, {"serverVersion", version}, {"appServer", "ready"},
                                     {"codexVersion", "0.1"}, {"compatibility", "ok"}})
        .toJson();
}

// A Gateway that answers every Codex read with a plausible reply.
struct CodexGateway {
    QHttpServer http;
    QTcpServer tcp;
    int port = 0;

    // Every read route returns a fixed body. The write, feedback and reload routes also answer, so
    // fill's calls succeed.
    explicit CodexGateway(const QString &version)
    {
        const auto json = [](const char *text) { return QHttpServerResponse("application/json", QByteArray(text)); };
        http.route("/v1/health", [version] { return QHttpServerResponse("application/json", health(version)); });
        http.route("/v1/local/codex/capabilities", [json] {
            return json(R"({"appServer": {"transport": "stdio", "version": "0.1.0"}, "approvalPolicies": ["untrusted", "on-request", "never"],
                "sandboxModes": ["read-only", "workspace-write"], "features": {"unified_exec": false, "web_search": true}})");
        });
        http.route("/v1/local/codex/catalog", [json] {
            return json(R"({"models": ["gpt-5-codex"], "skills": ["lint", "release-notes"], "apps": [], "mcpServers": ["docs"]})");
        });
        http.route("/v1/local/codex/config", [json] {
            return json(R"({"config": {"approval_policy": "on-request", "model": "gpt-5-codex", "model_providers": {"openai":
                {"api_key": "[REDACTED]", "name": "OpenAI"}}, "sandbox_mode": "workspace-write"}})");
        });
        http.route("/v1/local/codex/requirements", [json] {
            return json(R"({"mdm": null, "requirements": {"allowed_sandbox_modes": ["read-only", "workspace-write"]}})");
        });
        http.route("/v1/local/codex/events", [json] {
            return json(R"({"events": [{"at": "2026-12-14T10:00:00Z", "kind": "mcp", "status": "reloaded"}]})");
        });
        http.route("/v1/local/codex/external-agent/detect", [json] {
            return json(R"({"items": [{"itemType": "AGENTS_MD", "description": "Instructions"}, {"itemType": "SKILL", "description": "lint"}]})");
        });
        http.route("/v1/local/codex/external-agent/history", [json] {
            return json(R"({"imports": [{"at": "2026-12-14T09:00:00Z", "items": 2, "source": "pylora"}]})");
        });
        http.route("/v1/local/codex/feedback", [json] { return json("{}"); });
        http.route("/v1/local/codex/config/value", [json] { return json("{}"); });
        http.route("/v1/local/codex/mcp/reload", [json] { return json(R"({"status": "reloading"})"); });
        // Listens on an OS-chosen localhost port. The port is read only after binding, when
        // serverPort is known.
        tcp.listen(QHostAddress::LocalHost);
        http.bind(&tcp);
        port = tcp.serverPort();
    }
};

// The gateway is declared first, so its port exists when status and codex are initialized from it.
struct CodexScene {
    CodexGateway gateway;
    gateway::GatewayStatusModel status;
    management::GatewayCodexModel codex;
    codex::CodexGatewayUpgrade upgrade{codex::CodexGatewayUpgrade::Steps{}};

    // An unreachable scene points only the status model at port 1, where the gateway does not
    // listen. The page model still uses the real port.
    CodexScene(const QString &version, bool reachable)
        : gateway(version), status(reachable ? gateway.port : 1),
          codex(gateway.port, [] {
              management::GatewayCodexModelSetup setup;
              // Supplies a fixed 64-character credential and one available project, so
              // project-dependent parts have data.
              setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
              setup.projects = [] {
                  gateway::ManagedProject project;
                  project.id = QStringLiteral("p1");
                  project.name = QStringLiteral("pylora-ios");
                  project.available = true;
                  return QList<gateway::ManagedProject>{project};
              };
              return setup;
          }())
    {
        bool checked = false;
        // Starts one status refresh as a coroutine and spins the event loop until it ends. The
        // running task object is kept alive meanwhile, so every picture starts after one status
        // check.
        auto check = [&]() -> QCoro::Task<> {
            co_await status.refresh(2s);
            checked = true;
        };
        auto running = check();
        spinUntil([&] { return checked; });
    }

    // Awaits each call in turn so every tab has replies. The configuration write sends the value
    // as a JSON-encoded string.
    void fill()
    {
        await(codex.readCodexCapabilities());
        await(codex.readCodexCatalog());
        await(codex.readCodexConfiguration());
        await(codex.writeCodexConfiguration(QStringLiteral("model"), QStringLiteral("\"gpt-5-codex\"")));
        await(codex.readCodexRequirements());
        await(codex.reloadMcp());
        await(codex.readCodexEvents());
        await(codex.detectMigration());
        await(codex.readMigrationHistory());
        await(codex.sendCodexFeedback(QStringLiteral("bug"), QStringLiteral("会话列表在切换项目后没有刷新。"), false));
    }
};

// Renders one tab into a window 1300 tall at the given width. The tab is chosen by pageModel's
// group, after which prepare may adjust the model. Returns false if the page fails to load, the
// grab is null or the save fails.
bool shoot(QQmlEngine &engine, CodexScene &scene, int group, int width, const QString &path,
           const std::function<void(QObject *)> &prepare = {})
{
    QQuickWindow window;
    window.resize(width, 1300);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Codex/CodexView.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"codexModel", QVariant::fromValue<QObject *>(&scene.codex)},
         {"statusModel", QVariant::fromValue<QObject *>(&scene.status)},
         {"upgradeModel", QVariant::fromValue<QObject *>(&scene.upgrade)}}));
    auto *page = qobject_cast<QQuickItem *>(object.get());
    if (!page) {
        qWarning() << component.errorString();
        return false;
    }
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(width, 1300));
    auto *model = page->property("pageModel").value<QObject *>();
    model->setProperty("group", group);
    if (prepare)
        prepare(model);
    window.show();
    // The predicate is never true, so this only runs the event loop until the 300 limit, letting
    // the page load and lay out.
    spinUntil([] { return false; }, 300);
    const QImage image = window.grabWindow();
    return !image.isNull() && image.save(path);
}

} // namespace

bool renderCodex(const QString &output, const QString &scratch)
{
    // Results are combined with &=, so one failed picture does not stop the rest.
    bool ok = true;
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Each theme gets its own preferences file in scratch and a fresh engine with the design
        // kit installed.
        Preferences preferences(scratch + QStringLiteral("/codex-") + theme + QStringLiteral(".json"));
        preferences.setValue(QStringLiteral("darkMode"), dark);
        LightDesktop desktop;
        Appearance appearance(preferences, desktop);
        QQmlEngine engine;
        design::install(engine, &appearance);

        CodexScene filled(QStringLiteral("0.5.2"), true);
        filled.fill();
        const auto openHistory = [](QObject *model) {
            model->setProperty("isHistoryExpanded", true);
            model->setProperty("feedbackReason", QStringLiteral("会话列表在切换项目后没有刷新。"));
            model->setProperty("featureName", QStringLiteral("unified_exec"));
        };
        for (const int width : {1000, 700}) {
            // 1000 falls on the wide side of 780 and 700 on the narrow side. The group numbers 0
            // to 3 map to the tab names used in file names.
            const QString side = width >= 780 ? QStringLiteral("wide") : QStringLiteral("narrow");
            for (const auto &[group, name] : {std::pair{0, "status"}, {1, "configuration"}, {2, "extensions"}, {3, "migration"}})
                ok &= shoot(engine, filled, group, width, QStringLiteral("%1/codex-%2-%3-%4.png").arg(output, QLatin1String(name), side, theme),
                            openHistory);
        }
        // The form's refusals: an invalid JSON value and a blank reason.
        ok &= shoot(engine, filled, 1, 1000, QStringLiteral("%1/codex-configuration-invalid-%2.png").arg(output, theme), [](QObject *model) {
            model->setProperty("configKey", QStringLiteral("model"));
            model->setProperty("configValue", QStringLiteral("{model: 1,}"));
        });

        // The older gateway is shown only on the status tab, at both widths.
        CodexScene older(QStringLiteral("0.5.1"), true);
        for (const int width : {1000, 700})
            ok &= shoot(engine, older, 0, width,
                        QStringLiteral("%1/codex-upgrade-%2-%3.png").arg(output, width >= 780 ? "wide" : "narrow", theme));
        // An unreachable gateway, shown on the migration tab at 1000 wide.
        CodexScene offline(QStringLiteral("0.5.2"), false);
        ok &= shoot(engine, offline, 3, 1000, QStringLiteral("%1/codex-offline-%2.png").arg(output, theme));
    }
    return ok;
}

} // namespace pylora::render
