// The Codex page's operations against the development bundle's Gateway stand-in, run by the
// bundle's node in a private HOME with fixture files of an external agent; and the upgrade
// through the login service's session back end, from an older Gateway build to the bundle's own.
#include "CoroTest.h"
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

const QString gatewayFolder = QStringLiteral(PYLORA_DEV_BUNDLE) + QStringLiteral("/Contents/Resources/Gateway");

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// One stand-in Gateway with its own support folder and HOME.
struct StandIn {
    QTemporaryDir dir;
    QProcess node;
    quint16 port = freePort();

    explicit StandIn(const QProcessEnvironment &extra = {})
    {
        const QString support = dir.path() + QStringLiteral("/support");
        const QString home = dir.path() + QStringLiteral("/home");
        writeFile(support + QStringLiteral("/gateway.json"), QJsonDocument(QJsonObject{{"port", port}}).toJson());
        writeFile(home + QStringLiteral("/.external-agent/AGENTS.md"), "# Conventions\n");
        QDir().mkpath(home + QStringLiteral("/.external-agent/skills/release-notes"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLORA_HOME"), support);
        environment.insert(QStringLiteral("HOME"), home);
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        node.setProcessEnvironment(environment);
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        node.start(gatewayFolder + QStringLiteral("/bin/node"), {gatewayFolder + QStringLiteral("/gateway.mjs")});
        EXPECT_TRUE(node.waitForStarted());
        EXPECT_TRUE(spinUntil([&] { return node.readAllStandardOutput().contains("listening") || ready(); }, 30s));
    }
    ~StandIn()
    {
        node.terminate();
        node.waitForFinished(5000);
    }
    bool ready() const { return QFile::exists(dir.path() + QStringLiteral("/support/local-admin-token")); }
    QString token() const
    {
        QFile file(dir.path() + QStringLiteral("/support/local-admin-token"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
    management::GatewayCodexModelSetup setup() const
    {
        management::GatewayCodexModelSetup setup;
        setup.clientOptions.readCredential = [this] { return token(); };
        return setup;
    }
    QJsonObject get(const QString &path) const
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + token().toUtf8());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        spinUntil([&] { return reply->isFinished(); }, 15s);
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
};

// The status model's first successful check (node starts slowly on a loaded machine).
void waitForHealth(gateway::GatewayStatusModel &status)
{
    ASSERT_TRUE(spinUntil(
        [&] {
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
    ASSERT_FALSE(page.isCodexActionBlocked());

    runTask(page.runFirstRead(Cancellation()));
    EXPECT_TRUE(codex.panes().capabilities.contains("sandboxModes"));

    runTask(codex.writeCodexConfiguration(QStringLiteral(" model "), QStringLiteral("\"o3\"")));
    EXPECT_EQ(codex.notice(CodexOperation::writeConfiguration)->title, QStringLiteral("配置已写入"));
    EXPECT_TRUE(codex.panes().codexConfig.contains("\"o3\""));
    // The secret stays redacted on its way to the page.
    EXPECT_TRUE(codex.panes().codexConfig.contains("[REDACTED]"));
    EXPECT_FALSE(codex.panes().codexConfig.contains("sk-live"));

    runTask(codex.detectMigration());
    EXPECT_EQ(codex.panes().detectedMigrationCount, 2);
    EXPECT_EQ(page.migration(0).value("importTitle").toString(), QStringLiteral("导入检测到的 2 项"));
    runTask(codex.importMigration());
    EXPECT_EQ(codex.notice(CodexOperation::importMigration)->title, QStringLiteral("导入完成"));
    EXPECT_TRUE(codex.panes().externalAgentHistory.contains("\"items\" : 2") || codex.panes().externalAgentHistory.contains("\"items\": 2"));
    EXPECT_TRUE(codex.panes().events.contains("import"));
    EXPECT_TRUE(codex.panes().externalAgentDetection.isEmpty());

    page.setProperty("feedbackReason", QStringLiteral(" 切换项目后会话列表没有刷新。 "));
    page.sendFeedback();
    runTask(page.waitForOperation());
    EXPECT_EQ(page.feedback(0).value("sendTitle").toString(), QStringLiteral("已发送"));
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
    QProcessEnvironment older;
    older.insert(QStringLiteral("PYLORA_DEV_SERVER_VERSION"), QStringLiteral("0.5.1"));
    older.insert(QStringLiteral("PYLORA_DEV_CODEX_MISSING"), QStringLiteral("1"));
    StandIn gateway(older);
    gateway::GatewayStatusModel status(gateway.port);
    management::GatewayCodexModel codex(gateway.port, gateway.setup());
    waitForHealth(status);
    codex::CodexPageModel page;
    page.setSources(&codex, &status, nullptr, nullptr);
    runTask(page.runFirstRead(Cancellation()));
    const QVariantMap frame = page.frame(0);
    EXPECT_EQ(frame.value("gate").toString(), QStringLiteral("upgrade"));
    EXPECT_EQ(frame.value("footerCurrent").toString(), QStringLiteral("当前 Gateway · 0.5.1"));
    EXPECT_TRUE(codex.panes().capabilities.isEmpty());
    EXPECT_FALSE(codex.notice(CodexOperation::capabilities));

    // Were an operation started anyway, the missing endpoints name the upgrade.
    runTask(codex.readCodexCapabilities());
    EXPECT_EQ(codex.notice(CodexOperation::capabilities)->message,
              QStringLiteral("当前 Gateway 不支持 Codex 管理接口，请升级并重启 Gateway。"));
}

namespace {

const QString DevBundle = QStringLiteral(PYLORA_DEV_BUNDLE);

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString supportFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora"); }

// The development bundle, copied (links kept) to the place the app is installed.
void installBundle(const QString &target)
{
    QDir().mkpath(QFileInfo(target).path());
    ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), DevBundle, target}), 0);
}

QString gatewayResources(const QString &bundle) { return bundle + QStringLiteral("/Contents/Resources/Gateway/"); }

// Turns an installed bundle's Gateway into an older build: it reports an older version, has no
// Codex administration paths and carries a build identifier of its own.
void makeOlderGateway(const QString &bundle)
{
    const QString folder = gatewayResources(bundle);
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("gateway.mjs"), folder + QStringLiteral("gateway-current.mjs")));
    // Set before the import, which reads the switches when its modules load.
    const QByteArray script = "process.env.PYLORA_DEV_SERVER_VERSION = '0.5.1';\n"
                              "process.env.PYLORA_DEV_CODEX_MISSING = '1';\n"
                              "await import('./gateway-current.mjs');\n";
    writeFile(folder + QStringLiteral("gateway.mjs"), script);
    writeFile(folder + QStringLiteral("build-id"), QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex() + "\n");
}

// The app's update brings the bundle's own Gateway back, while the older one keeps running.
void restoreBundledGateway(const QString &bundle)
{
    const QString folder = gatewayResources(bundle);
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("gateway.mjs")));
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("gateway-current.mjs"), folder + QStringLiteral("gateway.mjs")));
    writeFile(folder + QStringLiteral("build-id"), readFile(gatewayResources(DevBundle) + QStringLiteral("build-id")));
}

void writeGatewayConfiguration(quint16 port)
{
    QDir().mkpath(supportFolder());
    QFile::setPermissions(supportFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(supportFolder() + QStringLiteral("/gateway.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("hostId"), QStringLiteral("host_e2e")},
                                        {QStringLiteral("codexExecutable"), QStringLiteral("/usr/bin/true")},
                                        {QStringLiteral("codexVersion"), QStringLiteral("codex-cli 0.0.0")},
                                        {QStringLiteral("port"), port}})
                  .toJson());
}

// The app's models over the login service's session back end, as the app builds them.
struct UpgradeChain {
    QString bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    quint16 port = freePort();
    Preferences preferences{qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/codex-e2e.json")};
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<management::GatewayCodexModel> codex;
    std::unique_ptr<codex::CodexGatewayUpgrade> upgrade;

    UpgradeChain()
    {
        installBundle(bundle);
        writeGatewayConfiguration(port);
        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
    }
    ~UpgradeChain()
    {
        upgrade.reset();
        if (lifecycle)
            runTask(lifecycle->suspendManagement());
        lifecycle.reset();
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }

    void startModels()
    {
        lifecycle::ManagedGatewayConfigurationStore store(supportFolder(), false);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, bundle, lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        // The machine has no Codex CLI: the prepared configuration is the one written above.
        setup.prepare = [store](std::optional<lifecycle::GatewayNetworkSettings>, Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        status = std::make_unique<gateway::GatewayStatusModel>(port);
        management::GatewayCodexModelSetup codexSetup;
        codexSetup.clientOptions.readCredential = [] {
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
    runTask(chain.service->registerService());
    chain.preferences.setValue(lifecycle::keys::DesiredRunning, true);
    gateway::GatewayStatusModel older(chain.port);
    waitForHealth(older);
    ASSERT_TRUE(older.health());
    ASSERT_EQ(older.health()->serverVersion, QStringLiteral("0.5.1"));
    // ...when this app, installed over it, starts.
    restoreBundledGateway(chain.bundle);
    chain.startModels();
    runTask(chain.lifecycle->pollServiceStatus());
    EXPECT_TRUE(chain.lifecycle->isRunningOtherBuild());
    waitForHealth(*chain.status);

    codex::CodexPageModel page;
    page.setSources(chain.codex.get(), chain.status.get(), chain.lifecycle.get(), chain.upgrade.get());
    runTask(page.runFirstRead(Cancellation()));
    QVariantMap frame = page.frame(0);
    EXPECT_EQ(frame.value("gate").toString(), QStringLiteral("upgrade"));
    EXPECT_TRUE(frame.value("upgradeEnabled").toBool());
    EXPECT_TRUE(chain.codex->panes().capabilities.isEmpty());

    page.upgradeGateway();
    EXPECT_TRUE(page.frame(0).value("upgrading").toBool());
    runTask(chain.upgrade->wait());
    EXPECT_FALSE(chain.upgrade->hasError()) << chain.upgrade->errorMessageText().toStdString() << "\n"
                                            << readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")).toStdString();
    ASSERT_TRUE(chain.status->health());
    EXPECT_EQ(chain.status->health()->serverVersion, QStringLiteral("0.5.2"));
    EXPECT_FALSE(chain.lifecycle->isRunningOtherBuild());
    ASSERT_TRUE(chain.lifecycle->connectedRuntime());
    EXPECT_EQ(chain.lifecycle->connectedRuntime()->buildId, lifecycle::readBundledBuildIdentifier(chain.bundle));
    frame = page.frame(0);
    EXPECT_EQ(frame.value("gate").toString(), QStringLiteral("none"));
    EXPECT_FALSE(frame.value("showFooter").toBool());
    EXPECT_FALSE(page.isCodexActionBlocked());
    EXPECT_TRUE(chain.codex->panes().capabilities.contains("sandboxModes"));
}
