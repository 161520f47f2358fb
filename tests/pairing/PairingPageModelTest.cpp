/*
 * Tests the pairing page model end to end against the shared fixture's fake server. It covers
 * detecting and choosing an endpoint on show, keeping address-menu rows stable, generating local
 * and relay codes and polling their status, and the held, oversized, expiry, hide and completion
 * paths. The fixture injects interfaces, a clock and a sleep hook through the page's Environment.
 * Tests therefore move time by assigning now and calling tick, and they read polling intervals
 * from the recorded sleeps instead of waiting. Each test calls show first, because detection and
 * the first projects request run in the appearance work that setActive(true) starts.
 */
#include "PageFixture.h"
#include "common/Preferences.h"
#include "pairing/qml/PairingPageModel.h"
#include "pairing/qml/PairingQRImage.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::pairing;
using namespace pylora::pairing::test;

namespace {

// A page on the fixture's model with a fixed interface list, a settable clock and polling
// sleeps that return at once (counted).
struct PageFixture : ModelFixture {
    // One public and one private interface, listed public first, so tests can see ranking move the
    // private one ahead.
    platform::InterfaceSnapshot interfaces{{{QStringLiteral("eth0"), QStringLiteral("203.0.113.5")}, {QStringLiteral("wlan0"), QStringLiteral("192.168.1.20")}}, {}};
    // A fixed start time; codes in these tests expire after it, and one test moves now exactly
    // onto an expiry.
    QDateTime now = QDateTime::fromString(QStringLiteral("2098-12-31T23:59:00Z"), Qt::ISODate);
    // Each interval the page asks to sleep, in order, so a test can assert a 1 s or 5 s cadence
    // without taking that long.
    QList<std::chrono::milliseconds> sleeps;
    // Handed to the page at construction; shared ownership lets both the fixture and the page hold
    // the same QR store.
    std::shared_ptr<PairingQRImages> images = std::make_shared<PairingQRImages>();
    std::unique_ptr<PairingPageModel> page;

    PageFixture()
    {
        PairingPageModel::Environment environment;
        environment.interfaces = [this] { return interfaces; };
        environment.now = [this] { return now; };
        // The requested span is recorded, but the real wait is a cancellable 20 ms. Polling loops
        // therefore turn quickly while still yielding to the event loop and honouring
        // cancellation.
        environment.sleep = [this](std::chrono::milliseconds span, Cancellation token) -> QCoro::Task<> {
            sleeps.append(span);
            return sleepFor(std::chrono::milliseconds(20), std::move(token));
        };
        // The model and port are set before any show; port 8787 is what every expected URL in
        // these tests carries.
        page = std::make_unique<PairingPageModel>(environment, images);
        page->setModel(model.get());
        page->setPort(8787);
    }

    // The page's work ends in later turns of the event loop; let them run.
    ~PageFixture()
    {
        // Resetting the page first lets its teardown cancel its work. The spin then lets the later
        // event-loop turns this causes run before the base fixture's members are destroyed.
        page.reset();
        pylora::test::spinFor(50ms);
    }

    void show()
    {
        page->setActive(true);
        // The wait needs runs() above zero as well, because running() is also false before the
        // work has started, which would end the wait too early.
        spinUntil([this] { return !page->appearanceWork()->running() && page->appearanceWork()->runs() > 0; });
    }
};

} // namespace

TEST(PairingPageModel, ShowingDetectsAndPicksTheBestAddressPublicOnesAfterPrivateOnes)
{
    // The page's caution text: it is expected empty for the picked private endpoint and present on
    // the public row.
    const QString caution = QStringLiteral("这是公网地址，ws:// 会以明文传送配对凭据；请确认所在网络可信，经公网连接时建议使用 wss://。");
    QTemporaryDir folder;
    // Preferences backed by a temporary file let the test check that the picked endpoint is saved
    // under pairingEndpoint.
    Preferences preferences(folder.filePath(QStringLiteral("defaults.json")));
    PageFixture f;
    f.page->setPreferences(&preferences);
    f.show();
    EXPECT_EQ(f.page->endpoint(), QStringLiteral("ws://192.168.1.20:8787/v1/session"));
    EXPECT_EQ(preferences.value(QStringLiteral("pairingEndpoint"))->toString(), f.page->endpoint());
    EXPECT_EQ(f.page->endpointCaution(), QString());
    // Both addresses stay listed; ranking only decides which one is picked and which comes first.
    EXPECT_EQ(f.page->detectedEndpoints().size(), 2) << "the public address is listed too";
    const QList<EndpointRow> rows = f.page->detectedEndpointRows()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].caution, QString());
    EXPECT_EQ(rows[1].menuTitle, QStringLiteral("203.0.113.5（eth0）"));
    EXPECT_EQ(rows[1].caution, caution);
    EXPECT_FALSE(f.page->isEditingAddress());
    // Showing requests the project list exactly once.
    EXPECT_EQ(f.count("GET", "v1/local/projects"), 1);

    // Only a public address: picked, acceptable, with the caution.
    PageFixture lone;
    // Interfaces are replaced before show, because detection reads them when the page is shown.
    lone.interfaces = {{{QStringLiteral("eth0"), QStringLiteral("203.0.113.5")}}, {}};
    lone.show();
    EXPECT_EQ(lone.page->endpoint(), QStringLiteral("ws://203.0.113.5:8787/v1/session"));
    EXPECT_EQ(lone.page->endpointError(), QString());
    EXPECT_EQ(lone.page->endpointCaution(), caution);
    EXPECT_FALSE(lone.page->isEditingAddress());
    // With full access, a lone public endpoint still enables local generation, since the caution
    // does not block it.
    lone.page->setFullAccess(true);
    EXPECT_TRUE(lone.page->generateLocalEnabled());

    // Nothing usable: nothing picked, and the custom field opens.
    PageFixture none;
    // A link-local address is not usable, so nothing is picked and the custom address field opens
    // for typing.
    none.interfaces = {{{QStringLiteral("eth0"), QStringLiteral("169.254.3.4")}}, {}};
    none.show();
    EXPECT_EQ(none.page->endpoint(), QString());
    EXPECT_TRUE(none.page->isEditingAddress());
}

// The address menu's entries are keyed rows: detecting again changes only what changed, so an
// open menu keeps the entries under the pointer.
TEST(PairingPageModel, DetectingAgainUpdatesTheAddressMenuInPlace)
{
    PageFixture f;
    f.show();
    EndpointRowsModel *rows = f.page->detectedEndpointRows();
    // The tester checks every signal the rows model emits against Qt's item-model rules and aborts
    // on the first breach.
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->rows().first().menuTitle, QStringLiteral("192.168.1.20（wlan0）"));

    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
    // Refreshing with identical interfaces must emit no structural signal, not even a reset.
    f.page->refreshDetectedEndpoints(true);
    EXPECT_EQ(inserted.count() + removed.count() + resets.count(), 0) << "the same addresses change nothing";

    // One added address must arrive as a single row insertion, with no reset, so existing rows
    // keep their places.
    f.interfaces.addresses.append({QStringLiteral("eth1"), QStringLiteral("10.0.0.7")});
    f.page->refreshDetectedEndpoints(true);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(rows->count(), 3);
}

TEST(PairingPageModel, ALocalCodeIsShownAfterTheFirstCheckAndVanishesAtExpiry)
{
    PageFixture f;
    // The code expires after the fixture clock and the status stays pending, so the image stays up
    // until the test moves the clock.
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1"), QStringLiteral("2099-01-01T00:00:00Z")));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    f.show();
    // The default scope is projects with none chosen, so generation starts disabled.
    EXPECT_FALSE(f.page->generateLocalEnabled()) << "a projects grant without projects";
    f.page->setFullAccess(true);
    ASSERT_TRUE(f.page->generateLocalEnabled());
    f.page->generateLocal();
    // The image appears only after the first status check, so the test waits on the image source
    // rather than on the POST.
    ASSERT_TRUE(spinUntil([&] { return !f.page->qrImageSource().isEmpty(); }));
    EXPECT_EQ(f.page->state(), PairingPageModel::State::InProgress);
    EXPECT_FALSE(f.page->methodPickerEnabled());
    // The POST body carries the picked private endpoint and the full-access grant scope.
    const auto post = f.server.requestsTo(QStringLiteral("v1/local/pairings")).first();
    const QJsonObject sent = QJsonDocument::fromJson(post.body).object();
    EXPECT_EQ(sent.value("endpoint").toString(), QStringLiteral("ws://192.168.1.20:8787/v1/session"));
    EXPECT_EQ(sent.value("grant").toObject().value("scope").toString(), QStringLiteral("fullAccess"));
    EXPECT_EQ(f.page->qrTitle(), QStringLiteral("使用 iPhone 扫描"));
    EXPECT_EQ(f.page->connectionSummary(), QStringLiteral("192.168.1.20 · wlan0"));
    EXPECT_EQ(f.page->scopeLine(), QStringLiteral("本次范围：全部授权"));
    // The secret never reaches what QML can see of the image.
    EXPECT_FALSE(f.page->qrImageSource().contains(QStringLiteral("s3cr3t")));
    // The image source holds only an opaque key, so the pairing id is absent from it as well as
    // the secret.
    EXPECT_FALSE(f.page->qrImageSource().contains(QStringLiteral("p1")));

    // Three status requests prove that polling repeats; the first recorded sleep shows the 1 s
    // interval used while pending.
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/pairings/p1") >= 3; }));
    EXPECT_EQ(f.sleeps.first(), 1000ms);

    // Setting the clock exactly to the expiry and ticking hides the image and shows the preparing
    // placeholder.
    f.now = QDateTime::fromString(QStringLiteral("2099-01-01T00:00:00Z"), Qt::ISODate);
    f.page->tick();
    EXPECT_TRUE(f.page->qrImageSource().isEmpty()) << "an expiry equal to the tick is past";
    EXPECT_EQ(f.page->qrPlaceholder(), QStringLiteral("正在准备新二维码…"));
}

// While the send gate refuses (a maintenance hold) the page says so and checks every 5 s, not
// every second; once the gate opens, the code comes.
TEST(PairingPageModel, ARefusingSendGateIsShownAndSlowsThePolling)
{
    PageFixture f;
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1")));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    f.show();
    f.page->setFullAccess(true);
    // With canManage off before generating, the page stays in progress but shows the held-state
    // error and the waiting placeholder.
    f.canManage = false;
    f.page->generateLocal();
    ASSERT_TRUE(spinUntil([&] { return f.page->errorVisible(); }));
    EXPECT_EQ(f.page->state(), PairingPageModel::State::InProgress);
    EXPECT_EQ(f.page->errorTitle(), QStringLiteral("暂时无法更新配对"));
    EXPECT_EQ(f.page->errorMessage(), QStringLiteral("已取消。"));
    EXPECT_EQ(f.page->qrPlaceholder(), QStringLiteral("等待恢复连接…"));
    const qsizetype seen = f.sleeps.size();
    // Every sleep after the error must be 5 s, and no pairing request is sent while held.
    ASSERT_TRUE(spinUntil([&] { return f.sleeps.size() >= seen + 2; }));
    for (const auto span : f.sleeps.mid(seen))
        EXPECT_EQ(span, 5000ms);
    EXPECT_TRUE(f.server.requestsTo(QStringLiteral("v1/local/pairings")).isEmpty());

    // Once canManage is back on, the next check goes through, the code appears and the error
    // clears.
    f.canManage = true;
    ASSERT_TRUE(spinUntil([&] { return !f.page->qrImageSource().isEmpty(); }));
    EXPECT_FALSE(f.page->errorVisible());
}

TEST(PairingPageModel, APayloadTooLongForAQRCodeShowsAnErrorInsteadOfPreparing)
{
    PageFixture f;
    // A 3000-character field in the code body makes the payload too long for a QR symbol, so the
    // page reports qrFailed instead of staying in the preparing state.
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1"), QStringLiteral("2099-01-01T00:00:00Z"), QString(3000, QLatin1Char('x'))));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    f.show();
    f.page->setFullAccess(true);
    f.page->generateLocal();
    ASSERT_TRUE(spinUntil([&] { return f.page->qrFailed(); }));
    EXPECT_TRUE(f.page->qrImageSource().isEmpty());
    EXPECT_EQ(f.page->qrPlaceholder(), QStringLiteral("配对内容过长，无法生成二维码。"));
    EXPECT_NE(f.page->qrTitle(), QStringLiteral("正在准备二维码"));
    EXPECT_FALSE(f.page->qrScanGuidance()) << "no scan steps or screenshot warning beside a code that cannot be drawn";
}

TEST(PairingPageModel, HidingCancelsTheFlowAndShowingAgainWaitsForACheck)
{
    PageFixture f;
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1")));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    f.show();
    f.page->setFullAccess(true);
    f.page->generateLocal();
    ASSERT_TRUE(spinUntil([&] { return !f.page->qrImageSource().isEmpty(); }));

    // Hiding drops the image at once but leaves the code in the model.
    f.page->setActive(false);
    EXPECT_TRUE(f.page->qrImageSource().isEmpty());
    EXPECT_TRUE(f.model->hasPairingCode()) << "the code stays in the model";
    spinUntil([&] { return !f.page->pollingWork()->running(); });
    // Waiting for the polling work to stop, then 300 ms, lets an in-flight request land before
    // counting. The following 1.5 s is longer than one 1 s interval, so any polling while hidden
    // would show in the count.
    pylora::test::spinFor(300ms); // a request sent before the hiding may still be on its way
    const auto polled = f.count("GET", "v1/local/pairings/p1");
    pylora::test::spinFor(1500ms);
    EXPECT_EQ(f.count("GET", "v1/local/pairings/p1"), polled) << "no polling while hidden";

    // Showing again does not restore the image at once; it returns only after a fresh status
    // check, which the higher request count confirms.
    f.page->setActive(true);
    EXPECT_TRUE(f.page->qrImageSource().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !f.page->qrImageSource().isEmpty(); }));
    EXPECT_GT(f.count("GET", "v1/local/pairings/p1"), polled);
}

TEST(PairingPageModel, RelayGeneratesOnlyWhileOnlineAndCarriesTheRoute)
{
    PageFixture f;
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1")));
    f.server.on("GET", "v1/local/pairings/p1", 200, statusBody(QStringLiteral("p1"), QStringLiteral("pending")));
    f.show();
    f.page->setRemote(true);
    f.page->setFullAccess(true);
    // Remote generation needs relay settings as well as an online relay state.
    EXPECT_FALSE(f.page->generateRemoteEnabled()) << "no relay";
    f.page->setRelaySettings(QVariantMap{{QStringLiteral("baseUrl"), QStringLiteral("https://relay.example")},
                                         {QStringLiteral("routeId"), QStringLiteral("route-7")}});
    // A missing state, "connecting" and the capitalised "Online" all keep it disabled; only the
    // exact lowercase "online" enables it.
    for (const QVariant &state : {QVariant(), QVariant(QStringLiteral("connecting")), QVariant(QStringLiteral("Online"))}) {
        f.page->setRelayState(state);
        EXPECT_FALSE(f.page->generateRemoteEnabled()) << state.toString().toStdString();
    }
    f.page->setRelayState(QStringLiteral("online"));
    ASSERT_TRUE(f.page->generateRemoteEnabled());
    f.page->generateRemote();
    ASSERT_TRUE(spinUntil([&] { return !f.page->qrImageSource().isEmpty(); }));
    // The POST names the relay transport and copies the base URL and route id from the settings;
    // the summary shows the relay base URL.
    const QJsonObject sent = QJsonDocument::fromJson(f.server.requestsTo(QStringLiteral("v1/local/pairings")).first().body).object();
    EXPECT_EQ(sent.value("transport").toString(), QStringLiteral("relay"));
    EXPECT_EQ(sent.value("relayBaseURL").toString(), QStringLiteral("https://relay.example"));
    EXPECT_EQ(sent.value("routeId").toString(), QStringLiteral("route-7"));
    EXPECT_EQ(f.page->connectionSummary(), QStringLiteral("https://relay.example"));
}

TEST(PairingPageModel, CompletionShowsTheDeviceThenPairAgainReturnsToSetup)
{
    PageFixture f;
    f.server.on("POST", "v1/local/pairings", 200, codeBody(QStringLiteral("p1")));
    // The status reports used, with a device and a projects grant of one id, so the first status
    // check completes the flow.
    f.server.on("GET", "v1/local/pairings/p1", 200,
                statusBody(QStringLiteral("p1"), QStringLiteral("used"),
                           {{"deviceId", "dev_9"}, {"deviceGrant", QJsonObject{{"version", 2}, {"scope", "projects"}, {"projectIds", QJsonArray{"a"}}, {"revision", 0}}}}));
    // The project list supplies a name for that id so the success details can show it.
    f.server.on("GET", "v1/local/projects", 200,
                jsonBytes({{"projects", QJsonArray{QJsonObject{{"id", "a"}, {"name", "网站"}, {"path", "/w/a"}, {"available", true}, {"sessionCount", 0}}}}}));
    f.show();
    // Choosing a project is enough to enable generation under the default projects scope.
    f.page->setProjectChosen(QStringLiteral("a"), true);
    f.page->generateLocal();
    ASSERT_TRUE(spinUntil([&] { return f.page->state() == PairingPageModel::State::Completed; }));
    // Success details are checked only after a second projects request, so the project name is
    // available when the details are built.
    ASSERT_TRUE(spinUntil([&] { return !f.page->successDetails().isEmpty() && f.count("GET", "v1/local/projects") >= 2; }));
    EXPECT_EQ(f.page->successDetails(), (QStringList{QStringLiteral("设备：dev_9"), QStringLiteral("实际生效范围：指定 1 个项目"), QStringLiteral("网站")}));
    EXPECT_FALSE(f.page->nextStepVisible());

    // Pairing again returns to setup, while the chosen project set survives.
    f.page->pairAgain();
    ASSERT_TRUE(spinUntil([&] { return f.page->state() == PairingPageModel::State::Setup; }));
    EXPECT_EQ(f.page->grantProjectIds(), QSet<QString>{QStringLiteral("a")}) << "the grant choice stays while the page is shown";
}
