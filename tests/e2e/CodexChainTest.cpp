// The Codex page's operations against the development bundle's Gateway stand-in, run by the
// bundle's node in a private HOME with fixture files of an external agent.
#include "CoroTest.h"
#include "codex/CodexPageModel.h"
#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayCodexModel.h"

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
