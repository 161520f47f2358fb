/*
 * Exercises the transport under GatewayAdminClient and the LocalAdminCredentialStore that supplies
 * its bearer token. The transport tests pin the headers sent, how failed statuses map to errors,
 * how identifiers and query items are encoded, the send gate, cancellation, the check of who owns
 * the listening port, and time-outs; most use FakeGateway, and bare QTcpServer listeners stand in
 * where a reply must be cut, stalled or trickled. The store tests write token files under the home
 * folder with chosen contents, permissions, links and file types, then check which ones readToken
 * accepts, that each refusal is logged with its cause but without the token, and that a file
 * changed after a read is read again.
 */
#include "ClientTestSupport.h"

#include "common/Async.h"
#include "gateway_client/LocalAdminCredentialStore.h"
#include "installer/MacUpdateError.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace pylora;
using namespace pylora::gateway;
using namespace pylora::gateway::test;

// Three requests, one of each kind: a GET, a POST with no body and a PUT with a JSON body; only
// the last may carry a content type, and all carry the token.
TEST(GatewayAdminTransport, SendsTheTokenAndAContentTypeOnlyWithABody)
{
    FakeGateway server;
    server.on("GET", "v1/local/devices", 200, R"({"devices": []})");
    server.on("POST", "v1/local/devices/d1/recheck", 200, R"({"recovery": {"checked": 0, "ready": 0, "blocked": 0}})");
    server.on("PUT", "v1/local/codex/experimental-feature", 204);
    auto client = clientFor(server);

    EXPECT_TRUE(runTask(client->fetchDevices()).isEmpty());
    runTask(client->recheckDeviceSessions(QStringLiteral("d1")));
    runTask(client->putExperimentalFeature(QStringLiteral("x"), true));

    ASSERT_EQ(server.requests().size(), 3);
    const auto &get = server.requests().at(0);
    EXPECT_EQ(get.path, "v1/local/devices");
    EXPECT_EQ(get.query, "");
    EXPECT_EQ(get.headers.value("authorization"), "Bearer " + testToken.toUtf8());
    EXPECT_FALSE(get.headers.contains("content-type"));
    // Unpacked bodies only: a body is checked against the length the Gateway announced.
    EXPECT_EQ(get.headers.value("accept-encoding"), "identity");
    const auto &bodilessPost = server.requests().at(1);
    EXPECT_EQ(bodilessPost.method, "POST");
    EXPECT_FALSE(bodilessPost.headers.contains("content-type"));
    const auto &put = server.requests().at(2);
    EXPECT_EQ(put.headers.value("content-type"), "application/json");
    EXPECT_EQ(put.headers.value("authorization"), "Bearer " + testToken.toUtf8());
}

// Every status from 200 to 299 is a success and send returns the raw body, empty when the reply
// has none; 299 shows the range is not limited to well-known codes.
TEST(GatewayAdminTransport, AnySuccessStatusReturnsTheBodyEvenWhenEmpty)
{
    FakeGateway server;
    server.on("GET", "a", 204);
    server.on("GET", "b", 200);
    server.on("GET", "c", 299, "x");
    auto client = clientFor(server);
    EXPECT_EQ(runTask(client->send("a", "GET")), QByteArray());
    EXPECT_EQ(runTask(client->send("b", "GET")), QByteArray());
    EXPECT_EQ(runTask(client->send("c", "GET")), "x");
}

// Pins the mapping of failed replies to GatewayAdminError: the kind, the message and the code the
// error carries.
TEST(GatewayAdminTransport, MapsFailedRepliesToErrors)
{
    using Kind = GatewayAdminError::Kind;
    const QByteArray withCode = R"({"error": {"message": "会话不存在", "code": "SESSION_NOT_FOUND"}})";
    const QByteArray withoutCode = R"({"error": {"message": "项目不存在"}})";
    using Call = std::function<QCoro::Task<>(GatewayAdminClient &)>;
    // Each call is wrapped to Task<> so that operations with different result types share one
    // column of the case table.
    const Call codexConfig = [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.fetchCodexConfig(); };
    const Call codexAPI = [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.fetchCodexAPIStatus(); };
    const Call session = [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.sendSessionCommand("list", {}); };
    const Call devices = [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.fetchDevices(); };
    const Call projects = [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.fetchProjects(); };
    struct Case {
        const char *name;
        Call call;
        QString method;
        QString path;
        int status;
        QByteArray body;
        Kind kind;
        QString message;
        QString code = {};
    };
    const QString codexUpgrade = QStringLiteral("当前 Gateway 不支持 Codex 管理接口，请升级并重启 Gateway。");
    const QString sessionUpgrade = QStringLiteral("当前 Gateway 不支持会话管理，请在概览页升级并重启 Gateway。");
    const QString generic = QStringLiteral("Gateway 请求失败。");
    // The rules the cases pin: a 404 on a config path gives codexUpgrade whatever the body, while
    // v1/local/codex-api does not share that prefix and keeps the body's message; on the sessions
    // path an error with a code becomes sessionRejected carrying that code for 404 and 409 alike,
    // and a 404 that is not JSON gives sessionUpgrade; elsewhere a code is ignored, and a missing
    // message or a body that is not JSON gives the generic text; 300 and 302 are failures too.
    const QList<Case> cases{
        {"codex 404 whatever the body", codexConfig, "GET", "v1/local/codex/config", 404, withoutCode, Kind::server, codexUpgrade},
        {"codex-api is not under codex/", codexAPI, "GET", "v1/local/codex-api", 404, withoutCode, Kind::server, "项目不存在"},
        {"codex-api 404 without body", codexAPI, "GET", "v1/local/codex-api", 404, "", Kind::server, generic},
        {"sessions 404 with code", session, "POST", "v1/local/sessions", 404, withCode, Kind::sessionRejected, "会话不存在", "SESSION_NOT_FOUND"},
        {"sessions 404 without code", session, "POST", "v1/local/sessions", 404, withoutCode, Kind::server, "项目不存在"},
        {"sessions 404 not JSON", session, "POST", "v1/local/sessions", 404, "<html>", Kind::server, sessionUpgrade},
        {"sessions 409 with code", session, "POST", "v1/local/sessions", 409, withCode, Kind::sessionRejected, "会话不存在", "SESSION_NOT_FOUND"},
        {"sessions 500 not JSON", session, "POST", "v1/local/sessions", 500, "oops", Kind::server, generic},
        {"500 not JSON", devices, "GET", "v1/local/devices", 500, "oops", Kind::server, generic},
        {"code ignored off the sessions path", projects, "GET", "v1/local/projects", 500, withCode, Kind::server, "会话不存在"},
        {"error without message", projects, "GET", "v1/local/projects", 400, R"({"error": {"code": "X"}})", Kind::server, generic},
        {"a redirect is not followed", projects, "GET", "v1/local/projects", 302, "", Kind::server, generic},
        {"300 is a failure", projects, "GET", "v1/local/projects", 300, withoutCode, Kind::server, "项目不存在"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway server;
        // Reply takes status, body, delay and headers in that order.
        FakeGateway::Reply reply{c.status, c.body, {}, {}};
        // The redirect points at a route registered to answer 200, so a client that followed it
        // would succeed and leave a request under "elsewhere", which the last assertion rules out.
        if (c.status == 302)
            reply.headers.append({"Location", server.baseUrl().toUtf8() + "/elsewhere"});
        server.on(c.method, c.path, reply);
        server.on("GET", "elsewhere", 200, "{}");
        auto client = clientFor(server);
        const auto error = errorOf<GatewayAdminError>(c.call(*client));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->description(), c.message);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_TRUE(server.requestsTo("elsewhere").isEmpty());
    }
}

// A refusal from the update-maintenance POST is turned into an installer::MacUpdateError instead
// of a GatewayAdminError, with a message chosen from the error code and its blockers.
TEST(GatewayAdminTransport, UpdateMaintenanceRefusalsBecomeUpdateErrors)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString message;
        bool needsAttention;
    };
    // UPDATE_BUSY with "native_api" among the blockers asks for the API to be turned off first;
    // UPDATE_BUSY with other blockers or none gives the general busy message; any other code gives
    // a message that needs attention.
    const QList<Case> cases{
        {"busy with the Codex API", 409, R"({"error": {"code": "UPDATE_BUSY", "blockers": ["turns", "native_api"], "message": "m"}})",
         "请先在设置中关闭 Codex API，再安装更新。外部客户端可能仍在执行任务，更新包已保留。", false},
        {"busy otherwise", 409, R"({"error": {"code": "UPDATE_BUSY", "blockers": ["turns"]}})",
         "Gateway 正在执行任务、等待交互或有尚未确认的执行结果。更新包已保留，请稍后点击安装。", false},
        {"busy without blockers", 409, R"({"error": {"code": "UPDATE_BUSY", "blockers": []}})",
         "Gateway 正在执行任务、等待交互或有尚未确认的执行结果。更新包已保留，请稍后点击安装。", false},
        {"another code", 500, R"({"error": {"code": "HOLD_EXPIRED", "blockers": []}})",
         "暂时无法确认更新维护状态，更新包已保留。请稍后重试。", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway server;
        server.on("POST", "v1/local/update-maintenance", c.status, c.body);
        auto client = clientFor(server);
        // A default-constructed request is enough, since only the reply's mapping is under test.
        const auto error = errorOf<installer::MacUpdateError>(client->postUpdateMaintenance({}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), c.message);
        EXPECT_EQ(error->needsAttention(), c.needsAttention);
    }

    // A plain error body (no blockers) goes through the general mapping.
    FakeGateway server;
    // This case differs from those above both in method, a GET of the same path, and in having no
    // blockers, and it yields an ordinary server error with the body's message.
    server.on("GET", "v1/local/update-maintenance", 400, R"({"error": {"message": "不支持", "code": "UPDATE_BUSY"}})");
    auto client = clientFor(server);
    const auto error = errorOf<GatewayAdminError>(client->fetchUpdateMaintenance());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GatewayAdminError::Kind::server);
    EXPECT_EQ(error->description(), "不支持");
}

// The canSend option is asked before the request goes out and again once the reply has arrived; a
// false answer either time ends the call as CancelledError.
TEST(GatewayAdminTransport, AClosedGateSendsNothingAndAGateClosedMeanwhileDropsTheReply)
{
    FakeGateway server;
    server.on("GET", "v1/local/devices", 200, R"({"devices": []})");

    // A gate that is closed from the start: the call fails and the fake records nothing.
    auto closed = clientFor(server, {.canSend = []() -> QCoro::Task<bool> { co_return false; }});
    EXPECT_TRUE(errorOf<CancelledError>(closed->fetchDevices()));
    EXPECT_TRUE(server.requests().isEmpty());

    // Asynchronous gate: open for the request, closed when the reply has arrived.
    auto calls = std::make_shared<int>(0);
    // The gate sleeps before answering so it really suspends, and answers true only on its first
    // call; the request therefore goes out, and the reply is dropped when the second check says
    // no.
    auto closing = clientFor(server, {.canSend = [calls]() -> QCoro::Task<bool> {
                                          co_await sleepFor(5ms);
                                          co_return ++*calls == 1;
                                      }});
    EXPECT_TRUE(errorOf<CancelledError>(closing->fetchDevices()));
    // Two checks per request, one before sending and one after the reply, and one request
    // recorded.
    EXPECT_EQ(*calls, 2);
    EXPECT_EQ(server.requests().size(), 1);

    // A cancelled token sends nothing either.
    Cancellation token;
    // A token cancelled before the call starts stops it before sending: the count stays at the one
    // request of the previous client.
    token.cancel();
    auto open = clientFor(server);
    EXPECT_TRUE(errorOf<CancelledError>(open->fetchDevices(token)));
    EXPECT_EQ(server.requests().size(), 1);
}

// With no readCredential option the client falls back to the default reader, and a missing token
// file fails as localAdminCredentialUnavailable before any request.
TEST(GatewayAdminTransport, AMissingTokenSendsNothing)
{
    FakeGateway server;
    server.on("GET", "v1/local/devices", 200, R"({"devices": []})");
    // The default reader looks in this edition's support folder, which has no token.
    GatewayAdminClient client(GatewayAdminClient::loopbackUrl(server.port()));
    const auto error = errorOf<GatewayAdminError>(client.fetchDevices());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GatewayAdminError::Kind::localAdminCredentialUnavailable);
    EXPECT_EQ(error->description(), "未找到本机管理凭据。请先启动 Gateway 后再重试。");
    EXPECT_TRUE(server.requests().isEmpty());

    // Once the Gateway has written it, the next request reads it.
    const QString folder = QDir::homePath() + "/.local/share/Pylora";
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QFile file(folder + "/local-admin-token");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testToken.toUtf8() + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The same client now succeeds: the credential is read per request, not once at construction.
    runTask(client.fetchDevices());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().headers.value("authorization"), "Bearer " + testToken.toUtf8());
}

// The listenerOwner option is asked about the Gateway's port before the token is sent; a port held
// by another user's program fails the call as a server error and nothing goes out.
TEST(GatewayAdminTransport, AListenerOfAnotherUserGetsNoToken)
{
    FakeGateway server;
    server.on("GET", "v1/local/devices", 200, R"({"devices": []})");
    quint16 askedPort = 0;
    auto client = clientFor(server, {.listenerOwner = [&askedPort](quint16 port) {
                                         askedPort = port;
                                         return platform::LoopbackListenerOwner::OtherUser;
                                     }});
    const auto error = errorOf<GatewayAdminError>(client->fetchDevices());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GatewayAdminError::Kind::server);
    EXPECT_EQ(error->description(), "Gateway 端口被其他用户的程序占用，已拒绝发送本机管理凭据。");
    EXPECT_EQ(askedPort, server.port());
    EXPECT_TRUE(server.requests().isEmpty());

    // No listener known: the request goes and fails or succeeds on its own.
    auto unknown = clientFor(server, {.listenerOwner = [](quint16) { return platform::LoopbackListenerOwner::None; }});
    runTask(unknown->fetchDevices());
    EXPECT_EQ(server.requests().size(), 1);
}

// The ownership check is repeated for every request, not only the first, so a port that changes
// hands between requests is caught.
TEST(GatewayAdminTransport, APortTakenOverAfterARequestGetsNoToken)
{
    // The Gateway answers once, goes away, and another user's program takes its port: the
    // client's next request would need a new connection, to that program.
    auto gateway = std::make_unique<FakeGateway>();
    gateway->on("GET", "v1/local/devices", 200, R"({"devices": []})");
    const quint16 port = gateway->port();
    auto owner = platform::LoopbackListenerOwner::CurrentUser;
    GatewayAdminClient client(GatewayAdminClient::loopbackUrl(port),
                              {.readCredential = [] { return testToken; }, .listenerOwner = [&owner](quint16) { return owner; }});
    runTask(client.fetchDevices());
    // Destroying the fake frees its port so the foreign listener below can take it.
    gateway.reset();

    // The foreign listener collects every byte any client sends it, so both the token and a bare
    // request would be seen.
    QTcpServer foreign;
    ASSERT_TRUE(foreign.listen(QHostAddress::LocalHost, port));
    owner = platform::LoopbackListenerOwner::OtherUser;
    QByteArray received;
    QObject::connect(&foreign, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = foreign.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, [&received, socket] { received += socket->readAll(); });
    });
    const auto error = errorOf<GatewayAdminError>(client.fetchDevices());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Gateway 端口被其他用户的程序占用，已拒绝发送本机管理凭据。");
    // Lets any bytes already on their way reach the listener before checking that none arrived,
    // neither the token nor a request without it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(received.contains(testToken.toUtf8()));
    EXPECT_TRUE(received.isEmpty());
}

// Each identifier is percent-encoded exactly once and kept as a single path segment; "." and ".."
// alone, and the empty id, are refused before sending as invalidResponse.
TEST(GatewayAdminTransport, IdentifiersAreEncodedOnceAsOnePathSegment)
{
    struct Case {
        QString id;
        QString path; // empty: refused before sending
    };
    // Worked cases: unreserved characters pass as they are, a space becomes %20, an existing %20
    // becomes %2520 so it is not decoded twice, slash, question mark and hash are encoded so they
    // cannot split the path, and non-ASCII text is encoded as its UTF-8 bytes.
    const QList<Case> cases{
        {"plain-id_1.x~", "v1/local/devices/plain-id_1.x~"},
        {"a b", "v1/local/devices/a%20b"},
        {"a%20b", "v1/local/devices/a%2520b"},
        {"../../health", "v1/local/devices/..%2F..%2Fhealth"},
        {"a/b?c#d", "v1/local/devices/a%2Fb%3Fc%23d"},
        {"设备é", "v1/local/devices/%E8%AE%BE%E5%A4%87%C3%A9"},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        FakeGateway server;
        // For the refused cases the route is registered with an empty path; it is never reached,
        // since no request is sent.
        server.on("DELETE", c.path, 204);
        auto client = clientFor(server);
        if (c.path.isEmpty()) {
            const auto error = errorOf<GatewayAdminError>(client->deleteDevice(c.id));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), GatewayAdminError::Kind::invalidResponse);
            EXPECT_TRUE(server.requests().isEmpty());
        } else {
            runTask(client->deleteDevice(c.id));
            ASSERT_EQ(server.requests().size(), 1);
            EXPECT_EQ(server.requests().first().path, c.path);
        }
    }
}

// Both identifiers of a route with two segments are encoded on their own, so "p/1" and "../r?x"
// stay inside their segments.
TEST(GatewayAdminTransport, ReapprovalEncodesBothIdentifiers)
{
    FakeGateway server;
    server.on("POST", "v1/local/projects/p%2F1/roots/..%2Fr%3Fx/reapprove", 204);
    auto client = clientFor(server);
    runTask(client->postProjectRootReapproval(QStringLiteral("p/1"), QStringLiteral("../r?x")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "v1/local/projects/p%2F1/roots/..%2Fr%3Fx/reapprove");
}

// Query values are percent-encoded, + included as %2B so it cannot be read as a space, and the
// value "a b&c=d+e/é" becomes one projectId item; an item without a value is sent as its bare name
// with no "=".
TEST(GatewayAdminTransport, QueryItemsAreEncodedAndAnEmptyQueryAddsNoQuestionMark)
{
    FakeGateway server;
    server.on("GET", "v1/local/codex/catalog", 200, "{}");
    auto client = clientFor(server);
    runTask(client->fetchCodexCatalog(QStringLiteral("a b&c=d+e/é")));
    runTask(client->send("v1/local/codex/catalog", "GET", std::nullopt, {QueryItem{"flag", std::nullopt}}));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).query, "projectId=a%20b%26c%3Dd%2Be%2F%C3%A9");
    EXPECT_EQ(server.requests().at(1).query, "flag");
}

// cancelAllRequests ends a request still waiting for its reply, and is a harmless no-op when
// nothing is in flight.
TEST(GatewayAdminTransport, CancelAllRequestsEndsRequestsInFlight)
{
    FakeGateway server;
    // The fake holds its reply back for 5 s, so only the cancellation scheduled at 50 ms can end
    // the call quickly.
    server.on("GET", "v1/local/devices", FakeGateway::Reply{200, R"({"devices": []})", 5s, {}});
    auto client = clientFor(server);
    client->cancelAllRequests(); // nothing in flight: returns at once

    QTimer::singleShot(50ms, client.get(), [&client] { client->cancelAllRequests(); });
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(errorOf<CancelledError>(client->fetchDevices()));
    // Well under the 5 s delay, which shows the call did not wait for the reply.
    EXPECT_LT(timer.elapsed(), 2000);

    // The client stays usable.
    server.on("GET", "v1/local/devices", 200, R"({"devices": []})");
    EXPECT_TRUE(runTask(client->fetchDevices()).isEmpty());
}

// Transport failures come out as GatewayTransportError carrying the underlying QNetworkReply
// error, not as server errors.
TEST(GatewayAdminTransport, TransportFailuresKeepTheirOwnError)
{
    // Listening on port 0 picks a free port; closing at once leaves a port where nothing listens,
    // so the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    GatewayAdminClient refused(GatewayAdminClient::loopbackUrl(port), {.readCredential = [] { return testToken; }});
    const auto refusal = errorOf<GatewayTransportError>(refused.fetchDevices());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->error(), QNetworkReply::ConnectionRefusedError);

    FakeGateway silent;
    silent.on("GET", "v1/local/devices", FakeGateway::Reply{200, "{}", 3s, {}});
    // The reply is held back 3 s and the time-out is 200 ms, so the request times out first.
    auto slow = clientFor(silent, {.requestTimeout = 200ms});
    const auto timeout = errorOf<GatewayTransportError>(slow->fetchDevices());
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->error(), QNetworkReply::TimeoutError);
    EXPECT_TRUE(timeout->isTimeout());
    EXPECT_EQ(timeout->description(), "请求超时。");

    // An overall deadline that passes before the reply fails the same way as a time-out, with the
    // same error code and message.
    auto pastDeadline = clientFor(silent, {.deadline = Deadline::after(100ms)});
    const auto late = errorOf<GatewayTransportError>(pastDeadline->fetchDevices());
    ASSERT_TRUE(late);
    EXPECT_EQ(late->error(), QNetworkReply::TimeoutError);
    EXPECT_EQ(late->description(), "请求超时。");
}

// A reply whose body ends before its announced length is a cut connection, whatever its status:
// not an answer, not the Gateway's error, nothing for the decoder. Qt ends some of them without
// an error (more often a POST), so each case is tried many times.
TEST(GatewayAdminTransport, ABodyShorterThanItsLengthIsACutConnection)
{
    using Call = std::function<QCoro::Task<>(GatewayAdminClient &)>;
    // Each case gives the body and how many of its bytes the fake actually writes before closing;
    // sent is always less than the body's size, down to 0 for headers only.
    const auto grant = DeviceGrantSelection::make(DeviceGrantScope::fullAccess, {});
    const QByteArray pairing = R"({"payload": "{\"pairingId\": \"p1\", \"v\": 1}", "expiresAt": "2099-01-01T00:00:00Z"})";
    const struct {
        const char *name;
        QString method;
        QString path;
        int status;
        QByteArray body;
        qsizetype sent;
        Call call;
    } cases[] = {
        {"project removed", "DELETE", "v1/local/projects/p", 200, R"({"ok": true})", 5,
         [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.deleteProject(QStringLiteral("p")); }},
        {"candidate ignored, headers only", "POST", "v1/local/project-candidates/ignore", 200, R"({"ok": true})", 0,
         [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.ignoreProjectCandidate(QStringLiteral("/work/p")); }},
        {"pairing created", "POST", "v1/local/pairings", 201, pairing, pairing.size() / 2,
         [grant](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.createPairing(QStringLiteral("ws://10.0.0.2:8787/v1/session"), grant); }},
        {"grant saved", "PUT", "v1/local/devices/d1/grant", 200, R"({"deviceGrant": {"version": 2, "scope": "fullAccess", "revision": 2}})", 20,
         [grant](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.updateDeviceGrant(QStringLiteral("d1"), grant); }},
        {"error reply", "GET", "v1/local/devices", 500, R"({"error": {"message": "拒绝"}})", 10,
         [](GatewayAdminClient &c) -> QCoro::Task<> { co_await c.fetchDevices(); }},
    };
    // One client serves all attempts of a case, so requests after the first may reuse a
    // connection.
    for (const auto &c : cases) {
        FakeGateway server;
        server.on(c.method, c.path, FakeGateway::Reply{c.status, c.body, {}, {}, c.sent});
        auto client = clientFor(server);
        for (int attempt = 1; attempt <= 20; ++attempt) {
            SCOPED_TRACE(testing::Message() << c.name << ", attempt " << attempt);
            // errorOf already fails the test when the call succeeds or ends with another error
            // type, so the if only guards the dereference.
            if (const auto cut = errorOf<GatewayTransportError>(c.call(*client))) {
                EXPECT_EQ(cut->error(), QNetworkReply::RemoteHostClosedError);
                EXPECT_EQ(cut->description(), "网络连接已中断。");
            }
        }
    }
}

// A stalled reply must end in a time-out or a cancellation, never in a success carrying the 200
// status.
TEST(GatewayAdminTransport, AReplyCutOffAfterItsHeadersIsNoAnswer)
{
    // Headers and the start of a body, then silence: the status alone must not pass for a reply.
    QTcpServer stalling;
    ASSERT_TRUE(stalling.listen(QHostAddress::LocalHost, 0));
    // Writes headers announcing 100 bytes and then 13 bytes of body, then nothing more while the
    // connection stays open.
    QObject::connect(&stalling, &QTcpServer::newConnection, [&stalling] {
        while (QTcpSocket *socket = stalling.nextPendingConnection())
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"devices\": [");
    });
    GatewayAdminClient::Options options{.requestTimeout = 300ms, .readCredential = [] { return testToken; }};
    GatewayAdminClient timedOut(GatewayAdminClient::loopbackUrl(stalling.serverPort()), options);
    const auto timeout = errorOf<GatewayTransportError>(timedOut.fetchDevices());
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->error(), QNetworkReply::TimeoutError);
    EXPECT_EQ(timeout->description(), "请求超时。");

    // The time-out is now longer than the wait, so the cancellation at 200 ms is what ends the
    // call.
    options.requestTimeout = 5s;
    GatewayAdminClient cancelled(GatewayAdminClient::loopbackUrl(stalling.serverPort()), options);
    QTimer::singleShot(200ms, &cancelled, [&cancelled] { cancelled.cancelAllRequests(); });
    EXPECT_TRUE(errorOf<CancelledError>(cancelled.fetchDevices()));
}

// The time-out applies to each gap between incoming bytes; a slow but steady reply that takes
// longer than the time-out in total still succeeds.
TEST(GatewayAdminTransport, TheTimeOutCountsOnlyQuietTimeNotTheWholeRequest)
{
    // The body trickles in over twice the time-out, never quiet for long. The gaps are a tenth of
    // the time-out, so a loaded machine that delays a tick still does not make it quiet.
    constexpr auto timeout = 1000ms;
    // The body is 37 bytes: 13 for the opening, 22 blanks, 2 for the closing.
    const QByteArray body = R"({"devices": [)" + QByteArray(22, ' ') + "]}";
    QTcpServer trickling;
    ASSERT_TRUE(trickling.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&trickling, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = trickling.nextPendingConnection()) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\n\r\n");
            auto *tick = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(0);
            QObject::connect(tick, &QTimer::timeout, socket, [socket, tick, sent, &body] {
                // The first tick writes the 13-byte opening (37 − 24), each later tick one byte,
                // so 25 ticks 100 ms apart take about 2.5 s in all while no gap exceeds 100 ms.
                const qsizetype chunk = *sent == 0 ? body.size() - 24 : 1;
                socket->write(body.mid(*sent, chunk));
                *sent += chunk;
                if (*sent >= body.size())
                    tick->stop();
            });
            tick->start(timeout / 10);
        }
    });
    GatewayAdminClient patient(GatewayAdminClient::loopbackUrl(trickling.serverPort()),
                               {.requestTimeout = timeout, .readCredential = [] { return testToken; }});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(runTask(patient.fetchDevices()).isEmpty());
    // More than twice the time-out passed, which shows the time-out did not count the whole
    // request.
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2 * timeout);
}

// A task still pending when its client is destroyed ends as CancelledError rather than hanging or
// touching the freed client.
TEST(GatewayAdminTransport, ADroppedClientEndsItsRequestsAsCancelled)
{
    FakeGateway server;
    server.on("GET", "v1/local/devices", FakeGateway::Reply{200, R"({"devices": []})", 100ms, {}});
    auto client = clientFor(server);
    auto task = client->fetchDevices();
    client.reset();
    EXPECT_TRUE(errorOf<CancelledError>(std::move(task)));
}

// --- The token file

namespace {

// Writes the content to one fixed path in the home folder, truncating what was there, and sets the
// permissions only after writing; each call overwrites the file an earlier call returned.
QString writeTokenFile(const QByteArray &content, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    const QString path = QDir::homePath() + "/token";
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    file.close();
    file.setPermissions(permissions);
    return path;
}

} // namespace

// readToken accepts a file whose content, after trimming surrounding whitespace, is valid UTF-8 of
// exactly 64 characters, counted as characters rather than bytes; anything else throws
// GatewayAdminError.
TEST(LocalAdminCredentialStore, ReadsOnlyAPrivateTokenOfSixtyFourCharacters)
{
    const QByteArray token(64, 'a');
    struct Case {
        const char *name;
        QByteArray content;
        bool accepted;
    };
    // The 64 é characters are 128 bytes of UTF-8 and still pass, while a tab inside makes 65
    // characters and fails.
    const QList<Case> cases{
        {"exact", token, true},
        {"trailing line break", token + "\n", true},
        {"surrounding blanks", "  \t" + token + " \r\n", true},
        {"63", token.left(63), false},
        {"65", token + "b", false},
        {"empty", "", false},
        {"not UTF-8", QByteArray(63, 'a') + "\xff", false},
        {"64 non-ASCII characters", QString(64, QChar(0x00e9)).toUtf8(), true},
        // "\r\n" is one character of two units.
        {"64 characters with a CRLF inside", token.left(31) + "\r\n" + token.left(32), true},
        {"65 characters with a tab inside", token.left(32) + "\t" + token.left(32), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LocalAdminCredentialStore store(writeTokenFile(c.content));
        if (c.accepted) {
            // An accepted token is returned trimmed, as the expected value is computed.
            EXPECT_EQ(store.readToken(), QString::fromUtf8(c.content).trimmed());
        } else {
            EXPECT_THROW(store.readToken(), GatewayAdminError);
        }
    }
}

// Beyond content, the file must be a regular file owned by the user, not a link, not readable by
// others and not too large.
TEST(LocalAdminCredentialStore, RefusesMissingLinkedSharedForeignAndSpecialFiles)
{
    const QString real = writeTokenFile(QByteArray(64, 'a'));
    // A refusal keeps its cause and logs it, without the token.
    auto refused = [](const QString &path) {
        const pylora::test::LogCapture warnings;
        try {
            LocalAdminCredentialStore(path).readToken();
        } catch (const GatewayAdminError &error) {
            EXPECT_FALSE(error.cause().isEmpty());
            EXPECT_EQ(warnings.entries().size(), 1u);
            for (const auto &[category, message] : warnings.entries()) {
                EXPECT_EQ(category, "pylora.gateway.credential");
                EXPECT_TRUE(message.contains(error.cause())) << message.toStdString();
                EXPECT_FALSE(message.contains(QString(64, QLatin1Char('a'))));
            }
            return error.kind() == GatewayAdminError::Kind::localAdminCredentialUnavailable;
        }
        return false;
    };
    EXPECT_FALSE(refused(real));
    EXPECT_TRUE(refused(QDir::homePath() + "/missing"));

    const QString link = QDir::homePath() + "/link";
    ASSERT_TRUE(QFile::link(real, link));
    // A link is refused even though it points at a valid token file.
    EXPECT_TRUE(refused(link));

    // A FIFO must neither block the open nor be read.
    const QString fifo = QDir::homePath() + "/fifo";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(refused(fifo));

    EXPECT_TRUE(refused(QDir::homePath())); // a folder

    // Only the ReadOther bit differs from the valid file written first.
    EXPECT_TRUE(refused(writeTokenFile(QByteArray(64, 'a'), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther)));

    // Trimmed, this content would be a valid token; the file is refused for its size alone.
    const QString big = writeTokenFile(QByteArray(64, 'a') + QByteArray(8192, ' '));
    EXPECT_TRUE(refused(big));

    // Another user's file (the tests may run as root, which can hand the file over).
    const QString foreign = writeTokenFile(QByteArray(64, 'a'));
    // Handing the file to another uid only works with the privileges to do so; without them the
    // case is skipped.
    if (::chown(QFile::encodeName(foreign).constData(), ::geteuid() + 4242, ::getegid()) == 0) {
        EXPECT_TRUE(refused(foreign));
    }
}

// A store reads the file again when it has changed, in whatever way, and refuses it once it is no
// longer acceptable, even after earlier successful reads.
TEST(LocalAdminCredentialStore, ReadsTheFileAgainWhenItChanges)
{
    const QByteArray first(64, 'a');
    const QByteArray second(64, 'b');
    // An hour ago: a token the Gateway wrote long before.
    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Sets the modification time through an open handle, so a rewrite can be made to look
    // unchanged by its time.
    auto setModified = [](const QString &path, const QDateTime &time) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    auto rewriteInPlace = [&second](const QString &path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(second);
    };
    struct Case {
        const char *name;
        bool written;                      // the file was just written when first read
        std::function<void(const QString &)> change;
        std::optional<QByteArray> expected; // nothing: refused
    };
    const QList<Case> cases{
        {"replaced", false,
         [&second](const QString &path) {
             const QString next = writeTokenFile(second);
             ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()), 0);
         },
         second},
        {"rewritten in place, same size, modification time put back", false,
         [&](const QString &path) {
             rewriteInPlace(path);
             setModified(path, longAgo);
         },
         second},
        {"rewritten in place at once after being written", true, rewriteInPlace, second},
        {"opened to others", false,
         [](const QString &path) { ::chmod(QFile::encodeName(path).constData(), 0644); }, std::nullopt},
        {"removed", false, [](const QString &path) { QFile::remove(path); }, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QDir::homePath() + "/kept-token";
        // The previous case may have left the file in place; the fresh token is written at the
        // shared "token" path and renamed here, leaving that path free for the "replaced" case.
        QFile::remove(path);
        writeTokenFile(first);
        ASSERT_TRUE(QFile::rename(QDir::homePath() + "/token", path));
        // Old files get a time an hour back; a case marked written keeps the fresh time, so its
        // change comes within the same time stamp range as the first write.
        if (!c.written)
            setModified(path, longAgo);
        const LocalAdminCredentialStore store(path);
        // Read twice before the change, so a copy the store might keep from the first read is in
        // play when the file changes.
        ASSERT_EQ(store.readToken(), QString::fromLatin1(first));
        ASSERT_EQ(store.readToken(), QString::fromLatin1(first));
        c.change(path);
        if (c.expected) {
            EXPECT_EQ(store.readToken(), QString::fromLatin1(*c.expected));
            // Another store of the same file sees the same.
            EXPECT_EQ(LocalAdminCredentialStore(path).readToken(), QString::fromLatin1(*c.expected));
        } else {
            EXPECT_THROW(store.readToken(), GatewayAdminError);
        }
    }
}

// A token rewritten in place through a shared mapping keeps the file's inode and size, and its
// times too (a page already written to takes the next write without a fault, so no time
// update): only the bytes tell the new token from the old.
TEST(LocalAdminCredentialStore, EveryRequestCarriesTheTokenTheFileHoldsNow)
{
    const QByteArray first(64, 'a');
    const QByteArray second(64, 'b');
    const QString path = writeTokenFile(first);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Maps the token's 64 bytes shared, so a memcpy into the mapping changes the file without a
    // write call.
    void *mapped = ::mmap(nullptr, size_t(first.size()), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto unmap = qScopeGuard([&] {
        ::munmap(mapped, size_t(first.size()));
        ::close(fd);
    });
    // Copying the bytes already there marks the page written before the time is set, so the later
    // copy of the new token lands without a time update.
    std::memcpy(mapped, first.constData(), size_t(first.size()));
    // Written an hour ago, as a token the Gateway wrote when it started.
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::futimens(fd, times), 0);

    FakeGateway server;
    server.on("GET", "v1/local/devices", 200, R"({"devices": []})");
    const LocalAdminCredentialStore store(path);
    // The store is copied into the lambda, and every request calls readToken on it.
    auto client = clientFor(server, {.readCredential = [store] { return store.readToken(); }});
    runTask(client->fetchDevices());
    // Two requests before the change, so anything the store kept from its first read is in use
    // when the bytes change.
    runTask(client->fetchDevices());
    struct stat before {};
    ASSERT_EQ(::lstat(name.constData(), &before), 0);

    std::memcpy(mapped, second.constData(), size_t(second.size()));
    struct stat after {};
    ASSERT_EQ(::lstat(name.constData(), &after), 0);
    // Inode and size are unchanged, so only the bytes tell the new token from the old.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    runTask(client->fetchDevices());

    ASSERT_EQ(server.requests().size(), 3);
    // The second request still carries the first token and the third the new one, read through the
    // same store.
    EXPECT_EQ(server.requests().at(1).headers.value("authorization"), "Bearer " + first);
    EXPECT_EQ(server.requests().at(2).headers.value("authorization"), "Bearer " + second);
}

// The default path is the canonical .local/share folder under home, followed by the application's
// folder and the token's file name.
TEST(LocalAdminCredentialStore, TheDefaultStoreLivesInTheSupportFolder)
{
    EXPECT_EQ(LocalAdminCredentialStore().tokenPath(),
              QDir(QDir::homePath() + "/.local/share").canonicalPath() + "/Pylora/local-admin-token");
}
