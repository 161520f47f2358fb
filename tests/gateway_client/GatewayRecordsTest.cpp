/*
 * Tests the decoders of Gateway JSON records and the summaries derived from them. checkDecoding
 * feeds each table row through json::decodeRecord and sorts the result by what was thrown: nothing
 * means decodes, json::DecodingError marks a shape or type problem, and a GatewayAdminError of
 * kind invalidResponse marks a value that parsed but breaks a record rule. decoded<T> decodes one
 * record with T::decode so fields and derived values can be checked. The tests cover projects,
 * devices and grants, pairing codes and status, diagnostics, service status, health and relay
 * states.
 */
#include "gateway_client/GatewayAdminError.h"
#include "gateway_client/GatewayDiagnostics.h"
#include "gateway_client/GatewayHealth.h"
#include "gateway_client/GatewayServiceStatus.h"
#include "gateway_client/ManagedDevice.h"
#include "gateway_client/ManagedProject.h"
#include "gateway_client/PairingCode.h"

#include <QJsonArray>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

using namespace pylora;
using namespace pylora::gateway;

namespace {

// Each outcome matches one branch of checkDecoding: no exception, json::DecodingError, or
// GatewayAdminError.
enum class Outcome { decodes, decoderError, invalidResponse };

struct DecodeCase {
    // Shown through SCOPED_TRACE so a failing expectation names its row.
    const char *name;
    QByteArray json;
    Outcome outcome;
};

// Runs `decode` over each case and checks which way it ends.
void checkDecoding(const QList<DecodeCase> &cases, const std::function<void(const json::ObjectReader &)> &decode)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The decode lambdas discard their result, so only whether and what the decoder throws
            // is checked here.
            json::decodeRecord(c.json, decode);
            EXPECT_EQ(c.outcome, Outcome::decodes);
        } catch (const json::DecodingError &) {
            EXPECT_EQ(c.outcome, Outcome::decoderError);
        } catch (const GatewayAdminError &error) {
            // A GatewayAdminError of another kind still lands here, and then fails the kind check;
            // any other exception type escapes and fails the whole test.
            EXPECT_EQ(c.outcome, Outcome::invalidResponse);
            EXPECT_EQ(error.kind(), GatewayAdminError::Kind::invalidResponse);
        }
    }
}

template <typename T>
T decoded(const QByteArray &json)
{
    // Passes T's static decode as the record reader; a decoding exception propagates and fails the
    // calling test.
    return json::decodeRecord(json, &T::decode);
}

} // namespace

TEST(ProjectRecords, DecodeRequiredAndOptionalFields)
{
    // Five fields are required; optionals may be absent or null, unknown keys are ignored,
    // sessionCount must be an integer (1.5 is rejected), an unknown root issue reason fails, and
    // each root needs preferred.
    const QByteArray minimal = R"({"id": "p", "name": "n", "path": "/p", "available": true, "sessionCount": 0})";
    checkDecoding({
        {"required only", minimal, Outcome::decodes},
        {"optionals null", R"({"id": "p", "name": "n", "path": "/p", "available": true, "sessionCount": 0, "diagnostic": null,
            "lastActivity": null, "roots": null, "contextRevision": null, "codexStatus": null, "codexSyncMessage": null,
            "rootIssues": null, "unknown": {}})", Outcome::decodes},
        {"missing sessionCount", R"({"id": "p", "name": "n", "path": "/p", "available": true})", Outcome::decoderError},
        {"fractional sessionCount", R"({"id": "p", "name": "n", "path": "/p", "available": true, "sessionCount": 1.5})", Outcome::decoderError},
        {"unknown issue reason", R"({"id": "p", "name": "n", "path": "/p", "available": true, "sessionCount": 0,
            "rootIssues": [{"rootId": "r", "label": "l", "path": "/r", "reason": "gone"}]})", Outcome::decoderError},
        {"root missing preferred", R"({"id": "p", "name": "n", "path": "/p", "available": true, "sessionCount": 0,
            "roots": [{"id": "r", "label": "l", "available": true}]})", Outcome::decoderError},
    }, [](const auto &r) { ManagedProject::decode(r); });

    // With only required fields, all seven optionals stay empty and there are no identity-changed
    // issues.
    const auto project = decoded<ManagedProject>(minimal);
    EXPECT_FALSE(project.diagnostic || project.lastActivity || project.roots || project.contextRevision || project.codexStatus
                 || project.codexSyncMessage || project.rootIssues);
    EXPECT_TRUE(project.identityChangedIssues().isEmpty());

    // Unlike a project, a candidate requires lastActivity.
    checkDecoding({
        {"candidate", R"({"path": "/c", "name": "c", "sessionCount": 1, "lastActivity": "2026-01-01T00:00:00Z", "available": false})", Outcome::decodes},
        {"candidate without lastActivity", R"({"path": "/c", "name": "c", "sessionCount": 1, "available": false})", Outcome::decoderError},
    }, [](const auto &r) { ProjectCandidate::decode(r); });
}

TEST(ProjectRecords, IdentityChangedIssuesKeepTheGatewaysOrder)
{
    const auto project = decoded<ManagedProject>(R"({"id": "p", "name": "n", "path": "/p", "available": true, "sessionCount": 0,
        "rootIssues": [{"rootId": "a", "label": "A", "path": "/a", "reason": "access_failed"},
                       {"rootId": "b", "label": "B", "path": "/b", "reason": "identity_changed"},
                       {"rootId": "c", "label": "C", "path": "/c", "reason": "missing_or_offline"},
                       {"rootId": "d", "label": "D", "path": "/d", "reason": "identity_changed"}]})");
    // Of four issues only the two identity_changed ones are kept, b before d as the Gateway listed
    // them.
    const auto issues = project.identityChangedIssues();
    ASSERT_EQ(issues.size(), 2);
    EXPECT_EQ(issues.at(0).rootId, "b");
    EXPECT_EQ(issues.at(1).rootId, "d");

    // Equality includes codexSyncMessage and contextRevision, so changing either makes the copies
    // differ.
    auto other = project;
    other.codexSyncMessage = "synced";
    EXPECT_NE(other, project);
    other = project;
    other.contextRevision = 1;
    EXPECT_NE(other, project);
}

TEST(DeviceRecords, GrantsAreValidatedNotRepaired)
{
    // Type and enum errors (unknown scope, numeric ids) are decoder errors; rule breaks are
    // invalidResponse: version must be exactly 2, revision non-negative, fullAccess must omit
    // projectIds entirely, even a null, and projects must carry a list, which may be empty.
    checkDecoding({
        {"projects, empty list", R"({"version": 2, "scope": "projects", "projectIds": [], "revision": 0})", Outcome::decodes},
        {"full access", R"({"version": 2, "scope": "fullAccess", "revision": 4})", Outcome::decodes},
        {"full access with null ids", R"({"version": 2, "scope": "fullAccess", "projectIds": null, "revision": 4})", Outcome::invalidResponse},
        {"full access with ids", R"({"version": 2, "scope": "fullAccess", "projectIds": [], "revision": 4})", Outcome::invalidResponse},
        {"projects without ids", R"({"version": 2, "scope": "projects", "revision": 1})", Outcome::invalidResponse},
        {"version 1", R"({"version": 1, "scope": "projects", "projectIds": [], "revision": 1})", Outcome::invalidResponse},
        {"version 3", R"({"version": 3, "scope": "projects", "projectIds": [], "revision": 1})", Outcome::invalidResponse},
        {"negative revision", R"({"version": 2, "scope": "projects", "projectIds": [], "revision": -1})", Outcome::invalidResponse},
        {"unknown scope", R"({"version": 2, "scope": "some", "projectIds": [], "revision": 1})", Outcome::decoderError},
        {"ids not texts", R"({"version": 2, "scope": "projects", "projectIds": [1], "revision": 1})", Outcome::decoderError},
    }, [](const auto &r) { DeviceGrantV2::decode(r); });

    // A missing grant fails at the decoder, while a present but invalid grant passes the nested
    // invalidResponse through.
    checkDecoding({
        {"device", R"({"id": "d", "name": "n", "createdAt": "t", "deviceGrant": {"version": 2, "scope": "fullAccess", "revision": 0}})", Outcome::decodes},
        {"device without grant", R"({"id": "d", "name": "n", "createdAt": "t"})", Outcome::decoderError},
        {"device with a bad grant", R"({"id": "d", "name": "n", "createdAt": "t", "deviceGrant": {"version": 1, "scope": "fullAccess", "revision": 0}})", Outcome::invalidResponse},
    }, [](const auto &r) { ManagedDevice::decode(r); });
}

TEST(DeviceRecords, SummariesNameScopeAndCountsAndTheConnectionStateNeedsTheConnectedFlag)
{
    // For projects scope, an empty list and an absent list give the same summary; three ids give a
    // count of 3, and fullAccess needs no list.
    DeviceGrantV2 grant{2, DeviceGrantScope::projects, QStringList{}, 0};
    EXPECT_EQ(grant.grantSummary(), "待授权");
    grant.projectIds = QStringList{"a", "b", "c"};
    EXPECT_EQ(grant.grantSummary(), "指定 3 个项目");
    grant.projectIds.reset();
    EXPECT_EQ(grant.grantSummary(), "待授权");
    grant.scope = DeviceGrantScope::fullAccess;
    EXPECT_EQ(grant.grantSummary(), "全部授权");

    // make sorts case-sensitively and drops duplicates, so b, a, B, a becomes B, a, b.
    const auto chosen = DeviceGrantSelection::make(DeviceGrantScope::projects, {"b", "a", "B", "a"});
    EXPECT_EQ(chosen.projectIds, (QStringList{"B", "a", "b"}));
    EXPECT_EQ(chosen.selectionSummary(), "指定 3 个项目");
    // An empty project selection still writes an empty projectIds array, whereas fullAccess drops
    // the given id and omits projectIds from the JSON; neither writes a revision.
    const auto none = DeviceGrantSelection::make(DeviceGrantScope::projects, {});
    EXPECT_EQ(none.projectIds, QStringList{});
    EXPECT_EQ(none.selectionSummary(), "指定 0 个项目");
    EXPECT_EQ(none.toJson(), (QJsonObject{{"version", 2}, {"scope", "projects"}, {"projectIds", QJsonArray{}}}));
    const auto full = DeviceGrantSelection::make(DeviceGrantScope::fullAccess, {"x"});
    EXPECT_FALSE(full.projectIds);
    EXPECT_EQ(full.selectionSummary(), "全部授权");
    EXPECT_EQ(full.toJson(), (QJsonObject{{"version", 2}, {"scope", "fullAccess"}}));

    // With nothing to check, the third count (5) does not appear; equal first and second counts
    // give the all-recovered text; 4, 1, 3 gives the mixed text; 12345 is printed without digit
    // grouping.
    EXPECT_EQ((DeviceSessionRecovery{0, 0, 5}).recoverySummary(), "授权已保留，当前范围内没有需要核验的会话。");
    EXPECT_EQ((DeviceSessionRecovery{3, 3, 0}).recoverySummary(), "已核验 3 个会话，均已恢复。");
    EXPECT_EQ((DeviceSessionRecovery{4, 1, 3}).recoverySummary(),
              "已核验 4 个会话，1 个已恢复，3 个仍需处理。请在相关会话中查看原因并重试。");
    EXPECT_TRUE((DeviceSessionRecovery{12345, 0, 1}).recoverySummary().startsWith("已核验 12345 个会话，0 个已恢复，1 个"));

    using State = ManagedDevice::ConnectionState;
    // The state needs the connected flag: absent connected gives no state even when active is
    // true, false gives disconnected whatever active is, true gives idle unless active is true.
    struct Case {
        std::optional<bool> connected, active;
        std::optional<State> state;
    };
    for (const auto &c : QList<Case>{{{}, true, {}}, {false, true, State::disconnected}, {true, {}, State::idle},
                                     {true, false, State::idle}, {true, true, State::active}}) {
        ManagedDevice device;
        device.connected = c.connected;
        device.active = c.active;
        EXPECT_EQ(device.connectionState(), c.state);
    }
    EXPECT_EQ(ManagedDevice::label(State::disconnected), "未连接");
    EXPECT_EQ(ManagedDevice::label(State::idle), "已连接");
    // The active label joins the connected text and the activity text with a middle dot given as
    // U+00B7.
    EXPECT_EQ(ManagedDevice::label(State::active), QString::fromUtf8("已连接 \u00b7 活跃"));

    // An update without a recovery key leaves recovery empty.
    const auto update = decoded<DeviceGrantUpdate>(R"({"deviceGrant": {"version": 2, "scope": "fullAccess", "revision": 1}})");
    EXPECT_FALSE(update.recovery);
}

TEST(PairingRecords, CodesMustBePollableAndDated)
{
    // Builds a code whose payload is itself JSON carried as a string, plus an unknown key that
    // must be ignored.
    auto code = [](const QByteArray &payload, const QByteArray &expiresAt) {
        QJsonObject object{{"payload", QString::fromUtf8(payload)}, {"expiresAt", QString::fromUtf8(expiresAt)}, {"other", 1}};
        return QJsonDocument(object).toJson();
    };
    // The payload must parse and hold a text pairingId, or the decoder throws; an empty id is
    // invalidResponse, as is an expiry that is empty, lacks a time, a T separator or a zone, or
    // names a day that does not exist.
    checkDecoding({
        {"valid", code(R"({"pairingId": "pa", "host": "x"})", "2026-03-01T10:00:00.250Z"), Outcome::decodes},
        {"payload not JSON", code("pa", "2026-03-01T10:00:00Z"), Outcome::decoderError},
        {"payload without id", code(R"({"id": "pa"})", "2026-03-01T10:00:00Z"), Outcome::decoderError},
        {"id not text", code(R"({"pairingId": 3})", "2026-03-01T10:00:00Z"), Outcome::decoderError},
        {"empty id", code(R"({"pairingId": ""})", "2026-03-01T10:00:00Z"), Outcome::invalidResponse},
        {"empty expiry", code(R"({"pairingId": "pa"})", ""), Outcome::invalidResponse},
        {"bare date", code(R"({"pairingId": "pa"})", "2026-03-01"), Outcome::invalidResponse},
        {"space separator", code(R"({"pairingId": "pa"})", "2026-03-01 10:00:00Z"), Outcome::invalidResponse},
        {"no zone", code(R"({"pairingId": "pa"})", "2026-03-01T10:00:00"), Outcome::invalidResponse},
        {"invalid day", code(R"({"pairingId": "pa"})", "2026-02-30T10:00:00Z"), Outcome::invalidResponse},
        {"expiry not text", R"({"payload": "{\"pairingId\":\"pa\"}", "expiresAt": 5})", Outcome::decoderError},
    }, [](const auto &r) { PairingCode::decode(r); });

    // The payload text is kept verbatim, spacing and extra keys included, and expiresAt keeps its
    // original text while expirationDate is parsed from it.
    const QString payload = R"({ "pairingId" : "pa",  "k": [1] })";
    const auto fractional = decoded<PairingCode>(code(payload.toUtf8(), "2026-03-01T10:00:00.250Z"));
    const auto whole = decoded<PairingCode>(code(payload.toUtf8(), "2026-03-01T10:00:00Z"));
    const auto offset = decoded<PairingCode>(code(payload.toUtf8(), "2026-03-01T18:00:00+08:00"));
    EXPECT_EQ(fractional.payload, payload);
    EXPECT_EQ(fractional.pairingId, "pa");
    EXPECT_EQ(fractional.expiresAt, "2026-03-01T10:00:00.250Z");
    // The .250 fraction puts the fractional expiry 250 ms after the whole one, and 18:00 at +08:00
    // is the same instant as 10:00Z.
    EXPECT_EQ(whole.expirationDate.msecsTo(fractional.expirationDate), 250);
    EXPECT_EQ(offset.expirationDate, whole.expirationDate);

    // Here expiresAt is accepted as plain text ("t"); an unknown status fails at the decoder, and
    // a projects grant without ids fails as invalidResponse.
    checkDecoding({
        {"pending alone", R"({"pairingId": "pa", "status": "pending", "expiresAt": "t"})", Outcome::decodes},
        {"used with device", R"({"pairingId": "pa", "status": "used", "expiresAt": "t", "deviceId": "d",
            "deviceGrant": {"version": 2, "scope": "fullAccess", "revision": 0}})", Outcome::decodes},
        {"unknown state", R"({"pairingId": "pa", "status": "done", "expiresAt": "t"})", Outcome::decoderError},
        {"bad grant", R"({"pairingId": "pa", "status": "used", "expiresAt": "t",
            "deviceGrant": {"version": 2, "scope": "projects", "revision": 0}})", Outcome::invalidResponse},
    }, [](const auto &r) { PairingStatus::decode(r); });
}

TEST(DiagnosticsRecords, DecodeOptionalRelayAndRuntime)
{
    // Shared required fields spliced into each case; recentErrors is required even when empty.
    const QByteArray base = R"("protocolVersion": 1, "serverVersion": "0.5.2", "codexVersion": "1", "appServer": "ready", "compatibility": "ok")";
    // An unknown relay state such as weird still decodes, while a runtime needs hostId.
    checkDecoding({
        {"empty errors", "{" + base + R"(, "recentErrors": []})", Outcome::decodes},
        {"missing errors", "{" + base + "}", Outcome::decoderError},
        {"with relay and runtime", "{" + base + R"(, "recentErrors": [{"timestamp": "t", "event": "e", "message": "m"}],
            "relay": {"configured": true, "state": "weird"}, "runtime": {"managed": true, "instanceId": "i", "hostId": "h"}})", Outcome::decodes},
        {"runtime without hostId", "{" + base + R"(, "recentErrors": [], "runtime": {"managed": true, "instanceId": "i"}})", Outcome::decoderError},
    }, [](const auto &r) { GatewayDiagnostics::decode(r); });

    const auto diagnostics = decoded<GatewayDiagnostics>("{" + base + R"(, "recentErrors": []})");
    EXPECT_FALSE(diagnostics.relay);
    EXPECT_FALSE(diagnostics.runtime);

    // Only the key baseUrl is read, so baseURL leaves the field empty.
    const auto relay = decoded<GatewayRelayHealth>(R"({"configured": true, "state": "online", "baseURL": "https://x"})");
    EXPECT_FALSE(relay.baseUrl);
    EXPECT_EQ(relay.state, RelayState::online);
    EXPECT_EQ(decoded<GatewayRelayHealth>(R"({"configured": true, "state": "online", "baseUrl": "https://x"})").baseUrl, "https://x");

    const GatewayDiagnosticEvent a{"t", "e", "m"};
    // The identity joins timestamp, event and message with colons.
    EXPECT_EQ(a.identity(), "t:e:m");

    const QUuid id = QUuid::createUuid();
    const GatewayRelayReconnectRequest wake{id, GatewayRelayReconnectRequest::Reason::wake};
    // operationId is written as the UUID in upper case without braces, and decoding the written
    // JSON gives back an equal request.
    const QJsonObject written = wake.toJson();
    EXPECT_EQ(written.value("reason"), "wake");
    EXPECT_EQ(written.value("operationId"), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(json::decodeRecord(QJsonDocument(written).toJson(), &GatewayRelayReconnectRequest::decode), wake);
}

TEST(ServiceStatusRecords, StatesAreStrict)
{
    // States match exactly: Ready in capitals is rejected, as is a port sent as text; a generation
    // status needs only enabled and state, and a power status needs active while error may be
    // null.
    checkDecoding({
        {"notification minimal", R"({"configured": true, "enabled": true, "pending": 1, "pendingCancellationCount": 0, "apnsAccepted": 2})", Outcome::decodes},
        {"notification without pending", R"({"configured": true, "enabled": true, "pendingCancellationCount": 0, "apnsAccepted": 2})", Outcome::decoderError},
    }, [](const auto &r) { GatewayNotificationStatus::decode(r); });
    checkDecoding({
        {"starting", R"({"enabled": true, "host": "0.0.0.0", "port": 9, "state": "starting"})", Outcome::decodes},
        {"unknown state", R"({"enabled": true, "host": "0.0.0.0", "port": 9, "state": "Ready"})", Outcome::decoderError},
        {"port as text", R"({"enabled": true, "host": "0.0.0.0", "port": "9", "state": "ready"})", Outcome::decoderError},
    }, [](const auto &r) { GatewayCodexAPIStatus::decode(r); });
    checkDecoding({
        {"no fingerprint", R"({"enabled": false, "state": "error"})", Outcome::decodes},
        {"no state", R"({"enabled": false})", Outcome::decoderError},
    }, [](const auto &r) { GatewayGenerationAPIStatus::decode(r); });
    checkDecoding({
        {"power", R"({"enabled": true, "active": false, "error": null})", Outcome::decodes},
        {"power without active", R"({"enabled": true})", Outcome::decoderError},
    }, [](const auto &r) { GatewayPowerStatus::decode(r); });

    // Absent notification optionals origin, hostId and lastError stay empty.
    const auto notification = decoded<GatewayNotificationStatus>(
        R"({"configured": true, "enabled": true, "pending": 1, "pendingCancellationCount": 0, "apnsAccepted": 2})");
    EXPECT_FALSE(notification.origin || notification.hostId || notification.lastError);
}

TEST(HealthRecord, DecodesSixRequiredFieldsAndAnOptionalRelay)
{
    const QByteArray base = R"("status": "ok", "protocolVersion": 1, "serverVersion": "0.5.2", "appServer": "ready", "codexVersion": "1", "compatibility": "c")";
    // Relay may be absent or null, but a relay object without configured fails; every one of the
    // six base fields is required.
    checkDecoding({
        {"no relay", "{" + base + "}", Outcome::decodes},
        {"null relay", "{" + base + R"(, "relay": null})", Outcome::decodes},
        {"bad relay", "{" + base + R"(, "relay": {"state": "online"}})", Outcome::decoderError},
        {"missing codexVersion", R"({"status": "ok", "protocolVersion": 1, "serverVersion": "0.5.2", "appServer": "ready", "compatibility": "c"})", Outcome::decoderError},
    }, [](const auto &r) { GatewayHealth::decode(r); });
}

// Every state the Gateway names decodes to its own case; any other text (a later state, or
// a known one in another case or with spaces) is unrecognised and the record still decodes.
TEST(GatewayRecords, RelayStatesDecodeExactly)
{
    // Each pair is checked both ways: the text decodes to the state, and relayStateTexts maps the
    // state back to the same text.
    const std::pair<const char *, RelayState> named[] = {
        {"online", RelayState::online},
        {"connecting", RelayState::connecting},
        {"backoff", RelayState::backoff},
        {"authentication_failed", RelayState::authenticationFailed},
        {"protocol_mismatch", RelayState::protocolMismatch},
        {"identity_error", RelayState::identityError},
        {"disabled", RelayState::disabled},
    };
    for (const auto &[text, state] : named) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decoded<GatewayRelayHealth>(QStringLiteral(R"({"configured": true, "state": "%1"})").arg(QLatin1String(text)).toUtf8()).state, state);
        EXPECT_EQ(relayStateTexts.text(state), QLatin1String(text));
    }
    // These are compared exactly, so different capitalisation or a leading space is not matched to
    // a known state.
    for (const char *text : {"Online", " online", "draining", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(decoded<GatewayRelayHealth>(QStringLiteral(R"({"configured": true, "state": "%1"})").arg(QLatin1String(text)).toUtf8()).state,
                  RelayState::unrecognised);
    }
}
