// The Codex network API for real: the settings model applies it through the lifecycle model,
// the login service restarts the Gateway stand-in, which listens on the saved address; a
// WebSocket client with the copied key reaches one of the addresses the card lists.
#include "BundleChain.h"
#include "CoroTest.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsAPICards.h"
#include "settings/qml/SettingsViewRules.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QNetworkProxy>
#include <QProcess>
#include <QTcpServer>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;

namespace {

constexpr std::chrono::seconds StartLimit{90};

// The settings model over the development bundle, as the app holds it.
struct APIChain : BundleChain {
    std::unique_ptr<settings::HostSettingsModel> settings;

    APIChain()
        : BundleChain(QStringLiteral("settings-api-e2e.json"))
    {
        settings::HostSettingsModel::Setup settingsSetup;
        settingsSetup.lifecycle = lifecycle.get();
        settingsSetup.status = status.get();
        settings = std::make_unique<settings::HostSettingsModel>(std::move(settingsSetup));
    }
    ~APIChain()
    {
        if (settings)
            runTask(settings->waitForTasks());
        settings.reset();
    }
};

// Opens a WebSocket with the key in the handshake; true once the server accepted it.
bool webSocketConnects(const QString &address, const QString &key)
{
    QWebSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    bool connected = false;
    bool failed = false;
    QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), [&] { failed = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, [&] { failed = true; });
    QNetworkRequest request{QUrl(address)};
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    socket.open(request);
    spinUntil([&] { return connected || failed; }, std::chrono::seconds(15));
    socket.abort();
    return connected;
}

} // namespace

TEST(SettingsAPIChain, AppliedCodexAPIAcceptsAWebSocketWithTheCopiedKey)
{
    APIChain chain;
    auto &settings = *chain.settings;
    runTask(chain.lifecycle->enable());
    ASSERT_TRUE(chain.lifecycle->gatewayReachable()) << chain.lifecycle->errorMessage().toStdString();

    // Switched on for every interface, on a free port: asked first, as the Gateway runs.
    const quint16 apiPort = freePort();
    settings.setCodexAPIEnabled(true);
    settings.setCodexAPIHost(QStringLiteral("0.0.0.0"));
    settings.setCodexAPIPort(QString::number(apiPort));
    runTask(settings.requestCodexAPIApply(false));
    ASSERT_TRUE(settings.codexAPIConfirmation().has_value());
    runTask(settings.confirmCodexAPIChange());
    ASSERT_TRUE(settings.codexAPINotice().has_value());
    EXPECT_NE(settings.codexAPINotice()->kind, settings::SettingsNotice::Kind::failure) << settings.codexAPINotice()->message.toStdString();
    EXPECT_EQ(settings.codexAPIBaseline(), (lifecycle::CodexAPISettings{true, QStringLiteral("0.0.0.0"), apiPort}));
    ASSERT_TRUE(spinUntil([&] {
        runTask(settings.refreshCodexAPIStatus());
        return settings.codexAPIStatusText() == QStringLiteral("运行中");
    }, StartLimit)) << settings.codexAPIStatusText().toStdString();

    // "复制密钥": the clipboard holds the key, marked as a secret.
    ASSERT_TRUE(settings::SettingsViewRules::copyCodexAPIKey(&settings));
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    const QString key = copied->text();
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));

    settings::SettingsAPICards cards(&settings, chain.lifecycle.get());
    cards.setActive(true);
    const QStringList addresses = cards.codexAddresses();
    if (addresses.isEmpty())
        GTEST_SKIP() << "this machine has no usable IPv4 interface to list";
    for (const QString &address : addresses)
        EXPECT_TRUE(address.startsWith(QStringLiteral("ws://")) && address.endsWith(QLatin1Char(':') + QString::number(apiPort))) << address.toStdString();
    EXPECT_TRUE(webSocketConnects(addresses.first(), key)) << addresses.first().toStdString();
    // Another key is turned away.
    EXPECT_FALSE(webSocketConnects(addresses.first(), QString(64, QLatin1Char('0'))));
}
