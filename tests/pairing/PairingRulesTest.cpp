/*
 * Tests the pure rules behind the pairing and device pages. They cover when the generate buttons
 * are off and why, grant building, when detection replaces a saved endpoint, endpoint captions,
 * summaries and cautions, relay status looks, QR card texts, success details, localised device
 * texts and dates, connection dots, and scope rows with their save rules. Every rule is a free
 * function of plain inputs, so each test is a table of inputs and the exact text, flag or enum
 * value the rule must return. Texts are compared whole, so any wording change must be made here as
 * well.
 */
#include "pairing/qml/PairingRules.h"

#include <QTimeZone>

#include "FixedTimeZone.h"
#include "QtPrinters.h"

#include <QSet>

#include <gtest/gtest.h>

#include <set>

using namespace pylora;
using namespace pylora::pairing;
using gateway::DeviceGrantScope;
using pylora::ColorRole;

namespace {

// Makes a detected endpoint from an interface name, an address and a port, defaulting to the port
// the expected URLs use.
DetectedPairingEndpoint endpoint(const char *name, const char *address, int port = 8787)
{
    return {QString::fromUtf8(name), QString::fromUtf8(address), port};
}

// Makes a managed project with only its id, name and availability set.
gateway::ManagedProject project(const char *id, const char *name, bool available = true)
{
    gateway::ManagedProject p;
    p.id = QString::fromUtf8(id);
    p.name = QString::fromUtf8(name);
    p.available = available;
    return p;
}

} // namespace

// Every way the generate buttons end up off, except while a code is being made, says why beside
// them; the local one also names a refused address while its field is out of sight.
TEST(PairingRules, GeneratingWaitsForTheCodeBeingMadeAndForProjectsNeedsAChoiceAndSaysWhy)
{
    // Each row gives positional generate inputs, whether the buttons must be off, and whether a
    // reason text must be given.
    struct Case {
        GenerateInputs in;
        bool disabled;
        bool saysWhy;
    };
    const auto projects = DeviceGrantScope::projects;
    const auto full = DeviceGrantScope::fullAccess;
    const Case cases[] = {
        {{true, full, true, false, false}, true, false},
        {{false, full, false, true, true}, false, false},
        {{false, projects, false, false, false}, true, true},
        {{false, projects, true, true, false}, true, true},
        {{false, projects, true, false, true}, true, true},
        {{false, projects, true, false, false}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isGenerateDisabled(c.in), c.disabled);
        EXPECT_EQ(!generateBlockedReason(c.in).isEmpty(), c.saysWhy);
    }
    // The full reason shown for a projects scope with nothing chosen.
    EXPECT_EQ(generateBlockedReason({false, projects, false, false, false}), QStringLiteral("请先选择至少一个项目，或将授权范围改为“全部授权”。"));

    // A trailing slash is a form error, so value() yields that refusal text.
    const QString refused = validateCustomEndpoint(QStringLiteral("ws://203.0.113.5:8787/v1/session/")).value();
    const GenerateInputs open{false, full, false, false, false};
    // The refusal is passed through only while the address field is hidden. A scope reason takes
    // precedence over it, and an in-progress flow gives no reason at all.
    EXPECT_EQ(localGenerateBlockedReason(open, refused, false), refused);
    EXPECT_EQ(localGenerateBlockedReason(open, refused, true), QString()) << "the open group shows it under the field";
    EXPECT_EQ(localGenerateBlockedReason(open, QString(), false), QString());
    EXPECT_EQ(localGenerateBlockedReason({false, projects, false, false, false}, refused, false),
              generateBlockedReason({false, projects, false, false, false}));
    EXPECT_EQ(localGenerateBlockedReason({true, full, false, false, false}, refused, false), QString());
}

TEST(PairingRules, GrantSendsSortedIdsOnlyForProjects)
{
    // A projects grant sorts its ids, full access sends no list (nullopt), and projects with
    // nothing chosen sends an empty list rather than nullopt.
    EXPECT_EQ(makeGrant(DeviceGrantScope::projects, {QStringLiteral("b"), QStringLiteral("a")}).projectIds,
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(makeGrant(DeviceGrantScope::fullAccess, {QStringLiteral("a")}).projectIds, std::nullopt);
    EXPECT_EQ(makeGrant(DeviceGrantScope::projects, {}).projectIds, QStringList());
}

TEST(PairingRules, DetectionReplacesTheSavedEndpointOnlyWhenItShould)
{
    const QList<DetectedPairingEndpoint> detected{endpoint("wlan0", "192.168.1.20"), endpoint("eth0", "10.0.0.5")};
    const QString first = QStringLiteral("ws://192.168.1.20:8787/v1/session");
    struct Case {
        const char *name;
        bool force;
        QString saved;
        QList<DetectedPairingEndpoint> detected;
        std::optional<QString> result;
    };
    // nullopt means the saved value stays. Blank counts as empty. A saved private URL stays only
    // while its host and port match a detected endpoint. Custom and public URLs survive unless
    // forced, and an empty detection never replaces, even when forced. When replacing, the first
    // detected entry is used as given, public or not.
    const Case cases[] = {
        {"empty is replaced", false, QString(), detected, first},
        {"blank counts as empty", false, QStringLiteral("   "), detected, first},
        {"a detected private URL stays", false, QStringLiteral(" ws://10.0.0.5:8787/v1/session\n"), detected, std::nullopt},
        {"a private URL no longer detected is replaced", false, QStringLiteral("ws://192.168.1.10:8787/v1/session"), detected, first},
        {"a private URL on another port is replaced", false, QStringLiteral("ws://10.0.0.5:8788/v1/session"), detected, first},
        {"a custom URL survives", false, QStringLiteral("wss://gateway.example.com/v1/session"), detected, std::nullopt},
        {"force replaces a custom URL", true, QStringLiteral("wss://gateway.example.com/v1/session"), detected, first},
        {"an empty detection never replaces", true, QStringLiteral("ws://10.0.0.5:8787/v1/session"), {}, std::nullopt},
        {"a lone public address is picked", false, QString(), {endpoint("eth0", "192.0.2.2")}, QStringLiteral("ws://192.0.2.2:8787/v1/session")},
        {"the first detected address is picked, public or not", true, QString(),
         {endpoint("eth0", "203.0.113.5"), endpoint("tailscale0", "100.64.1.2")}, QStringLiteral("ws://203.0.113.5:8787/v1/session")},
        {"a public URL no longer detected survives", false, QStringLiteral("ws://203.0.113.5:8787/v1/session"), detected, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(replacedEndpoint(c.force, c.saved, c.detected), c.result) << c.name;
}

TEST(PairingRules, OnlyAPublicDetectedAddressCarriesTheCaution)
{
    const QString caution = QStringLiteral("这是公网地址，ws:// 会以明文传送配对凭据；请确认所在网络可信，经公网连接时建议使用 wss://。");
    // The caution goes only to public addresses; private and 100.64 addresses get an empty text.
    const std::pair<const char *, QString> cases[] = {
        {"192.168.1.20", QString()},
        {"100.64.1.2", QString()},
        {"192.0.2.2", caution},
        {"203.0.113.5", caution},
    };
    for (const auto &[address, text] : cases)
        EXPECT_EQ(endpointCaution(endpoint("eth0", address)), text) << address;
}

TEST(PairingRules, AddressesShowTheirHostAndInterfaceAndOtherAddressesShowWhole)
{
    const QList<DetectedPairingEndpoint> detected{endpoint("wlan0", "192.168.1.20"), endpoint("eth0", "10.0.0.5")};
    // endpointHost trims the text and returns the URL host; when the text is not a URL, it is
    // returned unchanged.
    EXPECT_EQ(endpointHost(QStringLiteral(" ws://10.0.0.5:8787/v1/session\n")), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(endpointHost(QStringLiteral("not a url")), QStringLiteral("not a url"));
    // A URL matching a detected endpoint is captioned with that endpoint's interface; anything
    // else gets the custom caption.
    EXPECT_EQ(endpointCaption(QStringLiteral("ws://10.0.0.5:8787/v1/session "), detected), QStringLiteral("eth0 · 当前检测到的网络地址"));
    EXPECT_EQ(endpointCaption(QStringLiteral("wss://mac.example/v1/session"), detected), QStringLiteral("自定义连接地址"));
    EXPECT_EQ(detectedEndpointMenuTitle(detected[1]), QStringLiteral("10.0.0.5（eth0）"));

    using Connection = management::PairingConnection;
    // A direct connection on a detected host and port reads as host and interface. Another port
    // shows the whole URL, a relay shows its base URL, and no connection gives an empty text.
    const std::pair<std::optional<Connection>, QString> lines[] = {
        {std::nullopt, QString()},
        {Connection::direct(QStringLiteral("ws://10.0.0.5:8787/v1/session")), QStringLiteral("10.0.0.5 · eth0")},
        {Connection::direct(QStringLiteral("ws://10.0.0.5:9000/v1/session")), QStringLiteral("ws://10.0.0.5:9000/v1/session")},
        {Connection::relay(QStringLiteral("https://relay.example"), QStringLiteral("r1")), QStringLiteral("https://relay.example")},
    };
    for (const auto &[connection, text] : lines)
        EXPECT_EQ(pairingConnectionSummary(connection, detected), text);
}

// The relay's state as the pairing page shows it: each state the Gateway names reads as its own
// label, failures look like failures, and anything else (a case or spacing variant, no state)
// waits for the Gateway.
TEST(PairingRules, EachRelayStateReadsDistinctlyAndOnlyOnlineIsOnline)
{
    using gateway::RelayState;
    // Connecting and backoff share the sync symbol and warning colour but keep distinct labels;
    // the three failures share the error symbol and colour.
    const QString sync = QStringLiteral("arrow.triangle.2.circlepath");
    const QString failed = QStringLiteral("exclamationmark.triangle.fill");
    const RelayStatusLook waiting{QStringLiteral("等待 Gateway 状态"), QStringLiteral("circle.dotted"), ColorRole::SecondaryText};
    const struct {
        std::optional<RelayState> state;
        RelayStatusLook look;
        bool online;
    } cases[] = {
        {RelayState::online, {QStringLiteral("已连接"), QStringLiteral("checkmark.circle.fill"), ColorRole::SuccessText}, true},
        {RelayState::connecting, {QStringLiteral("正在连接"), sync, ColorRole::Warning}, false},
        {RelayState::backoff, {QStringLiteral("等待重连"), sync, ColorRole::Warning}, false},
        {RelayState::authenticationFailed, {QStringLiteral("认证失败"), failed, ColorRole::Error}, false},
        {RelayState::protocolMismatch, {QStringLiteral("协议不兼容"), failed, ColorRole::Error}, false},
        {RelayState::identityError, {QStringLiteral("身份信息错误"), failed, ColorRole::Error}, false},
        {RelayState::disabled, waiting, false},
        {RelayState::unrecognised, waiting, false},
        {std::nullopt, waiting, false},
    };
    for (const auto &c : cases) {
        // The enum's integer, or -1 for no state, labels whichever row fails.
        SCOPED_TRACE(c.state ? int(*c.state) : -1);
        EXPECT_EQ(relayStatusLook(c.state), c.look);
        EXPECT_EQ(isRelayOnline(c.state), c.online);
    }
}

TEST(PairingRules, TheCodeShowsOnlyBeforeItExpiresAndTheCardTellsWhatItWaitsFor)
{
    // A fixed UTC instant: an expiry one second later shows the image, and an expiry equal to now
    // does not.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    gateway::PairingCode code;
    code.payload = QStringLiteral("p");
    code.expirationDate = now.addSecs(1);
    EXPECT_TRUE(showsPairingImage(true, code, now));
    EXPECT_FALSE(showsPairingImage(false, code, now));
    EXPECT_FALSE(showsPairingImage(true, std::nullopt, now));
    code.expirationDate = now;
    EXPECT_FALSE(showsPairingImage(true, code, now)) << "an expiry equal to the tick is expired";

    const QRCardTexts scannable{QStringLiteral("等待扫描"), QStringLiteral("使用 iPhone 扫描"), QStringLiteral("一次性授权 · 5 分钟有效"), QString()};
    // The failed texts also set a final false field that the other two looks leave at its default.
    const QRCardTexts failed{QStringLiteral("无法显示"), QStringLiteral("无法生成二维码"), QStringLiteral("请重新生成或更换连接地址"),
                             QStringLiteral("配对内容过长，无法生成二维码。"), false};
    const QRCardTexts preparing{QStringLiteral("正在更新"), QStringLiteral("正在准备二维码"), QStringLiteral("核对配对状态后自动更新二维码"),
                                QStringLiteral("正在准备新二维码…")};
    // A model error changes only the preparing placeholder, which becomes the
    // waiting-for-connection text.
    QRCardTexts waitingForConnection = preparing;
    waitingForConnection.placeholder = QStringLiteral("等待恢复连接…");
    EXPECT_EQ(qrCardTexts(QRCardState::scannable, false), scannable);
    EXPECT_EQ(qrCardTexts(QRCardState::scannable, true), scannable) << "a model error changes only the preparing box";
    EXPECT_EQ(qrCardTexts(QRCardState::failed, false), failed);
    EXPECT_EQ(qrCardTexts(QRCardState::failed, true), failed);
    EXPECT_EQ(qrCardTexts(QRCardState::preparing, false), preparing);
    EXPECT_EQ(qrCardTexts(QRCardState::preparing, true), waitingForConnection);
}

TEST(PairingRules, SuccessNamesTheDeviceAndTheScopeThatTookEffect)
{
    const QList<gateway::ManagedProject> projects{project("a", "网站"), project("b", "后端")};
    gateway::PairingStatus result;
    result.status = gateway::PairingStatus::State::used;
    // A used status without a device id gives no details at all; a device without a grant gets a
    // line saying there is no effective grant.
    EXPECT_TRUE(pairingSuccessDetails(result, projects).isEmpty());
    result.deviceId = QStringLiteral("dev_1");
    EXPECT_EQ(pairingSuccessDetails(result, projects),
              (QStringList{QStringLiteral("设备：dev_1"), QStringLiteral("设备已创建，当前没有有效授权。请在设备页核对。")}));
    gateway::DeviceGrantV2 grant;
    grant.scope = DeviceGrantScope::fullAccess;
    result.deviceGrant = grant;
    EXPECT_EQ(pairingSuccessDetails(result, projects), (QStringList{QStringLiteral("设备：dev_1"), QStringLiteral("实际生效范围：全部授权")}));
    grant.scope = DeviceGrantScope::projects;
    result.deviceGrant = grant;
    // A projects grant with no ids gives a pending scope line followed by an empty names line.
    EXPECT_EQ(pairingSuccessDetails(result, projects).mid(1), (QStringList{QStringLiteral("实际生效范围：待授权"), QString()}));
    grant.projectIds = QStringList{QStringLiteral("b"), QStringLiteral("gone"), QStringLiteral("a")};
    result.deviceGrant = grant;
    // Names keep the grant's id order and are joined by the enumeration comma; a known id shows
    // its project name and an unknown one shows the id itself.
    EXPECT_EQ(pairingSuccessDetails(result, projects).last(), QStringLiteral("后端、gone、网站"));
}

// Times in the zone and locale of a user in China, so that the expected texts can be named.
TEST(PairingRules, DeviceTextsShowLocalTimesAndKeepWhatIsNoDate)
{
    // A POSIX-style zone spec for UTC+8, so UTC times convert by adding eight hours.
    const test::FixedTimeZone shanghai("CST-8");
    // The default locale is saved here and restored at the end; EXPECT failures do not return
    // early, so the restore still runs after them.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // Before the devices are loaded the count is ignored; zero and non-zero counts get distinct
    // texts once loaded.
    EXPECT_EQ(devicesSubtitle(false, 3), QStringLiteral("等待读取设备授权状态"));
    EXPECT_EQ(devicesSubtitle(true, 0), QStringLiteral("尚未允许任何 iPhone 连接"));
    EXPECT_EQ(devicesSubtitle(true, 3), QStringLiteral("3 台已配对"));
    EXPECT_EQ(devicesFailureTitle(true), QStringLiteral("无法刷新设备"));
    EXPECT_EQ(devicesFailureTitle(false), QStringLiteral("无法载入设备"));
    EXPECT_EQ(devicesFailureMessage(QStringLiteral("断开"), std::nullopt), QStringLiteral("断开"));
    // The kept-data time, 20:30 UTC, shows as 04:30 local time on a second line after the message.
    EXPECT_EQ(devicesFailureMessage(QStringLiteral("断开"), QDateTime(QDate(2026, 1, 2), QTime(20, 30), QTimeZone::utc())),
              QStringLiteral("断开\n保留上次读取的授权状态（04:30），当前状态可能已变化。"));

    gateway::ManagedDevice device;
    // Only the exact lowercase "noise" reads as the encrypted public identity; other case, an
    // empty string or no value fall back to the LAN token label.
    const std::pair<std::optional<QString>, QString> kinds[] = {
        {QStringLiteral("noise"), QStringLiteral("公网加密身份")}, {QStringLiteral("Noise"), QStringLiteral("局域网 Token 身份")},
        {QString(), QStringLiteral("局域网 Token 身份")}, {std::nullopt, QStringLiteral("局域网 Token 身份")}};
    for (const auto &[kind, label] : kinds) {
        device.authKind = kind;
        EXPECT_EQ(identityLabel(device), label);
    }
    // Without a last-seen value the line says there has been no first connection; text that does
    // not parse is shown as written, and an ISO time is converted to local time.
    EXPECT_EQ(deviceIdentityLine(device), QStringLiteral("iPhone · 局域网 Token 身份 · 尚未建立首次连接"));
    device.lastSeenAt = QStringLiteral("yesterday");
    EXPECT_EQ(deviceIdentityLine(device), QStringLiteral("iPhone · 局域网 Token 身份 · 最后连接：yesterday"));
    device.lastSeenAt = QStringLiteral("2026-01-02T03:04:05Z");
    EXPECT_EQ(deviceIdentityLine(device), QStringLiteral("iPhone · 局域网 Token 身份 · 最后连接：2026/1/2 11:04"));

    // Fractions of a second are dropped, and an offset is applied before converting: 20:30 at
    // -05:00 is 01:30 UTC, shown as 09:30 local. A bare date and non-date text are kept as
    // written.
    const std::pair<const char *, const char *> dates[] = {
        {"2026-01-02T03:04:05Z", "2026/1/2 11:04"},
        {"2026-01-02T03:04:05.250Z", "2026/1/2 11:04"},
        {"2026-01-02T20:30:00Z", "2026/1/3 04:30"}, // the local day, not UTC's
        {"2026-01-02T20:30:00-05:00", "2026/1/3 09:30"},
        {"2026-01-02", "2026-01-02"},
        {"not a date", "not a date"},
    };
    for (const auto &[text, shown] : dates)
        EXPECT_EQ(displayDate(QString::fromUtf8(text)), QString::fromUtf8(shown)) << text;
    QLocale::setDefault(previous);
}

TEST(PairingRules, ADotShowsOnlyForAnUnrevokedDeviceFromCurrentData)
{
    using State = gateway::ManagedDevice::ConnectionState;
    gateway::ManagedDevice device;
    device.connected = true;
    // A state comes only when all three inputs hold, the device is not revoked and the connected
    // flag is present; connected without the activity flag reads as idle.
    const ConnectionInputs current{true, true, true};
    struct Case {
        const char *name;
        ConnectionInputs in;
        std::optional<bool> connected, active;
        std::optional<QString> revokedAt;
        std::optional<State> state;
    };
    const Case cases[] = {
        {"connected and active", current, true, true, std::nullopt, State::active},
        {"connected without activity flag", current, true, std::nullopt, std::nullopt, State::idle},
        {"not connected", current, false, true, std::nullopt, State::disconnected},
        {"no connection flag", current, std::nullopt, true, std::nullopt, std::nullopt},
        {"revoked", current, true, true, QStringLiteral("2026-01-01T00:00:00Z"), std::nullopt},
        {"first read of the run pending", {false, true, true}, true, true, std::nullopt, std::nullopt},
        {"connection data not current", {true, false, true}, true, true, std::nullopt, std::nullopt},
        {"no health", {true, true, false}, true, true, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        // Every row sets all three device fields, so no value carries over from an earlier row.
        device.connected = c.connected;
        device.active = c.active;
        device.revokedAt = c.revokedAt;
        EXPECT_EQ(connectionState(c.in, device), c.state) << c.name;
    }
}

// A dot tells its state by colour and by the words a screen reader speaks: no two states share a
// colour, only activity reads as success, the spoken name is the device list's own wording, and
// only the active dot explains itself further.
TEST(PairingRules, EachDeviceDotHasItsOwnColourAndSpeaksTheListsWording)
{
    using State = gateway::ManagedDevice::ConnectionState;
    // Collecting the fill colours as integers checks that the three states use three different
    // colours.
    std::set<int> colours;
    for (const State state : {State::disconnected, State::idle, State::active}) {
        SCOPED_TRACE(int(state));
        const DeviceDotLook look = deviceDotLook(state);
        colours.insert(int(look.fill));
        EXPECT_EQ(look.fill == ColorRole::SuccessIndicator, state == State::active);
        EXPECT_EQ(look.accessibleName, gateway::ManagedDevice::label(state));
        if (state != State::active) {
            // Inactive dots reuse their spoken name as the tool tip; only the active dot gets a
            // longer explanation.
            EXPECT_EQ(look.toolTip, look.accessibleName);
        }
    }
    EXPECT_EQ(colours.size(), 3);
    EXPECT_EQ(deviceDotLook(State::active).toolTip, QStringLiteral("任务执行中或最近 5 分钟内有消息收发或任务活动"));
}

TEST(PairingRules, ChosenProjectsTheListLacksStayAsRowsAndAProjectGrantSavesOnlyFromALoadedList)
{
    const QList<gateway::ManagedProject> projects{project("p2", "后端", false), project("p1", "网站")};
    // Loaded projects keep the list's order, and the unavailable one gets a suffix. Chosen ids
    // missing from the list follow in sorted order, with a placeholder title and a false last
    // flag.
    const QList<ScopeRow> rows = scopeRows(projects, {QStringLiteral("p1"), QStringLiteral("z"), QStringLiteral("m")});
    const QList<ScopeRow> expected{
        {QStringLiteral("p2"), QStringLiteral("后端（暂不可用）"), false, true},
        {QStringLiteral("p1"), QStringLiteral("网站"), true, true},
        {QStringLiteral("m"), QStringLiteral("未载入的项目 · m"), true, false},
        {QStringLiteral("z"), QStringLiteral("未载入的项目 · z"), true, false},
    };
    EXPECT_EQ(rows, expected);
    EXPECT_TRUE(scopeRows({}, {}).isEmpty());

    const auto projectsScope = DeviceGrantScope::projects;
    const auto full = DeviceGrantScope::fullAccess;
    struct Case {
        EditorInputs in;
        bool save, note;
    };
    // The empty-selection note appears only in the first projects row; under full access, saving
    // depends on the other flags alone.
    const Case cases[] = {
        {{projectsScope, false, false, false, false}, true, true},
        {{projectsScope, true, false, true, false}, false, false},
        {{projectsScope, true, false, false, true}, false, false},
        {{full, false, false, true, true}, true, false},
        {{full, true, true, false, false}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isGrantSaveEnabled(c.in), c.save);
        EXPECT_EQ(showsEmptySelectionNote(c.in), c.note);
    }
}
