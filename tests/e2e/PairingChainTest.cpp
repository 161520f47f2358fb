// Pairing against the development Gateway stand-in for real: the app's management model and
// page views over the stand-in's admin API, with the stand-in's development routes playing the
// iPhone.
#include "BundleChain.h"

#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayManagementModel.h"
#include "pairing/qml/DevicesPageModel.h"
#include "pairing/qml/PairingPageModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;
using pairing::PairingPageModel;

namespace {

constexpr std::chrono::seconds Limit{30};

// The stand-in of the development bundle, run by its node in the test's support folder.
struct StandIn {
    // Members are initialised in declaration order, so `port` is chosen before `process` is built,
    // and the constructor's configuration write sees it.
    quint16 port = freePort();
    GatewayStandIn process;
    // Stays empty until the constructor's wait reads it from the process. Each `call` sends it as
    // the bearer credential, so a call made before it is set carries no usable token.
    QByteArray token;

    // The comma expression in the second argument first prepares the support folder and writes the
    // Gateway configuration there with `port` and any extra keys, then passes `supportFolder()` to
    // the process. `switches` are passed to the process unchanged, for example the
    // pairing-lifetime and relay-state settings in the later tests.
    explicit StandIn(const QJsonObject &configuration = {}, const QMap<QString, QString> &switches = {})
        : process(bundleStandIn(), (writeGatewayConfiguration(prepareSupportFolder(), port, configuration), supportFolder()), switches)
    {
        // The result of this wait is not checked here. Callers check it by asserting `token.size()
        // == 64` or by their own later waits.
        spinUntil([&] {
            token = process.token();
            // The size test short-circuits, so the admin API is only asked once a 64-character
            // token exists. The wait ends only when an authorised device listing comes back with a
            // `devices` key.
            return token.size() == 64 && call("GET", QStringLiteral("v1/local/devices")).contains(QStringLiteral("devices"));
        }, Limit);
    }

    // A request of the admin API or of its development routes.
    QJsonObject call(const char *method, const QString &path, const QJsonObject &body = {})
    {
        // A new manager is made for each request and destroyed at return. That is why the reply
        // must be driven to completion below before the function returns.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path)));
        request.setRawHeader("Authorization", "Bearer " + token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // An empty body object sends zero bytes, so GETs and bodiless requests carry no payload.
        // Any other body is sent as indented JSON.
        const QByteArray data = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson();
        // `reply` is declared after `manager`, so it is deleted first, while its manager still
        // exists.
        std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, data));
        // If the limit passes first, the result of the wait is ignored and whatever has arrived is
        // read.
        spinUntil([&] { return reply->isFinished(); }, Limit);
        // A body that is empty or not JSON gives an empty object. Callers then see missing keys as
        // empty strings or arrays, not as an error.
        return QJsonDocument::fromJson(reply->readAll()).object();
    }
};

// The second argument is a callable that always returns true.
std::unique_ptr<management::GatewayManagementModel> modelOn(quint16 port)
{
    return std::make_unique<management::GatewayManagementModel>(port, [] { return true; });
}

std::unique_ptr<PairingPageModel> pageOn(management::GatewayManagementModel *model, quint16 port)
{
    auto page = std::make_unique<PairingPageModel>();
    PairingPageModel::Environment environment;
    environment.interfaces = [] { return platform::InterfaceSnapshot{{{QStringLiteral("eth0"), QStringLiteral("192.168.1.20")}}, {}}; };
    page->setEnvironment(environment);
    page->setModel(model);
    page->setPort(port);
    // The page is activated only after its environment, model and port are in place.
    page->setActive(true);
    return page;
}

} // namespace

TEST(PairingChain, ALocalCodeIsUsedAndTheDeviceIsListedEditedAndRevoked)
{
    StandIn gateway;
    ASSERT_EQ(gateway.token.size(), 64);
    // The folder is made under the home directory, and `mkpath` also succeeds if it already
    // exists.
    const QString folder = QDir::homePath() + QStringLiteral("/site");
    QDir().mkpath(folder);
    // The project is created directly through the admin API. Any missing key along the value chain
    // yields an empty id, which the next assertion rejects.
    const QString projectId = gateway.call("POST", QStringLiteral("v1/local/projects"), {{"name", "网站"}, {"path", folder}})
                                  .value("project").toObject().value("id").toString();
    ASSERT_FALSE(projectId.isEmpty());

    auto model = modelOn(gateway.port);
    auto page = pageOn(model.get(), gateway.port);
    ASSERT_TRUE(spinUntil([&] { return model->hasLoadedProjects() && page->endpoint() == QStringLiteral("ws://192.168.1.20:%1/v1/session").arg(gateway.port); }, Limit));
    // Only this one project is chosen, so the grant sent with the code must list exactly it.
    page->setProjectChosen(projectId, true);
    page->generateLocal();
    // Generation is asynchronous; a non-empty QR image source is the sign that the code exists.
    ASSERT_TRUE(spinUntil([&] { return !page->qrImageSource().isEmpty(); }, Limit));
    // This development route returns the most recent pairing request and grant as the Gateway
    // received them, so the page's endpoint and chosen project can be checked on the Gateway side.
    const QJsonObject latest = gateway.call("GET", QStringLiteral("v1/local/dev/pairings/latest"));
    EXPECT_EQ(latest.value("request").toObject().value("endpoint").toString(), page->endpoint());
    EXPECT_EQ(latest.value("grant").toObject().value("projectIds").toArray(), QJsonArray{projectId});

    // The iPhone scans the code.
    const QJsonObject used = gateway.call("POST", QStringLiteral("v1/local/dev/pairings/%1/use").arg(model->pairingCode()->pairingId),
                                          {{"name", "Lin 的 iPhone"}});
    // The device id comes only from the use reply; the later checks and routes all key on it.
    const QString deviceId = used.value("deviceId").toString();
    // Nothing calls the page here: it has to notice on its own that the code was used.
    ASSERT_TRUE(spinUntil([&] { return page->state() == PairingPageModel::State::Completed; }, Limit));
    // The details fill in after the state change, so this waits separately for all three lines:
    // device, effective scope and project name.
    ASSERT_TRUE(spinUntil([&] { return page->successDetails().size() == 3; }, Limit));
    EXPECT_EQ(page->successDetails(),
              (QStringList{QStringLiteral("设备：") + deviceId, QStringLiteral("实际生效范围：指定 1 个项目"), QStringLiteral("网站")}));

    // The devices page lists it; the Gateway reports it connected.
    gateway::GatewayStatusModel status(gateway.port);
    // Polling feeds the devices page's connection indicator through `setStatusModel`.
    status.startPolling();
    pairing::DevicesPageModel devices;
    devices.setModel(model.get());
    devices.setStatusModel(&status);
    devices.setActive(true);
    // The test waits for both the single row and the loaded snapshot, since the row alone does not
    // mean the connection state is known.
    ASSERT_TRUE(spinUntil([&] { return devices.rows()->rowCount() == 1 && devices.snapshotLoaded(); }, Limit));
    EXPECT_EQ(devices.rows()->rows().first().name, QStringLiteral("Lin 的 iPhone"));
    EXPECT_EQ(devices.rows()->rows().first().identityLine, QStringLiteral("iPhone · 局域网 Token 身份 · 尚未建立首次连接"));
    // This development route marks the device connected and active with a last-seen time.
    // `refresh` then asks the page to read it again.
    gateway.call("PATCH", QStringLiteral("v1/local/dev/devices/%1").arg(deviceId), {{"connected", true}, {"active", true}, {"lastSeenAt", "2026-03-04T09:30:00Z"}});
    devices.refresh();
    // The lambda gives `nullopt` while the row shows no dot, so the comparison below fails until a
    // dot with the expected fill appears.
    const auto dot = [&] {
        const pairing::DeviceListRow row = devices.rows()->rows().first();
        return row.hasDot ? std::optional(ColorRole(row.dotFill)) : std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return dot() == ColorRole::SuccessIndicator; }, Limit));
    EXPECT_EQ(devices.rows()->rows().first().dotName, QStringLiteral("已连接 · 活跃"));
    EXPECT_TRUE(devices.rows()->rows().first().identityLine.contains(QStringLiteral("最后连接：")));

    // A grant edit with the Gateway's recovery counts.
    gateway.call("PUT", QStringLiteral("v1/local/dev/devices/%1/recovery").arg(deviceId), {{"checked", 3}, {"ready", 2}, {"blocked", 1}});
    // The editor is opened from the devices page's own row for this device.
    pairing::DeviceGrantEditorModel editor;
    editor.setModel(model.get());
    editor.openDevice(&devices, deviceId);
    bool saved = false;
    // The `saved` signal is the only completion sign the test waits on.
    QObject::connect(&editor, &pairing::DeviceGrantEditorModel::saved, [&] { saved = true; });
    editor.setFullAccess(true);
    // Save becomes possible asynchronously after the change, so the test waits before calling
    // `save`.
    ASSERT_TRUE(spinUntil([&] { return editor.saveEnabled(); }, Limit));
    editor.save();
    ASSERT_TRUE(spinUntil([&] { return saved; }, Limit));
    // The row is read again after saving. The recovery summary must show the 3, 2 and 1 counts set
    // through the PUT route above.
    const pairing::DeviceListRow row = devices.rows()->rows().first();
    EXPECT_EQ(row.grantSummary, QStringLiteral("全部授权"));
    EXPECT_EQ(row.recoverySummary, QStringLiteral("已核验 3 个会话，2 个已恢复，1 个仍需处理。请在相关会话中查看原因并重试。"));

    // A revoke.
    devices.openRevoke(deviceId);
    // Revocation completes only when the row is gone and `isRevoking` is false. The Gateway's own
    // device list is then checked to be empty.
    devices.revoke();
    ASSERT_TRUE(spinUntil([&] { return devices.rows()->rowCount() == 0 && !devices.isRevoking(); }, Limit));
    EXPECT_TRUE(gateway.call("GET", QStringLiteral("v1/local/devices")).value("devices").toArray().isEmpty());
    // Polling is stopped before `status` goes out of scope at the end of the test.
    status.stopPolling();
}

TEST(PairingChain, AnExpiredCodeIsReplacedByANewOne)
{
    // The pairing lifetime is set to 3 seconds, so the first code expires well within `Limit`.
    StandIn gateway({}, {{QStringLiteral("PYLORA_DEV_PAIRING_LIFETIME_SECONDS"), QStringLiteral("3")}});
    auto model = modelOn(gateway.port);
    auto page = pageOn(model.get(), gateway.port);
    // Full access is granted instead of choosing projects; generating is then awaited through
    // `generateLocalEnabled`.
    page->setFullAccess(true);
    ASSERT_TRUE(spinUntil([&] { return page->generateLocalEnabled(); }, Limit));
    page->generateLocal();
    ASSERT_TRUE(spinUntil([&] { return !page->qrImageSource().isEmpty(); }, Limit));
    const QString first = model->pairingCode()->pairingId;
    const QString firstImage = page->qrImageSource();
    // `generateLocal` is not called a second time: a new pairing id has to appear by itself after
    // expiry. The null check covers the moment between the old code and the new one.
    ASSERT_TRUE(spinUntil([&] { return model->pairingCode() && model->pairingCode()->pairingId != first; }, Limit));
    ASSERT_TRUE(spinUntil([&] { return !page->qrImageSource().isEmpty() && page->qrImageSource() != firstImage; }, Limit));
    // The page must stay in progress through the replacement rather than leave that state.
    EXPECT_EQ(page->state(), PairingPageModel::State::InProgress);
}

TEST(PairingChain, ARelayCodeCarriesTheRelayAddressAndRouteOnceTheRelayIsOnline)
{
    // The relay base URL is written into the Gateway configuration, and the relay state is started
    // as `connecting`.
    StandIn gateway({{"relay", QJsonObject{{"baseUrl", "https://relay.example"}}}}, {{QStringLiteral("PYLORA_DEV_RELAY_STATE"), QStringLiteral("connecting")}});
    auto model = modelOn(gateway.port);
    auto page = pageOn(model.get(), gateway.port);
    gateway::GatewayStatusModel status(gateway.port);
    page->setStatusModel(&status);
    page->setRelaySettings(QVariantMap{{QStringLiteral("baseUrl"), QStringLiteral("https://relay.example")}, {QStringLiteral("routeId"), QStringLiteral("route-e2e")}});
    page->setRemote(true);
    page->setFullAccess(true);
    status.startPolling();
    ASSERT_TRUE(spinUntil([&] { return page->relayState().toString() == QStringLiteral("connecting"); }, Limit));
    // While the relay is `connecting`, remote generation stays disabled.
    EXPECT_FALSE(page->generateRemoteEnabled());
    // This development route switches the relay to online. The page sees it on a later poll, which
    // is why the next line waits.
    gateway.call("PUT", QStringLiteral("v1/local/dev/relay"), {{"state", "online"}});
    ASSERT_TRUE(spinUntil([&] { return page->generateRemoteEnabled(); }, Limit));
    page->generateRemote();
    ASSERT_TRUE(spinUntil([&] { return !page->qrImageSource().isEmpty(); }, Limit));
    // The pairing payload is a JSON string. It must carry the base URL and route id from
    // `setRelaySettings`.
    const QJsonObject payload = QJsonDocument::fromJson(model->pairingCode()->payload.toUtf8()).object();
    EXPECT_EQ(payload.value("relayBaseURL").toString(), QStringLiteral("https://relay.example"));
    EXPECT_EQ(payload.value("routeId").toString(), QStringLiteral("route-e2e"));
    status.stopPolling();
}
