#include "lifecycle/GatewayLifecycleError.h"
#include "lifecycle/RelayEnrollmentClient.h"

#include "CoroTest.h"
#include "TestRelay.h"
#include "common/Json.h"
#include "gateway_client/GatewayAdminError.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace pylora::test;
using namespace std::chrono_literals;
using Kind = GatewayLifecycleError::Kind;

namespace {

const QString credential = QStringLiteral("0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789");
const QString code = QStringLiteral("AbCdEf0123456789abcdef0123456789abcdef0123456789abcdef0123456789");

// How one enrollment ended.
struct Outcome {
    std::optional<RelayEnrollmentResult> result;
    std::optional<Kind> kind;
    QString text;
    std::optional<QNetworkReply::NetworkError> transport;
    bool decoding = false;
};

class RelayEnrollmentTest : public testing::Test {
protected:
    RelayEnrollmentTest()
    {
        m_machineId = m_dir.filePath(QStringLiteral("machine-id"));
        QFile file(m_machineId);
        file.open(QIODevice::WriteOnly);
        file.write("4c4c4544004d3510804cb4c04f4e4d32\n");
    }

    RelayEnrollmentClient client(std::chrono::milliseconds timeout = 15s) const
    {
        RelayEnrollmentClient::Options options;
        options.timeout = timeout;
        options.caCertificates = certificates().authority;
        options.fingerprint = [path = m_machineId] { return machineFingerprint({path}); };
        return RelayEnrollmentClient(options);
    }

    static Outcome enroll(const RelayEnrollmentClient &client, const QString &baseURL, const QString &enrollmentCode = code)
    {
        Outcome outcome;
        try {
            outcome.result = test::runTask(client.enroll(QUrl(baseURL), enrollmentCode, QStringLiteral("host_1"), QStringLiteral("书房 Mac")));
        } catch (const GatewayLifecycleError &error) {
            outcome.kind = error.kind();
            outcome.text = error.description();
        } catch (const gateway::GatewayTransportError &error) {
            outcome.transport = error.error();
        } catch (const json::DecodingError &) {
            outcome.decoding = true;
        }
        return outcome;
    }

    QTemporaryDir m_dir;
    QString m_machineId;
};

TEST_F(RelayEnrollmentTest, SendsOneRequestAndAcceptsAnySuccessStatus)
{
    TestRelay relay;
    relay.answer = [](const Exchange &) { return Answer{201, resultBody(QStringLiteral("route-1"), credential), {}}; };
    const Outcome outcome = enroll(client(), normalizeRelayURL(relay.url() + QStringLiteral("/")).toString(),
                                   QStringLiteral("  ") + code + QStringLiteral("\n"));

    ASSERT_TRUE(outcome.result) << outcome.text.toStdString();
    EXPECT_EQ(*outcome.result, (RelayEnrollmentResult{QStringLiteral("route-1"), credential}));
    ASSERT_EQ(relay.exchanges.size(), 1);
    const Exchange &sent = relay.exchanges.first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/v1/hosts/enroll");
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    EXPECT_FALSE(sent.headers.contains("authorization"));
    EXPECT_FALSE(sent.headers.contains("cookie"));

    RelayEnrollmentRequest expected;
    expected.enrollmentCode = code; // trimmed, letter case as typed
    expected.machineFingerprint = machineFingerprint({m_machineId});
    expected.hostId = QStringLiteral("host_1");
    expected.hostName = QStringLiteral("书房 Mac");
    EXPECT_EQ(RelayEnrollmentRequest::decode(sent.body), expected);
    EXPECT_TRUE(sent.body.startsWith("{\"version\":3,\"enrollmentCode\":")) << sent.body.toStdString();
    EXPECT_TRUE(sent.body.endsWith(",\"gatewayVersion\":\"0.5.2\",\"sessionProtocolVersion\":1}")) << sent.body.toStdString();
}

TEST_F(RelayEnrollmentTest, ResultsAreCheckedBeforeTheyAreAccepted)
{
    struct Case {
        const char *name;
        QByteArray body;
        bool accepted;
        bool decoding = false;
        std::optional<qsizetype> cutAfter; // the relay goes away within the body
    };
    const QString longest(200, u'r');
    const QString fullWidthDigit = credential.left(63) + QChar(0xFF10);
    const Case cases[] = {
        {"route of 200 characters", resultBody(longest, credential), true},
        {"route of 201 characters", resultBody(longest + u'r', credential), false},
        {"empty route", resultBody(QString(), credential), false},
        {"credential with a g", resultBody(QStringLiteral("r"), credential.left(63) + u'g'), false},
        {"credential with a full-width digit", resultBody(QStringLiteral("r"), fullWidthDigit), false},
        {"credential of 63 digits", resultBody(QStringLiteral("r"), credential.left(63)), false},
        {"credential missing", R"({"routeId":"r"})", false, true},
        {"not JSON", "<html>ok</html>", false, true},
        {"cut off within the body", resultBody(QStringLiteral("r"), credential), false, false, 20},
    };
    TestRelay relay;
    for (const Case &c : cases) {
        relay.answer = [&](const Exchange &) { return Answer{.status = 200, .body = c.body, .headers = {}, .cutAfter = c.cutAfter}; };
        const Outcome outcome = enroll(client(), relay.url());
        EXPECT_EQ(outcome.result.has_value(), c.accepted) << c.name;
        EXPECT_EQ(outcome.decoding, c.decoding) << c.name;
        if (c.cutAfter) {
            // A lost connection, not an answer of the relay.
            EXPECT_EQ(outcome.transport, QNetworkReply::RemoteHostClosedError) << c.name;
            EXPECT_FALSE(outcome.kind) << c.name;
        } else if (!c.accepted && !c.decoding) {
            EXPECT_EQ(outcome.kind, Kind::InvalidRelayResponse) << c.name;
        }
    }
}

TEST_F(RelayEnrollmentTest, ErrorStatusesShowTheTextOfTheRelaysCode)
{
    struct Case {
        int status;
        QByteArray body;
        const char *text;
    };
    const char *generic = "Relay 注册失败，请联系运营者核对。";
    const Case cases[] = {
        {400, R"({"error":{"code":"INVALID_REQUEST"}})", "无法完成登记，请检查 App 版本和输入。"},
        {403, R"({"error":{"code":"ENROLLMENT_INVALID"}})", "登记码不可用，请联系运营者核对；如刚发生超时，先确认登记结果。"},
        {409, R"({"error":{"code":"HOST_LIMIT_REACHED"}})", "已达到 Mac 登记上限，请联系运营者释放名额。"},
        {503, R"({"error":{"code":"REGISTRATION_PAUSED"}})", "当前暂停新登记，请稍后联系运营者。"},
        {503, R"({"error":{"code":"RELAY_CAPACITY_REACHED"}})", "当前没有可用登记名额，请联系运营者。"},
        {429, R"({"error":{"code":"RATE_LIMITED","message":"slow down"}})", "请求过于频繁，请稍后重试。"},
        {500, R"({"error":{"code":"INTERNAL_ERROR"}})", "暂时无法确认登记结果，请稍后核对。"},
        // The status never picks the text.
        {418, R"({"error":{"code":"RATE_LIMITED"}})", "请求过于频繁，请稍后重试。"},
        {400, R"({"error":{"code":"rate_limited"}})", generic},
        {400, R"({"error":{"code":"SOMETHING_NEW"}})", generic},
        {400, R"({"error":{"message":"no code"}})", generic},
        {400, R"({"message":"no error member"})", generic},
        {400, R"({"error":{"code":7}})", generic},
        {502, "Bad Gateway", generic},
        {401, "", generic},
    };
    TestRelay relay;
    for (const Case &c : cases) {
        relay.answer = [&](const Exchange &) { return Answer{c.status, c.body, {}}; };
        const Outcome outcome = enroll(client(), relay.url());
        EXPECT_EQ(outcome.kind, Kind::RelayServer) << c.status << ' ' << c.body.toStdString();
        EXPECT_EQ(outcome.text, QString::fromUtf8(c.text)) << c.body.toStdString();
    }
    EXPECT_EQ(relay.exchanges.size(), qsizetype(std::size(cases)));
}

TEST_F(RelayEnrollmentTest, ARedirectIsAFailureAndIsNotFollowed)
{
    TestRelay relay;
    relay.answer = [&](const Exchange &) {
        return Answer{307, resultBody(QStringLiteral("r"), credential), {{"Location", (relay.url() + QStringLiteral("/v1/hosts/enroll")).toUtf8()}}};
    };
    const Outcome outcome = enroll(client(), relay.url());
    EXPECT_EQ(outcome.kind, Kind::RelayServer);
    EXPECT_EQ(outcome.text, QStringLiteral("Relay 注册失败，请联系运营者核对。"));
    EXPECT_EQ(relay.exchanges.size(), 1);
}

TEST_F(RelayEnrollmentTest, ARelayWithoutTls13IsRefusedBeforeAnythingIsSent)
{
    TestRelay relay(QSsl::TlsV1_2);
    relay.answer = [](const Exchange &) { return Answer{200, resultBody(QStringLiteral("r"), credential), {}}; };
    const Outcome outcome = enroll(client(), relay.url());
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.transport, QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(relay.exchanges.isEmpty());
}

TEST_F(RelayEnrollmentTest, ARelayOutsideTheTrustedAuthoritiesIsRefused)
{
    TestRelay relay;
    RelayEnrollmentClient::Options options;
    options.caCertificates = QList<QSslCertificate>{};
    options.fingerprint = [] { return QString(64, u'a'); };
    const Outcome outcome = enroll(RelayEnrollmentClient(options), relay.url());
    EXPECT_EQ(outcome.transport, QNetworkReply::SslHandshakeFailedError);
    EXPECT_TRUE(relay.exchanges.isEmpty());
}

TEST_F(RelayEnrollmentTest, ATimeOutSaysTheEnrollmentMayHaveTakenEffectAndSendsNothingMore)
{
    TestRelay relay;
    relay.answer = [](const Exchange &) { return Answer{.status = 200, .body = {}, .headers = {}, .silent = true}; };
    // Long enough for the handshake and the request to reach the relay on a loaded machine.
    const Outcome outcome = enroll(client(5s), relay.url());
    EXPECT_EQ(outcome.kind, Kind::RelayServer);
    EXPECT_EQ(outcome.text, QStringLiteral("登记结果可能已生效。请先联系运营者核对，不要直接重复登记。"));
    test::spinFor(500ms);
    EXPECT_EQ(relay.exchanges.size(), 1);
}

TEST_F(RelayEnrollmentTest, AReplyOverTheCapIsRefused)
{
    // The same valid result, padded with white space to the cap and one byte past it.
    const QByteArray result = resultBody(QStringLiteral("r"), credential);
    const auto padded = [&](qint64 size) { return result + QByteArray(size - result.size(), ' '); };
    TestRelay relay;

    relay.answer = [&](const Exchange &) { return Answer{200, padded(RelayEnrollmentClient::MaximumReplySize), {}}; };
    EXPECT_TRUE(enroll(client(), relay.url()).result);

    relay.answer = [&](const Exchange &) { return Answer{200, padded(RelayEnrollmentClient::MaximumReplySize + 1), {}}; };
    EXPECT_EQ(enroll(client(), relay.url()).kind, Kind::InvalidRelayResponse);

    relay.answer = [&](const Exchange &) { return Answer{200, padded(16 * RelayEnrollmentClient::MaximumReplySize), {}}; };
    EXPECT_EQ(enroll(client(), relay.url()).kind, Kind::InvalidRelayResponse);
}

TEST_F(RelayEnrollmentTest, NothingIsSentForABadCodeOrWithoutAMachineIdentity)
{
    TestRelay relay;
    const QString badCodes[] = {
        code.left(63),
        code + u'0',
        code.left(63) + u'g',
        code.left(63) + QChar(0xFF10), // full-width 0
        code.left(63) + QChar(0xFF41), // full-width a
        code.left(62) + QStringLiteral(" 0"),
    };
    for (const QString &bad : badCodes) {
        const Outcome outcome = enroll(client(), relay.url(), bad);
        EXPECT_EQ(outcome.kind, Kind::InvalidEnrollmentCode) << bad.toStdString();
    }

    RelayEnrollmentClient::Options options;
    options.caCertificates = certificates().authority;
    options.fingerprint = [missing = m_dir.filePath(QStringLiteral("none"))] { return machineFingerprint({missing}); };
    EXPECT_EQ(enroll(RelayEnrollmentClient(options), relay.url()).kind, Kind::ConfigurationUnavailable);
    EXPECT_TRUE(relay.exchanges.isEmpty());
}

TEST(RelayURLTest, OnlyAPlainHttpsAddressIsAccepted)
{
    const std::pair<const char *, const char *> accepted[] = {
        {"https://relay.example.com", "https://relay.example.com"},
        {"  https://relay.example.com/\n", "https://relay.example.com"},
        {"https://relay.example.com:8443", "https://relay.example.com:8443"},
        {"https://RELAY.example.com:8443/", "https://relay.example.com:8443"},
        {"https://[2001:db8::1]:443", "https://[2001:db8::1]:443"},
    };
    for (const auto &[text, normalized] : accepted)
        EXPECT_EQ(normalizeRelayURL(QString::fromUtf8(text)).toString(QUrl::FullyEncoded), QString::fromUtf8(normalized)) << text;

    const char *refused[] = {
        "", "   ", "relay.example.com", "http://relay.example.com", "HTTPS://relay.example.com", "wss://relay.example.com",
        "https://", "https:///v1", "https://relay.example.com/v1", "https://relay.example.com//",
        "https://user@relay.example.com", "https://user:secret@relay.example.com", "https://@relay.example.com",
        "https://relay.example.com?", "https://relay.example.com/?a=1", "https://relay.example.com#",
        "https://relay.example.com/#top", "https://relay example.com", "https://relay.example.com:99999",
    };
    for (const char *text : refused) {
        try {
            normalizeRelayURL(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const GatewayLifecycleError &error) {
            EXPECT_EQ(error.kind(), Kind::InvalidRelayURL) << text;
            EXPECT_EQ(error.description(), QStringLiteral("Relay 地址必须是没有额外路径的 https:// 地址。"));
        }
    }
}

TEST(MachineFingerprintTest, ComesFromTheFirstUsableMachineIdentity)
{
    QTemporaryDir dir;
    const auto file = [&](const char *name, const QByteArray &content) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(content);
        return path;
    };
    const QString good = file("good", "4c4c4544004d3510804cb4c04f4e4d32\n");
    const QString upper = file("upper", "4C4C4544004D3510804CB4C04F4E4D32");
    const QString other = file("other", "00000000000000000000000000000001\n");
    const QString missing = dir.filePath(QStringLiteral("missing"));

    const QString fingerprint = machineFingerprint({good});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(fingerprint).hasMatch()) << fingerprint.toStdString();
    EXPECT_EQ(machineFingerprint({good}), fingerprint);
    EXPECT_EQ(machineFingerprint({upper}), fingerprint);
    EXPECT_NE(machineFingerprint({other}), fingerprint);
    // The machine identity itself never leaves the machine.
    EXPECT_FALSE(fingerprint.contains(QStringLiteral("4c4c4544")));

    const QString unusable[] = {missing, file("empty", ""), file("uninitialized", "uninitialized\n"),
                                file("short", "4c4c4544004d3510804cb4c04f4e4d3\n"), file("null", QByteArray(32, '0')),
                                file("long", QByteArray(4096, 'a')), dir.path()};
    for (const QString &path : unusable) {
        EXPECT_EQ(machineFingerprint({path, good}), fingerprint) << path.toStdString();
        try {
            machineFingerprint({path});
            ADD_FAILURE() << "fingerprint from " << path.toStdString();
        } catch (const GatewayLifecycleError &error) {
            EXPECT_EQ(error.kind(), Kind::ConfigurationUnavailable);
        }
    }
}

} // namespace
