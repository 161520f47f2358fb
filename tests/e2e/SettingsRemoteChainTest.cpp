// The remote card over the real chain: the login service's session back end starts the
// development bundle's launcher and the Gateway stand-in; the settings model enrolls with a
// relay stand-in over HTTPS, the Gateway restarts with the relay, and the card reads "已连接".
#include "BundleChain.h"
#include "CoroTest.h"
#include "TestRelay.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/RelayEnrollmentClient.h"
#include "platform/NetworkPathMonitor.h"
#include "settings/HostSettingsModel.h"
#include "settings/qml/SettingsPageModel.h"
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

// Covers the Gateway starting, and restarting after registration, through the login service.
constexpr std::chrono::seconds StartLimit{90};
// The relay's answer returns this 64-character credential. The test expects the same text,
// trimmed, in the `relay-credential` file.
const QString Credential = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// The enrollment code the test enters into the settings model.
const QString Code = QStringLiteral("ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789");

// A fixed 64-character value, given to the enrollment client as its fingerprint source.
QString testFingerprint() { return QString(64, QLatin1Char('f')); }

// The real enrollment client, trusting the relay stand-in's test authority.
QCoro::Task<lifecycle::RelayEnrollmentResult> enrollWithTestAuthority(QUrl baseURL, QString code, QString hostId, QString hostName)
{
    // The options trust the relay's test certificate authority, so the real client can reach the
    // relay over HTTPS.
    lifecycle::RelayEnrollmentClient::Options options;
    options.caCertificates = certificates().authority;
    options.fingerprint = &testFingerprint;
    const lifecycle::RelayEnrollmentClient client(std::move(options));
    // The arguments are moved into the real client's `enroll`, and its result is returned
    // unchanged.
    co_return co_await client.enroll(std::move(baseURL), std::move(code), std::move(hostId), std::move(hostName));
}

// The settings page's models over the development bundle, as the app holds them; the relay
// registration extends the configuration on disk.
struct RemoteChain : BundleChain {
    std::unique_ptr<settings::HostSettingsModel> settings;
    std::unique_ptr<settings::SettingsPageModel> page;
    std::unique_ptr<settings::SettingsRemoteCardModel> card;

    // The setup hook replaces `enrollRelay` with the test-authority version, so the settings
    // model's registration goes through it.
    RemoteChain()
        : BundleChain(QStringLiteral("remote-e2e.json"), [](auto &setup) { setup.enrollRelay = &enrollWithTestAuthority; })
    {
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
        // The card reads everything through the page, which reads the settings, lifecycle and
        // status models.
        card->setPage(page.get());
    }
    // Teardown runs in dependency order: card, then page, then waiting for the settings model's
    // pending tasks before destroying it.
    ~RemoteChain()
    {
        card.reset();
        page.reset();
        if (settings)
            runTask(settings->waitForTasks());
        settings.reset();
    }
};

} // namespace

TEST(SettingsRemoteChain, RegisteringARelayBringsTheGatewayBackOnline)
{
    TestRelay relay;
    // Every request to the relay is answered with 200 and a result carrying the route id and the
    // credential.
    relay.answer = [](const Exchange &) { return Answer{200, resultBody(QStringLiteral("route-e2e"), Credential), {}}; };
    RemoteChain chain;
    auto &card = *chain.card;

    runTask(chain.lifecycle->enable());
    // The test waits for enabling to finish before waiting for the status to be ready.
    ASSERT_TRUE(spinUntil([&] { return !chain.lifecycle->isWorking(); }, StartLimit));
    ASSERT_TRUE(runTask(chain.status->waitUntilReady(StartLimit, 300ms))) << chain.lifecycle->errorMessage().toStdString();
    EXPECT_EQ(card.statusText(), QStringLiteral("未配置"));
    EXPECT_FALSE(card.configured());

    // The URL is given with a trailing slash; after registration the model holds it without one.
    chain.settings->setRelayURL(relay.url() + QStringLiteral("/"));
    chain.settings->setEnrollmentCode(Code);
    ASSERT_TRUE(card.registerEnabled());
    runTask(chain.settings->registerRelay());

    // Exactly one exchange must reach the relay, and it must be the enroll target.
    ASSERT_EQ(relay.exchanges.size(), 1);
    EXPECT_EQ(relay.exchanges.first().target, "/v1/hosts/enroll");
    ASSERT_TRUE(card.configured()) << chain.lifecycle->errorMessage().toStdString();
    EXPECT_EQ(card.routeId(), QStringLiteral("route-e2e"));
    // After registration, the enrollment code is cleared.
    EXPECT_EQ(chain.settings->enrollmentCode(), QString());
    EXPECT_EQ(chain.settings->relayURL(), relay.url());
    EXPECT_EQ(readFile(supportFolder() + QStringLiteral("/relay-credential")).trimmed(), Credential.toUtf8());

    // The restarted Gateway reports the relay it found in gateway.json.
    ASSERT_TRUE(spinUntil([&] {
        // A refresh is asked for only while the card is not yet connected, so polling stops once
        // the restarted Gateway reports the relay.
        if (card.statusText() != QStringLiteral("已连接"))
            runTask(chain.status->refresh(3s));
        return card.statusText() == QStringLiteral("已连接");
    }, StartLimit)) << card.statusText().toStdString();
    EXPECT_EQ(card.statusColor(), pylora::ColorRole::SuccessText);
    EXPECT_FALSE(card.statusNotice().isValid());
    ASSERT_TRUE(chain.settings->relayNotice().has_value());
    EXPECT_NE(chain.settings->relayNotice()->kind, settings::SettingsNotice::Kind::failure) << chain.settings->relayNotice()->message.toStdString();
    // Once registration has succeeded, the register action is no longer shown.
    EXPECT_FALSE(card.registerShown()); // registered: re-registration waits behind its group
}
