/*
 * Checks, against a FakeGateway, that each admin operation of GatewayAdminClient sends the
 * expected method, path, query and JSON body, and that it decodes, checks or rejects what comes
 * back. Every test registers canned replies with on(), makes a client with clientFor and drives
 * the client's coroutines to the end with runTask, which rethrows any failure; the fake records
 * each request for the assertions. The tests rely on a later on() for the same method and path
 * taking the place of the earlier reply. The last part covers sessionCommand, which wraps a method
 * name and parameters in a versioned envelope and hands the reply's result object to a
 * caller-supplied decoder.
 */
#include "ClientTestSupport.h"

#include <QJsonArray>
#include <QUuid>

using namespace std::chrono_literals;
using namespace pylora;
using namespace pylora::gateway;
using namespace pylora::gateway::test;

namespace {

// Canned replies shaped the way each operation's decoder needs them, so a passing call also shows
// the reply was parsed; grantJson is spliced into deviceJson and into the grant update's reply.
const QByteArray grantJson = R"({"version": 2, "scope": "projects", "projectIds": ["p1"], "revision": 3})";
const QByteArray deviceJson = R"({"id": "d1", "name": "iPhone", "createdAt": "2026-01-01T00:00:00Z", "deviceGrant": )" + grantJson + "}";
const QByteArray projectJson = R"({"id": "p1", "name": "App", "path": "/home/u/app", "available": true, "sessionCount": 2})";
// The payload is itself JSON carried as a string, which is why its inner quotes are escaped twice:
// once for JSON, once inside the raw literal.
const QByteArray pairingCodeJson = R"({"payload": "{\"pairingId\":\"pa1\",\"v\":1}", "expiresAt": "2026-01-01T00:05:00Z"})";
const QByteArray pairingStatusJson = R"({"pairingId": "pa1", "status": "pending", "expiresAt": "2026-01-01T00:05:00Z"})";
const QByteArray maintenanceJson = R"({"processId": 42, "instanceId": "i", "hostId": "h", "phase": "idle"})";
const QByteArray notificationJson = R"({"configured": true, "enabled": false, "pending": 0, "pendingCancellationCount": 0, "apnsAccepted": 5})";

// One row of the table below: call runs one client method, and method, path and body are what the
// fake must record for it; reply is what the fake answers so that the call succeeds.
struct Operation {
    const char *name;
    std::function<QCoro::Task<>(GatewayAdminClient &)> call;
    QString method;
    QString path;
    QByteArray reply;
    std::optional<QJsonObject> body; // nothing: no body sent
};

// Awaits a typed task and drops its value, so operations with different result types all fit the
// single Task<> signature in Operation; a thrown failure still passes through unchanged to
// runTask.
template <typename T>
QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

} // namespace

// One table of operations checked in a loop, so adding an operation to the client means adding one
// row here.
TEST(GatewayAdminOperations, EachOperationSendsItsMethodPathAndBody)
{
    // The selection is built with its ids out of order and selectionJson lists them as p1, p2 with
    // no revision, so the grant the client sends must carry the ids in that order and only
    // version, scope and projectIds.
    const auto selection = DeviceGrantSelection::make(DeviceGrantScope::projects, {"p2", "p1"});
    const QJsonObject selectionJson{{"version", 2}, {"scope", "projects"}, {"projectIds", QJsonArray{"p1", "p2"}}};
    UpdateMaintenanceRequest maintenanceRequest;
    maintenanceRequest.action = UpdateMaintenanceRequest::Action::Cancel;
    maintenanceRequest.operationId = "op";
    // Rows worth noting: the id "d 1" must reach the path as d%201, the relay pairing adds
    // transport, relayBaseURL and routeId to the same path as the direct one, and
    // putCodexConfigValue parses its text argument into a JSON object before sending it with
    // mergeStrategy "replace".
    const QList<Operation> operations{
        {"fetchDevices", [](auto &c) { return discard(c.fetchDevices()); }, "GET", "v1/local/devices", R"({"devices": [)" + deviceJson + "]}", {}},
        {"updateDeviceGrant", [&](auto &c) { return discard(c.updateDeviceGrant("d 1", selection)); }, "PUT",
         "v1/local/devices/d%201/grant", R"({"deviceGrant": )" + grantJson + "}", selectionJson},
        {"deleteDevice", [](auto &c) { return discard(c.deleteDevice("d1")); }, "DELETE", "v1/local/devices/d1", "", {}},
        {"postRelayIdentityReset", [](auto &c) { return discard(c.postRelayIdentityReset()); }, "POST",
         "v1/local/relay/identity/reset", "", {}},
        {"createPairing", [&](auto &c) { return discard(c.createPairing("ws://192.168.1.2:8787/v1/session", selection)); },
         "POST", "v1/local/pairings", pairingCodeJson,
         QJsonObject{{"endpoint", "ws://192.168.1.2:8787/v1/session"}, {"grant", selectionJson}}},
        {"createRelayPairing", [&](auto &c) { return discard(c.createRelayPairing("https://relay.example", "r1", selection)); },
         "POST", "v1/local/pairings", pairingCodeJson,
         QJsonObject{{"transport", "relay"}, {"relayBaseURL", "https://relay.example"}, {"routeId", "r1"}, {"grant", selectionJson}}},
        {"fetchPairingStatus", [](auto &c) { return discard(c.fetchPairingStatus("pa1")); }, "GET", "v1/local/pairings/pa1", pairingStatusJson, {}},
        {"deletePairing", [](auto &c) { return discard(c.deletePairing("pa1")); }, "DELETE", "v1/local/pairings/pa1", pairingStatusJson, {}},
        {"fetchProjects", [](auto &c) { return discard(c.fetchProjects()); }, "GET", "v1/local/projects", R"({"projects": []})", {}},
        {"createProject", [](auto &c) { return discard(c.createProject("App", "/home/u/app")); }, "POST", "v1/local/projects",
         R"({"project": )" + projectJson + "}", QJsonObject{{"name", "App"}, {"path", "/home/u/app"}}},
        {"updateProjectName", [](auto &c) { return discard(c.updateProjectName("p1", "New")); }, "PATCH", "v1/local/projects/p1",
         R"({"project": )" + projectJson + "}", QJsonObject{{"name", "New"}}},
        {"deleteProject", [](auto &c) { return discard(c.deleteProject("p1")); }, "DELETE", "v1/local/projects/p1", "", {}},
        {"linkProjectToCodex", [](auto &c) { return discard(c.linkProjectToCodex("p1")); }, "POST", "v1/local/projects/p1/codex", "", {}},
        {"fetchProjectCandidates", [](auto &c) { return discard(c.fetchProjectCandidates()); }, "GET", "v1/local/project-candidates",
         R"({"candidates": []})", {}},
        {"ignoreProjectCandidate", [](auto &c) { return discard(c.ignoreProjectCandidate("/home/u/x")); }, "POST",
         "v1/local/project-candidates/ignore", "", QJsonObject{{"path", "/home/u/x"}}},
        {"fetchDiagnosticsExport", [](auto &c) { return discard(c.fetchDiagnosticsExport()); }, "GET", "v1/local/diagnostics/export", "log", {}},
        {"requestAppServerRestart", [](auto &c) { return discard(c.requestAppServerRestart()); }, "POST", "v1/local/app-server/restart",
         R"({"status": "whatever"})", {}},
        {"fetchNotificationStatus", [](auto &c) { return discard(c.fetchNotificationStatus()); }, "GET", "v1/local/notifications", notificationJson, {}},
        {"postNotificationAction check", [](auto &c) { return discard(c.postNotificationAction({"check", {}, {}, {}})); }, "POST",
         "v1/local/notifications", notificationJson, QJsonObject{{"action", "check"}}},
        {"postNotificationAction enroll", [](auto &c) { return discard(c.postNotificationAction({"enroll", "https://push", "123", {}})); },
         "POST", "v1/local/notifications", notificationJson, QJsonObject{{"action", "enroll"}, {"origin", "https://push"}, {"code", "123"}}},
        {"postNotificationAction setEnabled", [](auto &c) { return discard(c.postNotificationAction({"setEnabled", {}, {}, false})); },
         "POST", "v1/local/notifications", notificationJson, QJsonObject{{"action", "setEnabled"}, {"enabled", false}}},
        {"fetchCodexAPIStatus", [](auto &c) { return discard(c.fetchCodexAPIStatus()); }, "GET", "v1/local/codex-api",
         R"({"enabled": true, "host": "127.0.0.1", "port": 9000, "state": "ready"})", {}},
        {"fetchGenerationAPIStatus", [](auto &c) { return discard(c.fetchGenerationAPIStatus()); }, "GET", "v1/local/generation-api",
         R"({"enabled": false, "state": "disabled"})", {}},
        {"fetchPowerStatus", [](auto &c) { return discard(c.fetchPowerStatus()); }, "GET", "v1/local/power", R"({"enabled": true, "active": false})", {}},
        {"fetchCodexCapabilities", [](auto &c) { return discard(c.fetchCodexCapabilities()); }, "GET", "v1/local/codex/capabilities", "{}", {}},
        {"fetchCodexConfig", [](auto &c) { return discard(c.fetchCodexConfig()); }, "GET", "v1/local/codex/config", "{}", {}},
        {"fetchCodexRequirements", [](auto &c) { return discard(c.fetchCodexRequirements()); }, "GET", "v1/local/codex/requirements", "[]", {}},
        {"fetchCodexEvents", [](auto &c) { return discard(c.fetchCodexEvents()); }, "GET", "v1/local/codex/events", "[]", {}},
        {"fetchExternalAgentHistory", [](auto &c) { return discard(c.fetchExternalAgentHistory()); }, "GET",
         "v1/local/codex/external-agent/history", "{}", {}},
        {"putCodexConfigValue", [](auto &c) { return discard(c.putCodexConfigValue("model.name", R"({"a": [1]})")); }, "PUT",
         "v1/local/codex/config/value", "", QJsonObject{{"keyPath", "model.name"}, {"value", QJsonObject{{"a", QJsonArray{1}}}}, {"mergeStrategy", "replace"}}},
        {"putExperimentalFeature", [](auto &c) { return discard(c.putExperimentalFeature("f", false)); }, "PUT",
         "v1/local/codex/experimental-feature", "", QJsonObject{{"name", "f"}, {"enabled", false}}},
        {"postMcpReload", [](auto &c) { return discard(c.postMcpReload()); }, "POST", "v1/local/codex/mcp/reload", "", {}},
        {"fetchUpdateMaintenance", [](auto &c) { return discard(c.fetchUpdateMaintenance()); }, "GET", "v1/local/update-maintenance",
         maintenanceJson, {}},
        {"postUpdateMaintenance", [&](auto &c) { return discard(c.postUpdateMaintenance(maintenanceRequest)); }, "POST",
         "v1/local/update-maintenance", maintenanceJson, maintenanceRequest.toJson()},
        {"postCodexFeedback", [](auto &c) { return discard(c.postCodexFeedback("bug", "why", true)); }, "POST", "v1/local/codex/feedback",
         "", QJsonObject{{"classification", "bug"}, {"reason", "why"}, {"includeLogs", true}}},
    };
    // Each operation gets its own fake, so requests() holds only that call's traffic and any retry
    // or extra request fails the size check.
    for (const auto &operation : operations) {
        SCOPED_TRACE(operation.name);
        FakeGateway server;
        server.on(operation.method, operation.path, 200, operation.reply);
        auto client = clientFor(server);
        // runTask rethrows a failure, so a row whose canned reply the operation rejects fails here
        // rather than at the assertions.
        runTask(operation.call(*client));
        ASSERT_EQ(server.requests().size(), 1);
        const auto &request = server.requests().first();
        EXPECT_EQ(request.method, operation.method);
        EXPECT_EQ(request.path, operation.path);
        EXPECT_EQ(request.query, "");
        // Bodies are compared after parsing, so key order and spacing do not matter; a row without
        // a body requires that no body bytes were sent at all.
        if (operation.body)
            EXPECT_EQ(jsonBody(request.body), *operation.body);
        else
            EXPECT_TRUE(request.body.isEmpty());
    }
}

// Re-registers the same routes with different replies on one client to pin how each reply is
// decoded and which replies the operations refuse.
TEST(GatewayAdminOperations, RepliesAreDecodedAndCheckedByTheOperations)
{
    FakeGateway server;
    auto client = clientFor(server);

    // A reply without "refreshing" decodes to false; with it and a project list it is true; with
    // "refreshing" but no "projects" list the reply is a DecodingError.
    server.on("GET", "v1/local/projects", 200, R"({"projects": []})");
    const auto projects = runTask(client->fetchProjects());
    EXPECT_TRUE(projects.projects.isEmpty());
    EXPECT_FALSE(projects.refreshing);
    server.on("GET", "v1/local/projects", 200, R"({"projects": [)" + projectJson + R"(], "refreshing": true})");
    EXPECT_EQ(runTask(client->fetchProjects()).refreshing, true);
    server.on("GET", "v1/local/projects", 200, R"({"refreshing": true})");
    EXPECT_TRUE(errorOf<json::DecodingError>(client->fetchProjects()));

    // A rename must be confirmed with the project, even on 200.
    server.on("PATCH", "v1/local/projects/p1", 200, "{}");
    EXPECT_TRUE(errorOf<json::DecodingError>(client->updateProjectName("p1", "x")));

    // The restart reply must be JSON: an empty 200 body is a decoding failure, although any status
    // text such as "whatever" was accepted in the table above.
    server.on("POST", "v1/local/app-server/restart", 200, "");
    EXPECT_TRUE(errorOf<json::DecodingError>(client->requestAppServerRestart()));

    // The status string maps onto PairingStatus::State, and here an expiresAt that is not a date
    // still decodes.
    server.on("DELETE", "v1/local/pairings/pa1", 200, R"({"pairingId": "pa1", "status": "invalidated", "expiresAt": "x"})");
    EXPECT_EQ(runTask(client->deletePairing("pa1")).status, PairingStatus::State::invalidated);

    // The three recovery counts are compared in the order checked, ready, blocked, so {4, 1, 3}
    // shows each field is read from its own key.
    server.on("POST", "v1/local/devices/d1/recheck", 200, R"({"recovery": {"checked": 4, "ready": 1, "blocked": 3}})");
    EXPECT_EQ(runTask(client->recheckDeviceSessions("d1")), (DeviceSessionRecovery{4, 1, 3}));

    // The export is returned as text decoded from UTF-8; the second body holds 0xC3 followed by
    // 0x28, which is not a valid UTF-8 sequence, and is refused as invalidResponse instead of
    // being decoded lossily.
    server.on("GET", "v1/local/diagnostics/export", 200, "日志\nline");
    EXPECT_EQ(runTask(client->fetchDiagnosticsExport()), QStringLiteral("日志\nline"));
    server.on("GET", "v1/local/diagnostics/export", 200, "bad \xc3\x28");
    EXPECT_EQ(errorOf<GatewayAdminError>(client->fetchDiagnosticsExport())->kind(), GatewayAdminError::Kind::invalidResponse);

    // The config comes back as re-serialised JSON text: a reply that is not JSON is
    // invalidResponse, and a valid one is returned indented with its keys sorted ("a" before "b")
    // and the slash written as \/.
    server.on("GET", "v1/local/codex/config", 200, "not json");
    EXPECT_EQ(errorOf<GatewayAdminError>(client->fetchCodexConfig())->kind(), GatewayAdminError::Kind::invalidResponse);
    server.on("GET", "v1/local/codex/config", 200, R"({"b": 1, "a": "x/y"})");
    EXPECT_EQ(runTask(client->fetchCodexConfig()), "{\n  \"a\" : \"x\\/y\",\n  \"b\" : 1\n}");
}

// The reconnect request is sent as JSON with the reason in snake_case and the operation id as an
// upper-case UUID without braces; the reply must confirm it.
TEST(GatewayAdminOperations, RelayReconnectMustBeAccepted)
{
    FakeGateway server;
    auto client = clientFor(server);
    const GatewayRelayReconnectRequest request{QUuid::createUuid(), GatewayRelayReconnectRequest::Reason::networkChanged};
    server.on("POST", "v1/local/relay/reconnect", 200, R"({"status": "accepted"})");
    runTask(client->requestRelayReconnect(request));
    const QJsonObject sent = jsonBody(server.requests().last().body);
    EXPECT_EQ(sent.value("reason"), "network_changed");
    EXPECT_EQ(sent.value("operationId"), request.operationId.toString(QUuid::WithoutBraces).toUpper());

    // Only the exact status "accepted" passes: a different case or another word such as "queued"
    // is an invalidResponse even on 200.
    for (const QByteArray status : {"Accepted", "queued"}) {
        server.on("POST", "v1/local/relay/reconnect", 200, R"({"status": ")" + status + "\"}");
        EXPECT_EQ(errorOf<GatewayAdminError>(client->requestRelayReconnect(request))->kind(), GatewayAdminError::Kind::invalidResponse);
    }
}

// Config values are given as JSON text; each valid scalar text is parsed and sent as the matching
// JSON value, and invalid text is refused locally with a fixed message.
TEST(GatewayAdminOperations, ConfigValuesMustBeJSONBeforeAnythingIsSent)
{
    FakeGateway server;
    server.on("PUT", "v1/local/codex/config/value", 204);
    auto client = clientFor(server);
    const QList<std::pair<QString, QJsonValue>> valid{{"42", 42}, {"true", true}, {"\"text\"", "text"}, {"null", QJsonValue::Null}};
    for (const auto &[text, value] : valid) {
        runTask(client->putCodexConfigValue("k", text));
        EXPECT_EQ(jsonBody(server.requests().last().body).value("value"), value) << text.toStdString();
    }
    // None of these is JSON: a bare word, single-quoted keys, an empty string, and a number
    // without a leading digit.
    for (const QString text : {"word", "{'a': 1}", "", ".5"}) {
        const auto error = errorOf<GatewayAdminError>(client->putCodexConfigValue("k", text));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), "配置值必须是有效 JSON。");
    }
    // Only the four valid values reached the fake, which shows every refusal happened before
    // sending.
    EXPECT_EQ(server.requests().size(), valid.size());
}

// The client keeps the items of its last detection and an import sends them; without a kept
// detection the import is refused locally with a fixed message and sends nothing.
TEST(GatewayAdminOperations, DetectionKeepsItsItemsForOneImport)
{
    FakeGateway server;
    auto client = clientFor(server);

    const auto nothing = errorOf<GatewayAdminError>(client->importExternalAgentItems());
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->description(), "请先检测可迁移内容。");
    EXPECT_TRUE(server.requests().isEmpty());

    // count is the number of entries in "items", whatever their types, and text is the whole reply
    // re-serialised and indented; the detection request asks for includeHome.
    server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": [{"id": 1, "z": [true]}, "two"], "note": "n"})");
    const auto detection = runTask(client->detectExternalAgentItems());
    EXPECT_EQ(detection.count, 2);
    EXPECT_TRUE(detection.text.startsWith("{\n  \"items\" : ["));
    EXPECT_EQ(jsonBody(server.requests().last().body), (QJsonObject{{"includeHome", true}}));

    // A failed import keeps the items for another try; a successful one clears them.
    server.on("POST", "v1/local/codex/external-agent/import", 500, "");
    // A 500 on import is an error, yet the two detected items stay kept for a later try.
    EXPECT_TRUE(errorOf<GatewayAdminError>(client->importExternalAgentItems()));
    EXPECT_EQ(client->detectedMigrationItems().size(), 2);
    // The reply's body is not read: a 2xx that is not JSON is an applied import all the same.
    server.on("POST", "v1/local/codex/external-agent/import", 200, "imported");
    runTask(client->importExternalAgentItems());
    // The import sends the kept items exactly as they were detected, nested objects and plain
    // strings alike, together with a fixed source.
    EXPECT_EQ(jsonBody(server.requests().last().body),
              (QJsonObject{{"migrationItems", QJsonArray{QJsonObject{{"id", 1}, {"z", QJsonArray{true}}}, "two"}}, {"source", "pylora"}}));
    EXPECT_TRUE(client->detectedMigrationItems().isEmpty());

    // Malformed detections leave the kept items alone.
    server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": ["a"]})");
    runTask(client->detectExternalAgentItems());
    // A reply that parses as JSON but has no "items" array, has an object there, or is a top-level
    // array is invalidResponse; a reply that does not parse at all is a DecodingError; in every
    // case the items kept from the last good detection, ["a"], stay.
    for (const QByteArray reply : {"{}", R"({"items": {}})", "[]"}) {
        server.on("POST", "v1/local/codex/external-agent/detect", 200, reply);
        EXPECT_EQ(errorOf<GatewayAdminError>(client->detectExternalAgentItems())->kind(), GatewayAdminError::Kind::invalidResponse);
    }
    server.on("POST", "v1/local/codex/external-agent/detect", 200, "nope");
    EXPECT_TRUE(errorOf<json::DecodingError>(client->detectExternalAgentItems()));
    EXPECT_EQ(client->detectedMigrationItems(), QJsonArray{"a"});

    // A good detection with no items replaces the kept ones, and an empty list counts as nothing
    // detected, so the import is refused again.
    server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": []})");
    EXPECT_EQ(runTask(client->detectExternalAgentItems()).count, 0);
    EXPECT_EQ(errorOf<GatewayAdminError>(client->importExternalAgentItems())->description(), "请先检测可迁移内容。");
}

// --- The session command envelope

namespace {

// A minimal result type for sessionCommand: decode reads the "ids" string list from the result
// object, and a wrong type there surfaces as the decoder's error.
struct Listed {
    QStringList ids;
    static Listed decode(const json::ObjectReader &reader) { return {reader.stringList("ids")}; }
};

} // namespace

// Checks the envelope of a session command: version 1, the method string as given, the params
// object, a fresh id per command and a JSON content type; keys of the reply besides "result" are
// ignored.
TEST(GatewaySessionCommand, SendsTheEnvelopeAndReturnsTheResult)
{
    FakeGateway server;
    server.on("POST", "v1/local/sessions", 200, R"({"result": {"ids": ["s1"]}, "extra": 1})");
    auto client = clientFor(server);

    EXPECT_EQ(runTask(client->sessionCommand("session.list", {}, &Listed::decode)).ids, QStringList{"s1"});
    // The method and the parameter values carry blanks and capitals so the assertions below can
    // show the client neither trims nor lower-cases them.
    runTask(client->sessionCommand(" Session.Rename ", {{"name", " A b "}, {"sessionId", "s1"}}, &Listed::decode));

    ASSERT_EQ(server.requests().size(), 2);
    const QJsonObject first = jsonBody(server.requests().at(0).body);
    const QJsonObject second = jsonBody(server.requests().at(1).body);
    EXPECT_EQ(first.value("version"), 1);
    EXPECT_EQ(first.value("method"), "session.list");
    EXPECT_EQ(first.value("params"), QJsonObject());
    EXPECT_EQ(second.value("method"), " Session.Rename ");
    EXPECT_EQ(second.value("params"), (QJsonObject{{"name", " A b "}, {"sessionId", "s1"}}));
    // The id is a UUID written as 36 upper-case characters with no braces, and two commands get
    // different ids.
    const QString id = first.value("id").toString();
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_NE(id, second.value("id").toString());
    EXPECT_EQ(server.requests().at(0).headers.value("content-type"), "application/json");
}

// Whether "result" is missing, has the wrong shape for Listed, or the body is empty, the failure
// is the decoder's DecodingError rather than a transport or server error.
TEST(GatewaySessionCommand, AReplyWithoutResultIsTheDecodersError)
{
    FakeGateway server;
    auto client = clientFor(server);
    for (const QByteArray reply : {R"({"results": {}})", R"({"result": {"ids": "x"}})", ""}) {
        server.on("POST", "v1/local/sessions", 200, reply);
        EXPECT_TRUE(errorOf<json::DecodingError>(client->sessionCommand("session.list", {}, &Listed::decode)));
    }
}
