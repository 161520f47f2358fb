#include "pairing/PairingEndpoints.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace pylora::pairing;
using namespace pylora::platform;

namespace {

// Builds a snapshot from address pairs and an optional default-route interface name; the two moved
// arguments fill the snapshot's two fields in that order.
InterfaceSnapshot snapshot(QList<InterfaceAddress> addresses, QString defaultRoute = {})
{
    return {std::move(addresses), std::move(defaultRoute)};
}

} // namespace

TEST(PairingEndpoints, DetectionReadsTheSourceAfreshAndCarriesThePort)
{
    // Counting invocations proves that detection asks the source on every call instead of reusing
    // an earlier result: two detections must give exactly two calls.
    int calls = 0;
    const auto source = [&calls] {
        ++calls;
        return snapshot({{"eth0", "10.0.0.5"}, {"wlan0", "192.168.1.2"}});
    };
    const auto first = detectPairingEndpoints(18787, source);
    detectPairingEndpoints(18787, source);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(first.size(), 2);
    for (const auto &e : first)
        EXPECT_EQ(e.port, 18787);
    // An empty snapshot yields no endpoints, so the port alone never produces an entry.
    EXPECT_TRUE(detectPairingEndpoints(8787, [] { return InterfaceSnapshot{}; }).isEmpty());
}

// Public addresses are listed, after every private one.
TEST(PairingEndpoints, PublicAddressesAreListedAfterPrivateOnes)
{
    // The public address is on the default-route interface, yet ranking still puts the private one
    // first; a lone public address is kept, not dropped.
    const auto lone = rankPairingEndpoints(snapshot({{"eth0", "192.0.2.2"}}, QStringLiteral("eth0")), 8787);
    ASSERT_EQ(lone.size(), 1);
    EXPECT_EQ(lone.first().address, QStringLiteral("192.0.2.2"));
    const auto mixed = rankPairingEndpoints(snapshot({{"eth0", "203.0.113.5"}, {"wlan0", "192.168.1.2"}}, QStringLiteral("eth0")), 8787);
    ASSERT_EQ(mixed.size(), 2);
    EXPECT_EQ(mixed.first().address, QStringLiteral("192.168.1.2"));
}

TEST(PairingEndpoints, AddressTestsTakeOnlyStrictDottedQuads)
{
    struct Case {
        const char *text;
        bool octets, usable, isPrivate, publicLiteral;
    };
    const Case cases[] = {
        {"10.0.0.1", true, true, true, false},
        {"10.0.0.1.evil.example", false, false, false, false},
        {"10..0.0.1", false, false, false, false},
        {"10.0.0.256", false, false, false, false},
        {"1.2.3", false, false, false, true},
        {"", false, false, false, false},
        {"+10.0.0.1", false, false, false, false},
        {"010.0.0.1", false, false, false, true},
        {" 10.0.0.1", false, false, false, false},
        {"0.1.2.3", true, false, false, false},
        {"127.0.0.1", true, false, false, false},
        {"169.254.10.1", true, false, false, false},
        {"224.0.0.1", true, false, false, false},
        {"169.1.1.1", true, true, false, true},
        {"100.64.0.1", true, true, false, false},
        {"100.128.0.1", true, true, false, true},
        {"223.255.255.255", true, true, false, true},
        {"172.15.0.1", true, true, false, true},
        {"172.16.0.1", true, true, true, false},
        {"172.31.255.255", true, true, true, false},
        {"172.32.0.1", true, true, false, true},
        {"192.168.0.1", true, true, true, false},
        {"192.169.0.1", true, true, false, true},
        {"mac.local", false, false, false, false},
        {"mac.local.evil.example", false, false, false, false},
        {"local", false, false, false, false},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // The input text is streamed into each failure message so a broken row names itself.
        EXPECT_EQ(ipv4Octets(text).has_value(), c.octets) << c.text;
        EXPECT_EQ(isUsableIPv4Address(text), c.usable) << c.text;
        EXPECT_EQ(isPrivateIPv4Address(text), c.isPrivate) << c.text;
        EXPECT_EQ(isPublicAddressLiteral(text), c.publicLiteral) << c.text;
    }
    // A valid quad gives its four octets in written order as a std::array.
    EXPECT_EQ(*ipv4Octets(QStringLiteral("192.168.1.10")), (std::array{192, 168, 1, 10}));
}

TEST(PairingEndpoints, SessionUrlsAreMadeWithThePortAndOnlyAPlainPrivateOneCountsAsLocal)
{
    // The URL is formed as ws scheme, host, colon, port and the fixed /v1/session path.
    EXPECT_EQ(pairingSessionURL(QStringLiteral("192.168.1.10"), 8787), QStringLiteral("ws://192.168.1.10:8787/v1/session"));
    // Only the exact form counts as local: ws scheme, a private literal host, an explicit port,
    // and no user, query or trailing slash. A public literal, a name, or a private quad followed
    // by more labels does not.
    const std::pair<const char *, bool> cases[] = {
        {"ws://192.168.1.10:8787/v1/session", true},
        {"ws://192.168.1.10/v1/session", false},
        {"wss://192.168.1.10:8787/v1/session", false},
        {"ws://192.168.1.10:8787/v1/session/", false},
        {"ws://mac.local:8787/v1/session", false},
        {"ws://203.0.113.5:8787/v1/session", false},
        {"ws://10.0.0.1.evil.example:8787/v1/session", false},
        {"ws://user@192.168.1.10:8787/v1/session", false},
        {"ws://192.168.1.10:8787/v1/session?x=1", false},
        {"not a url", false},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(isPrivateLANSessionURL(QString::fromUtf8(text)), expected) << text;
}

TEST(PairingEndpoints, ACustomAddressGetsTheTextOfTheRuleItBreaks)
{
    // The three refusal texts are compared whole, so any change to validateCustomEndpoint's
    // wording must be mirrored here.
    const QString form = QStringLiteral("请使用 ws:// 或 wss://，并将路径设为 /v1/session。");
    const QString parts = QStringLiteral("连接地址不能包含用户名、密码、查询参数或片段。");
    const QString port = QStringLiteral("端口需在 1 到 65535 之间。");
    // std::nullopt means accepted. Surrounding whitespace is trimmed, a missing port is allowed,
    // and any host form passes. Refusals come in three kinds: scheme or path form (uppercase WS
    // and a trailing slash included), userinfo, query or fragment, and a port that is empty or
    // outside 1 to 65535. Blank input gets its own prompt.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        {"", QStringLiteral("请输入连接地址。")},
        {"  \n", QStringLiteral("请输入连接地址。")},
        {" ws://192.168.1.10:8787/v1/session\n", std::nullopt},
        {"ws://192.168.1.10/v1/session", std::nullopt},
        {"wss://gateway.example.com/v1/session", std::nullopt},
        {"wss://gateway.example.com:443/v1/session", std::nullopt},
        {"ws://mac-mini.local:8787/v1/session", std::nullopt},
        {"ws://127.0.0.1:8787/v1/session", std::nullopt},
        {"ws://169.254.2.3:8787/v1/session", std::nullopt},
        {"ws://100.100.1.1:8787/v1/session", std::nullopt},
        {"ws://203.0.113.5:8787/v1/session", std::nullopt},
        {"ws://gateway.example.com/v1/session", std::nullopt},
        {"ws://10.0.0.1.evil.example/v1/session", std::nullopt},
        {"ws://mac.local.evil.example/v1/session", std::nullopt},
        {"ws://192.168.1.10:8787/v1/session/", form},
        {"WS://192.168.1.10:8787/v1/session", form},
        {"http://192.168.1.10:8787/v1/session", form},
        {"ws:///v1/session", form},
        {"ws://192.168.1.10:8787", form},
        {"ws://user:pw@192.168.1.10:8787/v1/session", parts},
        {"wss://gateway.example.com/v1/session?token=1", parts},
        {"wss://gateway.example.com/v1/session#x", parts},
        {"ws://192.168.1.10:0/v1/session", port},
        {"ws://192.168.1.10:65536/v1/session", port},
        {"ws://192.168.1.10:65535/v1/session", std::nullopt},
        {"ws://192.168.1.10:/v1/session", port},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(validateCustomEndpoint(QString::fromUtf8(text)), expected) << text;
}

// A plain ws:// URL carries the pairing credential in clear: towards a literal address the
// internet routes to, however it is written, it is accepted with a caution. Names, local
// addresses and wss:// get none; nor does a URL the page refuses (it shows why instead).
TEST(PairingEndpoints, PlainWsToAPublicAddressLiteralIsAcceptedWithACaution)
{
    // The bool means quiet, that is, no caution. Public literals get the caution in every written
    // form: dotted IPv4, IPv6, IPv4-mapped IPv6, the bare-number, hex and trailing-dot forms, and
    // with surrounding whitespace.
    const std::pair<const char *, bool> cases[] = {
        {"ws://mac-mini.lan:8787/v1/session", true},
        {"ws://studio:8787/v1/session", true},
        {"ws://host.home.arpa:8787/v1/session", true},
        {"ws://mac-mini.local:8787/v1/session", true},
        {"ws://gateway.example.com:8787/v1/session", true},
        {"ws://192.168.1.10:8787/v1/session", true},
        {"ws://100.64.0.9:8787/v1/session", true},
        {"ws://127.0.0.1:8787/v1/session", true},
        {"ws://169.254.2.3:8787/v1/session", true},
        {"ws://[fd00::1]:8787/v1/session", true},
        {"ws://[fe80::1%25en0]:8787/v1/session", true},
        {"ws://[fe80::1]:8787/v1/session", true},
        {"ws://[::1]:8787/v1/session", true},
        {"ws://[::ffff:192.168.1.10]:8787/v1/session", true},
        {"ws://203.0.113.5:8787/v1/session", false},
        {"ws://[2001:db8::1]:8787/v1/session", false},
        {"ws://[2606:4700::1111]:8787/v1/session", false},
        {"ws://[::ffff:203.0.113.5]:8787/v1/session", false},
        // Numeric forms the resolver reads as 8.8.8.8 without a name server.
        {"ws://134744072:8787/v1/session", false},
        {"ws://0x8.8.8.8:8787/v1/session", false},
        {"ws://8.8.8.8.:8787/v1/session", false},
        {" ws://192.0.2.2:8787/v1/session\n", false},
        {"wss://203.0.113.5:8787/v1/session", true},
        {"wss://[2001:db8::1]:8787/v1/session", true},
        {"ws://203.0.113.5:8787/v1/session/", true},
        {"ws://user@203.0.113.5:8787/v1/session", true},
    };
    const QString caution = QStringLiteral("这是公网地址，ws:// 会以明文传送配对凭据；请确认所在网络可信，经公网连接时建议使用 wss://。");
    for (const auto &[text, quiet] : cases) {
        const QString endpoint = QString::fromUtf8(text);
        // A caution, when expected, must be the exact text; otherwise the result must be empty.
        EXPECT_EQ(plaintextCaution(endpoint), quiet ? std::nullopt : std::optional(caution)) << text;
        if (!quiet) {
            // Every cautioned URL must also pass validation, so the caution is advice shown beside
            // an accepted address, never a refusal.
            EXPECT_EQ(validateCustomEndpoint(endpoint), std::nullopt) << text << " is acceptable";
        }
    }
}
