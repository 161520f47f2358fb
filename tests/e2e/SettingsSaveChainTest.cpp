// The settings model over the real chain: the lifecycle model drives the login service's session
// back end, which starts the development bundle's launcher and the Gateway stand-in. A new name
// reaches the Gateway's health; a new port, while a task runs, is asked about first and then
// the Gateway answers on it.
#include "BundleChain.h"
#include "CoroTest.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostSettingsModel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;
using namespace std::chrono_literals;

namespace {

// Limits only bound a failure; node and the launcher start slowly on a loaded machine.
constexpr std::chrono::seconds StartLimit{90};

// The body of GET v1/health on a port, or nothing when no Gateway answers there.
std::optional<QJsonObject> health(quint16 port)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)));
    request.setTransferTimeout(5000);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    if (!spinUntil([&] { return reply->isFinished(); }, 15s) || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The models the settings page works with, as the app holds them, over the development bundle.
// The machine has no Codex CLI: preparing keeps the file and takes the asked name and port.
struct SettingsChain : BundleChain {
    std::unique_ptr<settings::HostSettingsModel> settings;

    SettingsChain()
        : BundleChain(QStringLiteral("settings-e2e.json"), [](auto &setup) {
            setup.prepare = [](std::optional<lifecycle::GatewayNetworkSettings> settings,
                               Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
                auto prepared = lifecycle::ManagedGatewayConfiguration::decode(readFile(store().filePath(QStringLiteral("gateway.json"))));
                if (settings) {
                    prepared.deviceName = settings->deviceName;
                    prepared.port = settings->port;
                    store().save(prepared);
                }
                co_return prepared;
            };
        })
    {
        settings::HostSettingsModel::Setup settingsSetup;
        settingsSetup.lifecycle = lifecycle.get();
        settingsSetup.status = status.get();
        settings = std::make_unique<settings::HostSettingsModel>(std::move(settingsSetup));
    }
    ~SettingsChain() { settings.reset(); }

    // Switches the Gateway on, as the overview's button does, and waits until it answers.
    bool start()
    {
        runTask(lifecycle->enable());
        return spinUntil([&] { return health(port).has_value(); }, StartLimit);
    }

    std::string logs() const
    {
        return (lifecycle->errorMessage() + QLatin1Char('\n') + QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log"))))
            .toStdString();
    }
};

} // namespace

TEST(SettingsSaveChain, ANewNameReachesTheGatewaysHealth)
{
    SettingsChain chain;
    ASSERT_TRUE(chain.start()) << chain.logs();
    EXPECT_EQ(health(chain.port)->value(QStringLiteral("deviceName")).toString(), QStringLiteral("测试主机"));

    chain.settings->setDeviceName(QStringLiteral("  工作室的 Linux 主机 "));
    ASSERT_TRUE(chain.settings->canSaveName());
    runTask(chain.settings->saveName());
    ASSERT_TRUE(chain.settings->nameNotice().has_value());
    EXPECT_EQ(chain.settings->nameNotice()->title, QStringLiteral("名称已更新")) << chain.settings->nameNotice()->message.toStdString();
    EXPECT_EQ(health(chain.port)->value(QStringLiteral("deviceName")).toString(), QStringLiteral("工作室的 Linux 主机"));
    EXPECT_EQ(chain.settings->deviceName(), QStringLiteral("工作室的 Linux 主机"));
}

TEST(SettingsSaveChain, APortChangeWhileATaskRunsAsksFirstThenTheGatewayComesUpOnTheNewPort)
{
    SettingsChain chain;
    ASSERT_TRUE(chain.start()) << chain.logs();

    // A session with a running turn, as Codex would report it.
    gateway::GatewayAdminClient::Options options;
    options.readCredential = [] { return QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/local-admin-token"))).trimmed(); };
    gateway::GatewayAdminClient client(gateway::GatewayAdminClient::loopbackUrl(chain.port), std::move(options));
    QTemporaryDir folder;
    const auto project = runTask(client.createProject(QStringLiteral("demo"), folder.path()));
    const QJsonObject created = QJsonDocument::fromJson(runTask(client.sendSessionCommand(
                                                            QStringLiteral("session.create"), {{QStringLiteral("projectId"), project.id},
                                                              {QStringLiteral("idempotencyKey"), QUuid::createUuid().toString(QUuid::WithoutBraces)}})))
                                    .object();
    const QString sessionId = created.value(QStringLiteral("result")).toObject().value(QStringLiteral("session")).toObject().value(QStringLiteral("id")).toString();
    ASSERT_FALSE(sessionId.isEmpty()) << QJsonDocument(created).toJson().toStdString();
    const QByteArray running = QJsonDocument(QJsonObject{{QStringLiteral("status"), QStringLiteral("running")},
                                                         {QStringLiteral("activeTurnId"), QStringLiteral("turn_1")}})
                                   .toJson(QJsonDocument::Compact);
    runTask(client.send(QStringLiteral("v1/local/dev/sessions/%1/state").arg(sessionId), "POST", running));

    // The question comes first; nothing has moved yet.
    const quint16 newPort = freePort();
    chain.settings->setPortText(QString::number(newPort));
    runTask(chain.settings->checkPort(false));
    ASSERT_TRUE(chain.settings->portConfirmationMessage().has_value());
    EXPECT_EQ(*chain.settings->portConfirmationMessage(), QStringLiteral("有任务正在执行。重启 Gateway 可能中断任务，并暂时断开 iPhone 连接。"));
    EXPECT_EQ(chain.settings->pendingPort(), int(newPort));
    EXPECT_TRUE(health(chain.port).has_value());
    EXPECT_FALSE(health(newPort).has_value());

    // "重启 Gateway": the Gateway restarts on the new port and the old one is free.
    chain.settings->confirmPortChange();
    EXPECT_FALSE(chain.settings->portConfirmationMessage().has_value());
    runTask(chain.settings->waitForTasks());
    ASSERT_TRUE(chain.settings->portNotice().has_value()) << chain.logs();
    EXPECT_EQ(chain.settings->portNotice()->title, QStringLiteral("端口已生效")) << chain.settings->portNotice()->message.toStdString() << chain.logs();
    EXPECT_EQ(chain.settings->baselinePort(), int(newPort));
    EXPECT_EQ(chain.lifecycle->port(), int(newPort));
    EXPECT_TRUE(health(newPort).has_value());
    EXPECT_FALSE(health(chain.port).has_value());
    EXPECT_FALSE(chain.settings->recoveryPort().has_value());
}
