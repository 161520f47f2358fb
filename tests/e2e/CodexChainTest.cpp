// The Codex page's operations against the development bundle's Gateway stand-in, run by the
// bundle's node in a private HOME with fixture files of an external agent; and the upgrade
// through the login service's session back end, from an older Gateway build to the bundle's own.
#include "BundleChain.h"
#include "codex/CodexGatewayUpgrade.h"
#include "codex/qml/CodexPageModel.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleKeys.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/GatewayStartupSupport.h"
#include "management/GatewayCodexModel.h"
#include "platform/NetworkPathMonitor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pylora;
using management::CodexOperation;
using pylora::test::runTask;
using pylora::test::spinUntil;

namespace {

// Creates parent folders first, so fixture paths deep in a fresh temporary folder can be written
// in one call.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// One stand-in Gateway with its own support folder and HOME.
struct StandIn {
    // Declared before port and process because process's initializer uses both, and members are
    // built in declaration order.
    QTemporaryDir dir;
    quint16 port = test::freePort();
    test::GatewayStandIn process;

    explicit StandIn(const QMap<QString, QString> &switches = {})
        : process(test::bundleStandIn(), prepare(dir.path(), port), withHome(dir.path(), switches))
    {
        EXPECT_TRUE(spinUntil([&] { return process.process.readAllStandardOutput().contains("listening") || ready(); }, 30s));
    }
    // The support folder with the configuration, and a HOME with the agent's own files.
    static QString prepare(const QString &root, quint16 port)
    {
        const QString support = root + QStringLiteral("/support");
        writeFile(support + QStringLiteral("/gateway.json"), QJsonDocument(QJsonObject{{"port", port}}).toJson());
        // The external agent's files that the migration detection in the tests reads.
        writeFile(root + QStringLiteral("/home/.external-agent/AGENTS.md"), "# Conventions\n");
        QDir().mkpath(root + QStringLiteral("/home/.external-agent/skills/release-notes"));
        return support;
    }
    static QMap<QString, QString> withHome(const QString &root, QMap<QString, QString> switches)
    {
        switches.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        return switches;
    }
    bool ready() const { return QFile::exists(dir.path() + QStringLiteral("/support/local-admin-token")); }
    QString token() const
    {
        QFile file(dir.path() + QStringLiteral("/support/local-admin-token"));
        // An empty string when the token is not there yet.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    management::GatewayCodexModelSetup setup() const
    {
        management::GatewayCodexModelSetup setup;
        // The credential is read on each request, so a token written later is still found; the
        // lambda captures this, so the StandIn must outlive any model built from this setup.
        setup.clientOptions.readCredential = [this] { return token(); };
        return setup;
    }
    QJsonObject get(const QString &path) const
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + token().toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // Spins the event loop up to 15 s; an unfinished or non-JSON reply yields an empty object.
        spinUntil([&] { return reply->isFinished(); }, 15s);
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
};

// The status model's first successful check (node starts slowly on a loaded machine).
void waitForHealth(gateway::GatewayStatusModel &status)
{
    // Each attempt refreshes with its own 3 s limit; ASSERT_TRUE here only leaves the helper, so
    // callers that need health check it again.
    ASSERT_TRUE(spinUntil(
        [&] {
            // Repeats the refresh until health has a value or 30 s pass.
            runTask(status.refresh(3s));
            return status.health().has_value();
        },
        30s));
}

} // namespace

TEST(CodexChain, WriteConfigurationDetectImportAndSendFeedback)
{
    StandIn gateway;
    gateway::GatewayStatusModel status(gateway.port);
    management::GatewayCodexModel codex(gateway.port, gateway.setup());
    waitForHealth(status);
    codex::CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    // With health known and a current Gateway, Codex actions must not be blocked.
    ASSERT_FALSE(page.isCodexActionBlocked());

    // The first read fills the panes, including the capabilities checked next.
    runTask(page.runFirstRead(Cancellation()));
    EXPECT_TRUE(codex.panes().capabilities.contains("sandboxModes"));

    // The key arrives with surrounding spaces and the value as a quoted literal; the read-back
    // pane shows the quoted value.
    runTask(codex.writeCodexConfiguration(QStringLiteral(" model "), QStringLiteral("\"o3\"")));
    EXPECT_EQ(codex.notice(CodexOperation::writeConfiguration)->title, QStringLiteral("配置已写入"));
    EXPECT_TRUE(codex.panes().codexConfig.contains("\"o3\""));
    // The secret stays redacted on its way to the page.
    EXPECT_TRUE(codex.panes().codexConfig.contains("[REDACTED]"));
    EXPECT_FALSE(codex.panes().codexConfig.contains("sk-live"));

    runTask(codex.detectMigration());
    EXPECT_EQ(codex.panes().detectedMigrationCount, 2);
    EXPECT_EQ(page.migration().importTitle, QStringLiteral("导入检测到的 2 项"));
    runTask(codex.importMigration());
    EXPECT_EQ(codex.notice(CodexOperation::importMigration)->title, QStringLiteral("导入完成"));
    // Either spacing of the JSON member is accepted.
    EXPECT_TRUE(codex.panes().externalAgentHistory.contains("\"items\" : 2") || codex.panes().externalAgentHistory.contains("\"items\": 2"));
    EXPECT_TRUE(codex.panes().events.contains("import"));
    // A completed import leaves nothing detected.
    EXPECT_TRUE(codex.panes().externalAgentDetection.isEmpty());

    page.setProperty("feedbackReason", QStringLiteral(" 切换项目后会话列表没有刷新。 "));
    page.sendFeedback();
    runTask(page.waitForOperation());
    EXPECT_EQ(page.feedback().sendTitle, QStringLiteral("已发送"));
    const QJsonArray kept = gateway.get(QStringLiteral("v1/local/dev/codex/feedback")).value("feedback").toArray();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().toObject().value("reason").toString(), QStringLiteral("切换项目后会话列表没有刷新。"));

    // A catalog of a project the Gateway does not know is refused.
    gateway::ManagedProject unknown;
    unknown.id = QStringLiteral("p_missing");
    unknown.name = QStringLiteral("missing");
    management::GatewayCodexModelSetup setup = gateway.setup();
    setup.projects = [unknown] { return QList<gateway::ManagedProject>{unknown}; };
    management::GatewayCodexModel catalog(gateway.port, setup);
    runTask(catalog.readCodexCatalog());
    EXPECT_EQ(catalog.notice(CodexOperation::catalog)->kind, management::CodexOperationNotice::Kind::failure);
}

TEST(CodexChain, AnOlderGatewayShowsTheGateAndReadsNothing)
{
    StandIn gateway({{QStringLiteral("PYLORA_DEV_SERVER_VERSION"), QStringLiteral("0.5.1")},
                     {QStringLiteral("PYLORA_DEV_CODEX_MISSING"), QStringLiteral("1")}});
    gateway::GatewayStatusModel status(gateway.port);
    management::GatewayCodexModel codex(gateway.port, gateway.setup());
    waitForHealth(status);
    codex::CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    runTask(page.runFirstRead(Cancellation()));
    const auto frame = page.frame();
    // An older Gateway puts the upgrade card on the page instead of the Codex panes.
    EXPECT_EQ(page.gate(), codex::CodexPageModel::Gate::UpgradeCard);
    EXPECT_EQ(frame.footerCurrent, QStringLiteral("当前 Gateway · 0.5.1"));
    EXPECT_TRUE(codex.panes().capabilities.isEmpty());
    // No capabilities notice means the first read skipped the request rather than failing it.
    EXPECT_FALSE(codex.notice(CodexOperation::capabilities));

    // Were an operation started anyway, the missing endpoints name the upgrade.
    runTask(codex.readCodexCapabilities());
    EXPECT_EQ(codex.notice(CodexOperation::capabilities)->message,
              QStringLiteral("当前 Gateway 不支持 Codex 管理接口，请升级并重启 Gateway。"));
}

namespace {

using test::readFile;
using test::supportFolder;

// The trailing slash lets callers append file names directly.
QString gatewayResources(const QString &bundle) { return bundle + QStringLiteral("/Contents/Resources/Gateway/"); }

// Turns an installed bundle's Gateway into an older build: it reports an older version, has no
// Codex administration paths and carries a build identifier of its own.
void makeOlderGateway(const QString &bundle)
{
    const QString folder = gatewayResources(bundle);
    // The real script moves aside, and the wrapper written under its name loads it.
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("gateway.mjs"), folder + QStringLiteral("gateway-current.mjs")));
    // Set before the import, which reads the switches when its modules load.
    const QByteArray script = "process.env.PYLORA_DEV_SERVER_VERSION = '0.5.1';\n"
                              "process.env.PYLORA_DEV_CODEX_MISSING = '1';\n"
                              "await import('./gateway-current.mjs');\n";
    writeFile(folder + QStringLiteral("gateway.mjs"), script);
    // The build identifier is the wrapper's SHA-256 in hex, so it differs from the bundled build's
    // and the lifecycle sees another build running.
    writeFile(folder + QStringLiteral("build-id"), QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex() + "\n");
}

// The app's update brings the bundle's own Gateway back, while the older one keeps running.
void restoreBundledGateway(const QString &bundle)
{
    const QString folder = gatewayResources(bundle);
    // The wrapper is removed and the real script put back; the running older node has already
    // loaded its modules and keeps going.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("gateway.mjs")));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("gateway-current.mjs"), folder + QStringLiteral("gateway.mjs")));
    // The build identifier comes back from the development bundle, so the installed bundle again
    // matches what its own Gateway reports.
    writeFile(folder + QStringLiteral("build-id"), readFile(gatewayResources(test::devBundle()) + QStringLiteral("build-id")));
}

// The app's models over the login service's session back end, as the app builds them.
struct UpgradeChain {
    // The models come once the test has made the bundle's Gateway older (startModels).
    test::BundleChain chain{QStringLiteral("codex-e2e.json"), {}, test::BundleChain::Models::Later};
    // These references alias the chain's members, which are valid because chain is declared first;
    // codex and upgrade, declared after, are destroyed before the chain tears down the lifecycle
    // and service.
    QString &bundle = chain.bundle;
    quint16 &port = chain.port;
    Preferences &preferences = chain.preferences;
    std::shared_ptr<lifecycle::SessionGatewayService> &service = chain.service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> &lifecycle = chain.lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> &status = chain.status;
    std::unique_ptr<management::GatewayCodexModel> codex;
    std::unique_ptr<codex::CodexGatewayUpgrade> upgrade;

    void startModels()
    {
        // Makes the lifecycle and status models that upgrade reads through raw pointers below.
        chain.makeModels();
        management::GatewayCodexModelSetup codexSetup;
        codexSetup.clientOptions.readCredential = [] {
            // Reads the token from the release support folder, where the registered Gateway writes
            // it.
            return QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/local-admin-token"))).trimmed();
        };
        codex = std::make_unique<management::GatewayCodexModel>(port, codexSetup);
        upgrade = std::make_unique<codex::CodexGatewayUpgrade>(lifecycle.get(), status.get(), codex.get());
    }
};

} // namespace

TEST(CodexChain, UpgradeRestartsTheLoginServiceIntoTheBundledGateway)
{
    UpgradeChain chain;
    // An older app registered the service and its Gateway still runs...
    makeOlderGateway(chain.bundle);
    // Registered while the wrapper is in place, so the launcher starts the older Gateway.
    runTask(chain.service->registerService());
    chain.preferences.setValue(lifecycle::keys::DesiredRunning, true);
    gateway::GatewayStatusModel older(chain.port);
    waitForHealth(older);
    ASSERT_TRUE(older.health());
    // Confirms the older build is what answers before the app's models exist.
    ASSERT_EQ(older.health()->serverVersion, QStringLiteral("0.5.1"));
    // ...when this app, installed over it, starts.
    restoreBundledGateway(chain.bundle);
    chain.startModels();
    // The poll compares the running Gateway's build with the restored bundle's, which now differ.
    runTask(chain.lifecycle->pollServiceStatus());
    EXPECT_TRUE(chain.lifecycle->isRunningOtherBuild());
    waitForHealth(*chain.status);

    codex::CodexPageModel page;
    // With a lifecycle and an upgrade given, the upgrade card is enabled, unlike the earlier
    // test's null sources.
    page.setSources(chain.codex.get(), chain.status.get(), chain.lifecycle.get(), chain.upgrade.get());
    runTask(page.runFirstRead(Cancellation()));
    auto frame = page.frame();
    EXPECT_EQ(page.gate(), codex::CodexPageModel::Gate::UpgradeCard);
    EXPECT_TRUE(frame.upgradeEnabled);
    EXPECT_TRUE(chain.codex->panes().capabilities.isEmpty());

    page.upgradeGateway();
    // Upgrading shows at once, before the asynchronous work ends.
    EXPECT_TRUE(page.frame().upgrading);
    runTask(chain.upgrade->wait());
    // On failure, prints the upgrade's message and the Gateway's stderr log.
    EXPECT_FALSE(chain.upgrade->hasError()) << chain.upgrade->errorMessageText().toStdString() << "\n"
                                            << readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")).toStdString();
    ASSERT_TRUE(chain.status->health());
    // The restarted Gateway is the bundle's own version.
    EXPECT_EQ(chain.status->health()->serverVersion, QStringLiteral("0.5.2"));
    EXPECT_FALSE(chain.lifecycle->isRunningOtherBuild());
    ASSERT_TRUE(chain.lifecycle->connectedRuntime());
    // The connected runtime's build matches the bundle's build-id file.
    EXPECT_EQ(chain.lifecycle->connectedRuntime()->buildId, lifecycle::readBundledBuildIdentifier(chain.bundle));
    frame = page.frame();
    // The gate is lifted, and the capabilities the older Gateway lacked are now loaded.
    EXPECT_EQ(page.gate(), codex::CodexPageModel::Gate::None);
    EXPECT_FALSE(frame.showFooter);
    EXPECT_FALSE(page.isCodexActionBlocked());
    EXPECT_TRUE(chain.codex->panes().capabilities.contains("sandboxModes"));
}
