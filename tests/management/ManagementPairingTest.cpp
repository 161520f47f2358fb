/*
 * Drives GatewayManagementModel's pairing flow against a FakeGateway inside a ManagementFixture,
 * and reads the flow's state from the model's flags through flowState. bringTo puts a fresh
 * fixture into Idle, Waiting, Showing or Completed by scripting the fake's replies and running
 * real events. It then asserts the state and clears the recorded requests, so each test sees only
 * what its own event sends. The table test scripts the replies, runs one event coroutine, and
 * compares the state, error text, request lines and shown code id. The other tests cover the relay
 * request body, a revoke racing a status read, closed send gates against cancelled tokens, and
 * creates that are overtaken or doubled.
 */
#include "ManagementFixture.h"

namespace pylora::management::test {

namespace {

// The POST endpoint that creates a code; codePath is the resource for code p1, which the status
// read GETs and the revoke DELETEs.
const QString pairings = QStringLiteral("v1/local/pairings");
const QString codePath = QStringLiteral("v1/local/pairings/p1");
// invalid and notFound are compared with pairingErrorMessage verbatim, so they must match the
// model's texts exactly.
const QString invalid = QStringLiteral("Gateway 返回了无效响应。");
const QString notFound = QStringLiteral("未找到该配对码。");

// The flow's state as the pages read it from the members.
QString flowState(const GatewayManagementModel &m)
{
    // The checks run in order: completion wins over everything; with no connection the flow is
    // Idle; a create that runs while a code is shown reads as Revoking, because such a create
    // first deletes the old code; otherwise a connection without a code (a failed create) is
    // Waiting, and one with a code is Showing.
    if (m.pairingCompleted())
        return QStringLiteral("Completed");
    if (!m.hasPairingConnection())
        return QStringLiteral("Idle");
    if (m.isCreatingPairing())
        return m.hasPairingCode() ? QStringLiteral("Revoking") : QStringLiteral("Creating");
    return m.hasPairingCode() ? QStringLiteral("Showing") : QStringLiteral("Waiting");
}

// Every create here asks for the full-access grant with no extra entries; RelayCodeCarriesTheRoute
// checks that this scope reaches the request body.
gateway::DeviceGrantSelection fullAccess()
{
    return gateway::DeviceGrantSelection::make(gateway::DeviceGrantScope::fullAccess, {});
}

const PairingConnection direct = PairingConnection::direct(QStringLiteral("ws://192.168.1.5:8787/v1/session"));

// Idle needs nothing. Waiting comes from a create the fake refuses, and Showing from one it
// answers with code p1. Completed is Showing plus a status read that reports p1 as used by device
// d1.
void bringTo(ManagementFixture &f, const QString &state)
{
    if (state == QLatin1String("Idle"))
        return;
    if (state == QLatin1String("Waiting")) {
        // A server error leaves the connection recorded but no code, which flowState reads as
        // Waiting.
        f.server.on("POST", pairings, 500, errorBody(QStringLiteral("暂不可用")));
    } else {
        f.server.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("p1")));
    }
    f.run(f.model->createPairing(direct, fullAccess()));
    if (state == QLatin1String("Completed")) {
        f.server.on("GET", codePath, 200, pairingStatusBody("p1", "used", QStringLiteral("d1")));
        f.run(f.model->refreshPairingStatus());
    }
    ASSERT_EQ(flowState(*f.model), state);
    // Without this, the setup's POST and GET would show up in every row's expected request list.
    f.server.clearRequests();
}

// Formats each recorded request as "METHOD path" in arrival order, so a row can state the exact
// sequence; an event that sends nothing gives an empty list.
QStringList requestLines(const FakeGateway &server)
{
    QStringList lines;
    for (const auto &request : server.requests())
        lines.append(request.method + QLatin1Char(' ') + request.path);
    return lines;
}

} // namespace

// The transitions of the pairing flow, one row each: the state it starts in, the Gateway's
// answers, the event, and the state, error text and requests that follow.
TEST(ManagementPairing, EachEventMovesThePairingToTheStateTheGatewaysAnswersGive)
{
    // script installs the fake's replies after bringTo, and event is the coroutine under test.
    // codeId is the pairingId expected on the shown code, and it defaults to empty when no code
    // should remain.
    struct Row {
        const char *name;
        QString from;
        std::function<void(FakeGateway &)> script;
        std::function<QCoro::Task<>(GatewayManagementModel &)> event;
        QString to;
        QString error;
        QStringList requests;
        QString codeId = {};
    };
    const auto poll = [](GatewayManagementModel &m) { return m.refreshPairingStatus(); };
    const auto create = [](GatewayManagementModel &m) { return m.createPairing(direct, fullAccess()); };
    // The revoke's result is dropped through co_await so it fits the Task<> slot;
    // RevokeDoesNotLeaveTheRefreshBusy reads that result directly.
    const auto revoke = [](GatewayManagementModel &m) -> QCoro::Task<> { co_await m.revokePairingCode(); };
    // cancelPairing is synchronous, so it is wrapped in a coroutine that finishes at once.
    const auto cancel = [](GatewayManagementModel &m) -> QCoro::Task<> {
        m.cancelPairing();
        co_return;
    };
    // Builds a script that answers the code's GET with the given state, optional device and
    // pairing id. The id defaults to p1, so only the mismatched-id row overrides it and gets the
    // invalid-response error.
    const auto status = [](const char *state, std::optional<QString> device = std::nullopt, const char *id = "p1") {
        return [=](FakeGateway &s) { s.on("GET", codePath, 200, pairingStatusBody(id, state, device)); };
    };
    // Answers the revoke with the given state and also offers a new code p2. The rows then show
    // which DELETE answers go on to a POST: expired does; pending stops with the retry error; used
    // completes the pairing.
    const auto deleteReply = [](const char *state, std::optional<QString> device = std::nullopt) {
        return [=](FakeGateway &s) {
            s.on("DELETE", codePath, 200, pairingStatusBody("p1", state, device));
            s.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("p2")));
        };
    };
    const QList<Row> rows{
        {"create from idle", "Idle", [](FakeGateway &s) { s.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("p1"))); }, create,
         "Showing", {}, {"POST v1/local/pairings"}, "p1"},
        {"create fails", "Idle", [](FakeGateway &s) { s.on("POST", pairings, 500, errorBody(QStringLiteral("暂不可用"))); }, create,
         "Waiting", "暂不可用", {"POST v1/local/pairings"}},
        {"pending", "Showing", status("pending"), poll, "Showing", {}, {"GET v1/local/pairings/p1"}, "p1"},
        {"used", "Showing", status("used", QStringLiteral("d1")), poll, "Completed", {}, {"GET v1/local/pairings/p1"}},
        {"used without device", "Showing", status("used"), poll, "Showing", invalid, {"GET v1/local/pairings/p1"}, "p1"},
        {"another pairing id", "Showing", status("pending", std::nullopt, "p9"), poll, "Showing", invalid, {"GET v1/local/pairings/p1"}, "p1"},
        {"expired makes a new code without a revoke", "Showing",
         [](FakeGateway &s) {
             // An expired code is replaced by a direct POST, with no DELETE first, since the
             // Gateway already reports it dead.
             s.on("GET", codePath, 200, pairingStatusBody("p1", "expired"));
             s.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("p2")));
         },
         poll, "Showing", {}, {"GET v1/local/pairings/p1", "POST v1/local/pairings"}, "p2"},
        {"invalidated", "Showing", status("invalidated"), poll, "Idle", "配对已结束，请重新生成二维码。", {"GET v1/local/pairings/p1"}},
        // A restarted Gateway no longer knows the code: void, whatever the text says.
        {"a code the Gateway no longer knows ends the pairing", "Showing", [](FakeGateway &s) { s.on("GET", codePath, 404, errorBody(notFound)); },
         poll, "Idle", "配对已结束，请重新生成二维码。", {"GET v1/local/pairings/p1"}},
        {"the same text with another status is a passing failure", "Showing", [](FakeGateway &s) { s.on("GET", codePath, 500, errorBody(notFound)); },
         poll, "Showing", notFound, {"GET v1/local/pairings/p1"}, "p1"},
        {"waiting poll makes a code", "Waiting", [](FakeGateway &s) { s.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("p2"))); },
         poll, "Showing", {}, {"POST v1/local/pairings"}, "p2"},
        {"poll while idle", "Idle", [](FakeGateway &) {}, poll, "Idle", {}, {}},
        {"poll when completed", "Completed", [](FakeGateway &) {}, poll, "Completed", {}, {}},
        {"create over a shown code revokes it first", "Showing", deleteReply("expired"), create, "Showing", {},
         {"DELETE v1/local/pairings/p1", "POST v1/local/pairings"}, "p2"},
        {"revoke still pending", "Showing", deleteReply("pending"), create, "Showing", QStringLiteral("旧二维码尚未确认作废，请重试。") + invalid,
         {"DELETE v1/local/pairings/p1"}, "p1"},
        {"revoke finds the code used", "Showing", deleteReply("used", QStringLiteral("d1")), create, "Completed", {},
         {"DELETE v1/local/pairings/p1"}},
        {"revoke of a code the Gateway no longer knows makes the new one", "Showing",
         [](FakeGateway &s) {
             // A 404 with no body on the DELETE counts as the code being gone, so the create goes
             // on and shows p2.
             s.on("DELETE", codePath, 404);
             s.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("p2")));
         },
         create, "Showing", {}, {"DELETE v1/local/pairings/p1", "POST v1/local/pairings"}, "p2"},
        {"revoke with no code", "Idle", [](FakeGateway &) {}, revoke, "Idle", {}, {}},
        {"revoke of a shown code", "Showing", deleteReply("invalidated"), revoke, "Idle", {}, {"DELETE v1/local/pairings/p1"}},
        {"cancel keeps a shown code", "Showing", [](FakeGateway &) {}, cancel, "Showing", {}, {}, "p1"},
        {"cancel after completion resets", "Completed", [](FakeGateway &) {}, cancel, "Idle", {}, {}},
    };
    // Each row gets a fresh fixture so no state leaks between rows; SCOPED_TRACE names the failing
    // row.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ManagementFixture f;
        bringTo(f, row.from);
        row.script(f.server);
        f.run(row.event(*f.model));
        EXPECT_EQ(flowState(*f.model), row.to);
        EXPECT_EQ(f.model->pairingErrorMessage(), row.error);
        EXPECT_EQ(requestLines(f.server), row.requests);
        // pairingCode is optional; an absent code compares as an empty QString, matching rows that
        // leave codeId at its default.
        EXPECT_EQ(f.model->pairingCode() ? f.model->pairingCode()->pairingId : QString(), row.codeId);
        if (row.to == QLatin1String("Completed")) {
            // Every path to Completed in the table reports device d1, so one expected id serves
            // all those rows.
            EXPECT_EQ(f.model->pairingResult()->deviceId, QStringLiteral("d1"));
        }
    }
}

// The one POST for a relay code must carry the transport, the relay base URL, the route id and the
// grant scope as JSON fields.
TEST(ManagementPairing, RelayCodeCarriesTheRoute)
{
    ManagementFixture f;
    f.server.on("POST", pairings, 200, pairingCodeBody(QStringLiteral("r1")));
    f.run(f.model->createPairing(PairingConnection::relay(QStringLiteral("https://relay.example"), QStringLiteral("route-7")), fullAccess()));
    ASSERT_EQ(f.server.requests().size(), 1);
    // A body that is not a JSON object parses to an empty object, so every field check below would
    // fail rather than pass by accident.
    const auto body = QJsonDocument::fromJson(f.server.requests().first().body).object();
    EXPECT_EQ(body.value("transport").toString(), QStringLiteral("relay"));
    EXPECT_EQ(body.value("relayBaseURL").toString(), QStringLiteral("https://relay.example"));
    EXPECT_EQ(body.value("routeId").toString(), QStringLiteral("route-7"));
    EXPECT_EQ(body.value("grant").toObject().value("scope").toString(), QStringLiteral("fullAccess"));
}

// A revoke that overtakes a status read must not leave the read's busy mark behind: later
// polls would be refused and a used code never reported.
TEST(ManagementPairing, RevokeDoesNotLeaveTheRefreshBusy)
{
    ManagementFixture f;
    bringTo(f, QStringLiteral("Showing"));
    // The 300 ms delay keeps the GET in flight so the revoke starts while the read still holds its
    // busy mark.
    f.server.on("GET", codePath, FakeGateway::Reply{200, pairingStatusBody("p1", "pending"), 300ms, {}});
    // The task is held rather than run, yet isRefreshingPairing is already true, so the read has
    // begun before the revoke.
    auto polling = f.model->refreshPairingStatus();
    ASSERT_TRUE(f.model->isRefreshingPairing());
    f.server.on("DELETE", codePath, 500, errorBody(QStringLiteral("忙")));
    // The DELETE fails, so the revoke returns false and the code stays shown; the overtaken read
    // is then allowed to finish.
    EXPECT_FALSE(f.run(f.model->revokePairingCode()));
    f.run(std::move(polling));
    // A leftover busy mark would make the next refresh refuse to send, and the used state below
    // would never be seen.
    EXPECT_FALSE(f.model->isRefreshingPairing());

    f.server.on("GET", codePath, 200, pairingStatusBody("p1", "used", QStringLiteral("d1")));
    f.run(f.model->refreshPairingStatus());
    EXPECT_TRUE(f.model->pairingCompleted());
}

// A send gate that refuses (a maintenance hold) is a failure like any other: each step
// publishes the gate's text, so the page shows why and polls slowly. Only a cancelled page
// task stays silent.
TEST(ManagementPairing, AClosedGatePublishesItsTextAndACancelledTaskNothing)
{
    // The text every refused step is expected to publish; the revoke row puts the retry prefix in
    // front of it.
    const QString gate = QStringLiteral("已取消。");
    struct Row {
        const char *name;
        const char *from;
        std::function<QCoro::Task<>(GatewayManagementModel &, Cancellation)> event;
        const char *to;
        QString error;
    };
    const Row rows[] = {
        {"create", "Idle", [](GatewayManagementModel &m, Cancellation t) { return m.createPairing(direct, fullAccess(), t); }, "Waiting", gate},
        {"poll with a code", "Showing", [](GatewayManagementModel &m, Cancellation t) { return m.refreshPairingStatus(t); }, "Showing", gate},
        {"poll without a code", "Waiting", [](GatewayManagementModel &m, Cancellation t) { return m.refreshPairingStatus(t); }, "Waiting", gate},
        {"revoke", "Showing", [](GatewayManagementModel &m, Cancellation t) -> QCoro::Task<> { co_await m.revokePairingCode(t); }, "Showing",
         QStringLiteral("旧二维码尚未确认作废，请重试。") + gate},
    };
    for (const Row &row : rows) {
        // Each row runs twice with the gate closed; the second pass also cancels the token, and
        // the token must win, leaving the state and error exactly as bringTo left them.
        for (const bool cancelled : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (cancelled ? ", task cancelled" : ", gate closed"));
            ManagementFixture f;
            bringTo(f, QString::fromUtf8(row.from));
            // Saved so the cancelled pass can show that the earlier error text, such as Waiting's,
            // is neither replaced nor cleared.
            const QString before = f.model->pairingErrorMessage();
            Cancellation token;
            if (cancelled)
                token.cancel();
            f.canManage = false;
            f.run(row.event(*f.model, token));
            // With the gate closed, a create from Idle ends in Waiting just as a failed create
            // does, while polls and revokes keep their state.
            EXPECT_EQ(flowState(*f.model), QString::fromUtf8(cancelled ? row.from : row.to));
            EXPECT_EQ(f.model->pairingErrorMessage(), cancelled ? before : row.error);
            EXPECT_FALSE(f.model->isCreatingPairing());
            // No pass sends anything, so both the gate and the token are checked before any
            // request goes out.
            EXPECT_TRUE(f.server.requests().isEmpty());
        }
    }
}

// A reply after cancelPairing is dropped, and a create while one runs sends nothing.
TEST(ManagementPairing, AnOvertakenOrSecondCreateChangesNothing)
{
    ManagementFixture f;
    // The 200 ms delay keeps the POST in flight while cancelPairing runs, so its reply lands after
    // the cancel.
    f.server.on("POST", pairings, FakeGateway::Reply{200, pairingCodeBody(QStringLiteral("late")), 200ms, {}});
    auto creating = f.model->createPairing(direct, fullAccess());
    f.model->cancelPairing();
    f.run(std::move(creating));
    // The late code is dropped, and the creating flag is still cleared when the overtaken task
    // ends.
    EXPECT_FALSE(f.model->hasPairingCode()) << "a reply after cancelPairing is dropped";
    EXPECT_FALSE(f.model->isCreatingPairing());

    // A second create while one runs sends nothing.
    f.server.clearRequests();
    f.server.on("POST", pairings, FakeGateway::Reply{200, pairingCodeBody(QStringLiteral("p1")), 100ms, {}});
    // The first create stays in flight for 100 ms; the second runs to its end in that time and
    // must send nothing, leaving one POST.
    auto first = f.model->createPairing(direct, fullAccess());
    f.run(f.model->createPairing(direct, fullAccess()));
    f.run(std::move(first));
    EXPECT_EQ(f.server.requests().size(), 1);
}

} // namespace pylora::management::test
