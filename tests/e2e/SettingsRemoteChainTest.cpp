// The remote card over the real chain: the login service's session back end starts the
// development bundle's launcher and the Gateway stand-in; the settings model enrolls with a
// relay stand-in over HTTPS, the Gateway restarts with the relay, and the card reads "已连接".
#include "CoroTest.h"
#include "TestRelay.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/RelayEnrollmentClient.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostSettingsModel.h"
#include "settings/SettingsPageModel.h"
#include "settings/qml/SettingsConnectionCard.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds StartLimit{90};
const QString Credential = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString Code = QStringLiteral("ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789");

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString supportFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora"); }

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString testFingerprint() { return QString(64, QLatin1Char('f')); }

// The real enrollment client, trusting the relay stand-in's test authority.
QCoro::Task<lifecycle::RelayEnrollmentResult> enrollWithTestAuthority(QUrl baseURL, QString code, QString hostId, QString hostName)
{
    lifecycle::RelayEnrollmentClient::Options options;
    options.caCertificates = certificates().authority;
    options.fingerprint = &testFingerprint;
    const lifecycle::RelayEnrollmentClient client(std::move(options));
    co_return co_await client.enroll(std::move(baseURL), std::move(code), std::move(hostId), std::move(hostName));
}

// The models as the app holds them, over the development bundle in ~/Applications.
struct RemoteChain {
    QString bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    quint16 port = freePort();
    Preferences preferences{qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/remote-e2e.json")};
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> status;
    std::unique_ptr<settings::HostSettingsModel> settings;
    std::unique_ptr<settings::SettingsPageModel> page;
    std::unique_ptr<settings::SettingsRemoteCardModel> card;

    RemoteChain()
    {
        QDir().mkpath(QFileInfo(bundle).path());
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(PYLORA_DEV_BUNDLE), bundle}), 0);
        QDir().mkpath(supportFolder());
        QFile::setPermissions(supportFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile configuration(supportFolder() + QStringLiteral("/gateway.json"));
        EXPECT_TRUE(configuration.open(QIODevice::WriteOnly));
        configuration.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1},
                                                      {QStringLiteral("hostId"), QStringLiteral("host_e2e")},
                                                      {QStringLiteral("codexExecutable"), QStringLiteral("/usr/bin/true")},
                                                      {QStringLiteral("codexVersion"), QStringLiteral("codex-cli 0.0.0")},
                                                      {QStringLiteral("deviceName"), QStringLiteral("测试主机")},
                                                      {QStringLiteral("port"), port}})
                                .toJson());
        configuration.close();

        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
        lifecycle::ManagedGatewayConfigurationStore store(supportFolder(), false);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, bundle, lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        // The machine has no Codex CLI: the prepared configuration is the one on disk, which
        // the relay registration extends.
        setup.prepare = [store](std::optional<lifecycle::GatewayNetworkSettings>, Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        setup.enrollRelay = &enrollWithTestAuthority;
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        status = std::make_unique<gateway::GatewayStatusModel>(port);

        settings::HostSettingsModel::Setup settingsSetup;
        settingsSetup.lifecycle = lifecycle.get();
        settingsSetup.status = status.get();
        settings = std::make_unique<settings::HostSettingsModel>(std::move(settingsSetup));
        settings::SettingsPageModel::Setup pageSetup;
        pageSetup.settings = settings.get();
        pageSetup.lifecycle = lifecycle.get();
        pageSetup.status = status.get();
        page = std::make_unique<settings::SettingsPageModel>(std::move(pageSetup));
        card = std::make_unique<settings::SettingsRemoteCardModel>();
        card->setPage(page.get());
    }
    ~RemoteChain()
    {
        card.reset();
        page.reset();
        if (settings)
            runTask(settings->waitForTasks());
        settings.reset();
        spinFor(std::chrono::milliseconds(50));
        if (lifecycle)
            runTask(lifecycle->suspendManagement());
        lifecycle.reset();
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }
};

} // namespace

TEST(SettingsRemoteChain, RegisteringARelayBringsTheGatewayBackOnline)
{
    TestRelay relay;
    relay.answer = [](const Exchange &) { return Answer{200, resultBody(QStringLiteral("route-e2e"), Credential), {}}; };
    RemoteChain chain;
    auto &card = *chain.card;

    runTask(chain.lifecycle->enable());
    ASSERT_TRUE(spinUntil([&] { return !chain.lifecycle->isWorking(); }, StartLimit));
    ASSERT_TRUE(runTask(chain.status->waitUntilReady(StartLimit, 300ms))) << chain.lifecycle->errorMessage().toStdString();
    EXPECT_EQ(card.statusText(), QStringLiteral("未配置"));
    EXPECT_FALSE(card.configured());

    chain.settings->setRelayURL(relay.url() + QStringLiteral("/"));
    chain.settings->setEnrollmentCode(Code);
    ASSERT_TRUE(card.registerEnabled());
    runTask(chain.settings->registerRelay());

    ASSERT_EQ(relay.exchanges.size(), 1);
    EXPECT_EQ(relay.exchanges.first().target, "/v1/hosts/enroll");
    ASSERT_TRUE(card.configured()) << chain.lifecycle->errorMessage().toStdString();
    EXPECT_EQ(card.routeId(), QStringLiteral("route-e2e"));
    EXPECT_EQ(chain.settings->enrollmentCode(), QString());
    EXPECT_EQ(chain.settings->relayURL(), relay.url());
    EXPECT_EQ(readFile(supportFolder() + QStringLiteral("/relay-credential")).trimmed(), Credential.toUtf8());

    // The restarted Gateway reports the relay it found in gateway.json.
    ASSERT_TRUE(spinUntil([&] {
        if (card.statusText() != QStringLiteral("已连接"))
            runTask(chain.status->refresh(3s));
        return card.statusText() == QStringLiteral("已连接");
    }, StartLimit)) << card.statusText().toStdString();
    EXPECT_EQ(card.statusColor(), HostPalette::Member::SuccessText);
    EXPECT_FALSE(card.statusNotice().isValid());
    ASSERT_TRUE(chain.settings->relayNotice().has_value());
    EXPECT_NE(chain.settings->relayNotice()->kind, settings::SettingsNotice::Kind::failure) << chain.settings->relayNotice()->message.toStdString();
    EXPECT_FALSE(card.registerShown()); // registered: re-registration waits behind its group
}
