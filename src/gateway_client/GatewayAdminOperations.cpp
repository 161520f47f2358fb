// The typed operations of the admin client: each builds its path and body, sends once and
// decodes or checks the reply.
#include "GatewayAdminClient.h"

#include "JsonText.h"
#include "common/Async.h"
#include "installer/MacUpdateError.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QStringDecoder>
#include <QUuid>

namespace pylora::gateway {

namespace {

// Named methods: GCC mishandles a string literal converted inside a co_await expression.
namespace method {
// Every operation passes one of these as the HTTP verb to send; they live for the whole program,
// so a reference to them stays valid across suspension points.
const QByteArray get("GET");
const QByteArray post("POST");
const QByteArray put("PUT");
const QByteArray patch("PATCH");
const QByteArray remove("DELETE");
} // namespace method

// Only the devices path ends in a slash, so an id is appended directly ("v1/local/devices/" + id).
// The pairings and projects paths need a '/' inserted by their callers.
const QString devicesPath = QStringLiteral("v1/local/devices/");
const QString pairingsPath = QStringLiteral("v1/local/pairings");
const QString projectsPath = QStringLiteral("v1/local/projects");

// Every JSON request body passes through here, whether through sendJson or directly in
// postCodexFeedback and sessionRequestBody.
QByteArray compact(const QJsonObject &object)
{
    return json::serialize(object);
}

// Decoding errors from json::decodeRecord propagate out of the operation, so a 2xx reply of the
// wrong shape fails the call instead of producing a default value.
template <typename Decode>
auto decodeReply(const QByteArray &bytes, Decode decode)
{
    return json::decodeRecord(bytes, decode);
}

// Create and rename both answer with the project nested under "project"; rename uses this only to
// check the reply's shape.
ManagedProject decodeProjectCreation(const json::ObjectReader &reader)
{
    return reader.record(QStringLiteral("project"), &ManagedProject::decode);
}

// The Codex administration endpoints are missing from an older Gateway, whatever it answers.
void codexFailures(int status, const QByteArray &)
{
    // Any other status returns without throwing, so this mapping adds nothing for it.
    if (status == 404)
        throw GatewayAdminError::server(QStringLiteral("当前 Gateway 不支持 Codex 管理接口，请升级并重启 Gateway。"));
}

// A session command refused with a code is a rejection the caller tells apart; a 404 that is
// not the Gateway's error body comes from a Gateway without the endpoint.
void sessionFailures(int status, const QByteArray &body)
{
    // The body is decoded once and serves both checks. A 404 whose body is
    // {"error":{"message":"m","code":"c"}} becomes sessionRejected("c","m"); a 404 with a non-JSON
    // body becomes the unsupported message; a 409 whose error body has no code throws nothing
    // here.
    const auto error = GatewayErrorBody::decode(body);
    if (status == 404 && !error)
        throw GatewayAdminError::server(QStringLiteral("当前 Gateway 不支持会话管理，请在概览页升级并重启 Gateway。"));
    if (error && error->code)
        throw GatewayAdminError::sessionRejected(*error->code, error->message);
}

// The Gateway refuses a hold with the reasons the update page shows.
void maintenanceFailures(int, const QByteArray &body)
{
    // The status is ignored and only the body matters; a body that does not decode as a refusal
    // returns without throwing. Busy with the native API blocked is checked before plain busy, and
    // only the undetermined case passes true as the last argument.
    std::optional<UpdateMaintenanceFailure> refusal;
    try {
        refusal = json::decodeRecord(body, &UpdateMaintenanceFailure::decode);
    } catch (const Error &) {
        return;
    }
    if (refusal->isBusy() && refusal->isBlockedByNativeAPI())
        throw installer::MacUpdateError(
            QStringLiteral("请先在设置中关闭 Codex API，再安装更新。外部客户端可能仍在执行任务，更新包已保留。"), false);
    if (refusal->isBusy())
        throw installer::MacUpdateError(
            QStringLiteral("Gateway 正在执行任务、等待交互或有尚未确认的执行结果。更新包已保留，请稍后点击安装。"), false);
    throw installer::MacUpdateError(QStringLiteral("暂时无法确认更新维护状态，更新包已保留。请稍后重试。"), true);
}

} // namespace

// An absent "refreshing" stays empty rather than false, so callers can tell "not reported" from
// "not refreshing".
GatewayAdminClient::ProjectsResponse GatewayAdminClient::ProjectsResponse::decode(const json::ObjectReader &reader)
{
    return {reader.list(QStringLiteral("projects"), &ManagedProject::decode),
            reader.optionalBoolean(QStringLiteral("refreshing"))};
}

// Serializes the object and sends it with no query items, passing the failure mapping through
// unchanged.
QCoro::Task<QByteArray> GatewayAdminClient::sendJson(QString path, QByteArray method, QJsonObject body, Cancellation token,
                                                     FailureMapping mapFailure)
{
    return send(std::move(path), std::move(method), compact(body), {}, std::move(token), std::move(mapFailure));
}

QCoro::Task<QString> GatewayAdminClient::fetchJsonText(QString path, QList<QueryItem> query, Cancellation token,
                                                       FailureMapping mapFailure)
{
    // The token is copied here, not moved, because the same token is needed again below for the
    // wait on the worker.
    const QByteArray bytes = co_await send(std::move(path), method::get, std::nullopt, std::move(query), token,
                                           std::move(mapFailure));
    // Off the main thread: a reply of several MiB would hold up the page for a long frame.
    QFuture<QString> future = QtConcurrent::run([](const QByteArray &body) {
        // A 2xx body that is not JSON surfaces as invalidResponse, the same error the other
        // operations report for a bad reply.
        try {
            return prettyPrintedJSON(body);
        } catch (const json::DecodingError &) {
            throw GatewayAdminError::invalidResponse();
        }
    }, bytes);
    // The token passed to the wait is the one that governed the request.
    co_return co_await awaitFuture(std::move(future), std::move(token));
}

// --- Devices

QCoro::Task<QList<ManagedDevice>> GatewayAdminClient::fetchDevices(Cancellation token)
{
    // The reply is {"devices":[...]}, and each element is decoded as a ManagedDevice.
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/devices"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, [](const json::ObjectReader &reader) {
        return reader.list(QStringLiteral("devices"), &ManagedDevice::decode);
    });
}

QCoro::Task<DeviceGrantUpdate> GatewayAdminClient::updateDeviceGrant(QString deviceId, DeviceGrantSelection grant,
                                                                     Cancellation token)
{
    // For example, id "d1" gives "v1/local/devices/d1/grant"; the grant selection is sent as the
    // whole JSON body.
    const QString path = devicesPath + pathSegment(deviceId) + QStringLiteral("/grant");
    const QByteArray bytes = co_await sendJson(path, method::put, grant.toJson(), std::move(token));
    co_return decodeReply(bytes, &DeviceGrantUpdate::decode);
}

QCoro::Task<DeviceSessionRecovery> GatewayAdminClient::recheckDeviceSessions(QString deviceId, Cancellation token)
{
    const QString path = devicesPath + pathSegment(deviceId) + QStringLiteral("/recheck");
    // POST with no body; the result is nested under "recovery" rather than being the top-level
    // object.
    const QByteArray bytes = co_await send(path, method::post, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, [](const json::ObjectReader &reader) {
        return reader.record(QStringLiteral("recovery"), &DeviceSessionRecovery::decode);
    });
}

QCoro::Task<> GatewayAdminClient::deleteDevice(QString deviceId, Cancellation token)
{
    // The reply body is not read: any reply that send accepts counts as success.
    co_await send(devicesPath + pathSegment(deviceId), method::remove, std::nullopt, {}, std::move(token));
}

QCoro::Task<> GatewayAdminClient::postRelayIdentityReset(Cancellation token)
{
    // A bodiless POST whose reply body is not read.
    co_await send(QStringLiteral("v1/local/relay/identity/reset"), method::post, std::nullopt, {}, std::move(token));
}

// --- Pairing

QCoro::Task<PairingCode> GatewayAdminClient::createPairing(QString endpoint, DeviceGrantSelection grant, Cancellation token)
{
    // The grant is nested as its own JSON object under "grant", beside the endpoint string.
    const QJsonObject body{{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("grant"), grant.toJson()}};
    const QByteArray bytes = co_await sendJson(pairingsPath, method::post, body, std::move(token));
    co_return decodeReply(bytes, &PairingCode::decode);
}

QCoro::Task<PairingCode> GatewayAdminClient::createRelayPairing(QString relayBaseURL, QString routeId,
                                                                DeviceGrantSelection grant, Cancellation token)
{
    // A relay pairing goes to the same endpoint as a direct one; "transport":"relay" with the
    // relay base URL and route id tells the two apart.
    const QJsonObject body{{QStringLiteral("transport"), QStringLiteral("relay")},
                           {QStringLiteral("relayBaseURL"), relayBaseURL},
                           {QStringLiteral("routeId"), routeId},
                           {QStringLiteral("grant"), grant.toJson()}};
    const QByteArray bytes = co_await sendJson(pairingsPath, method::post, body, std::move(token));
    co_return decodeReply(bytes, &PairingCode::decode);
}

QCoro::Task<PairingStatus> GatewayAdminClient::fetchPairingStatus(QString pairingId, Cancellation token)
{
    // Gives "v1/local/pairings/<id>", where the '/' is inserted because pairingsPath has no
    // trailing slash.
    const QString path = pairingsPath + QLatin1Char('/') + pathSegment(pairingId);
    const QByteArray bytes = co_await send(path, method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &PairingStatus::decode);
}

QCoro::Task<PairingStatus> GatewayAdminClient::deletePairing(QString pairingId, Cancellation token)
{
    const QString path = pairingsPath + QLatin1Char('/') + pathSegment(pairingId);
    // Deleting answers with the pairing's status, which is decoded and returned like a fetch.
    const QByteArray bytes = co_await send(path, method::remove, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &PairingStatus::decode);
}

// --- Projects and candidates

QCoro::Task<GatewayAdminClient::ProjectsResponse> GatewayAdminClient::fetchProjects(Cancellation token)
{
    const QByteArray bytes = co_await send(projectsPath, method::get, std::nullopt, {}, std::move(token));
    // The projects list and the optional refreshing flag come from the top level of the same
    // reply.
    co_return decodeReply(bytes, &ProjectsResponse::decode);
}

QCoro::Task<ManagedProject> GatewayAdminClient::createProject(QString name, QString path, Cancellation token)
{
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("path"), path}};
    const QByteArray bytes = co_await sendJson(projectsPath, method::post, body, std::move(token));
    // The created project is read from under "project", not from the top level.
    co_return decodeReply(bytes, &decodeProjectCreation);
}

QCoro::Task<> GatewayAdminClient::updateProjectName(QString projectId, QString name, Cancellation token)
{
    const QString path = projectsPath + QLatin1Char('/') + pathSegment(projectId);
    const QJsonObject body{{QStringLiteral("name"), name}};
    const QByteArray bytes = co_await sendJson(path, method::patch, body, std::move(token));
    decodeReply(bytes, &decodeProjectCreation); // a reply without the project is a failure
}

QCoro::Task<> GatewayAdminClient::deleteProject(QString projectId, Cancellation token)
{
    // The reply body is not read; success is any reply that send accepts.
    co_await send(projectsPath + QLatin1Char('/') + pathSegment(projectId), method::remove, std::nullopt, {}, std::move(token));
}

QCoro::Task<> GatewayAdminClient::linkProjectToCodex(QString projectId, Cancellation token)
{
    const QString path = projectsPath + QLatin1Char('/') + pathSegment(projectId) + QStringLiteral("/codex");
    // A bodiless POST to "<project path>/codex"; its reply body is not read.
    co_await send(path, method::post, std::nullopt, {}, std::move(token));
}

QCoro::Task<> GatewayAdminClient::postProjectRootReapproval(QString projectId, QString rootId, Cancellation token)
{
    // Both ids are encoded like every other identifier: a raw "/" or ".." would reach
    // another endpoint.
    const QString path = projectsPath + QLatin1Char('/') + pathSegment(projectId) + QStringLiteral("/roots/")
        + pathSegment(rootId) + QStringLiteral("/reapprove");
    co_await send(path, method::post, std::nullopt, {}, std::move(token));
}

QCoro::Task<QList<ProjectCandidate>> GatewayAdminClient::fetchProjectCandidates(Cancellation token)
{
    // The reply is {"candidates":[...]}, and each element is decoded as a ProjectCandidate.
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/project-candidates"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, [](const json::ObjectReader &reader) {
        return reader.list(QStringLiteral("candidates"), &ProjectCandidate::decode);
    });
}

QCoro::Task<> GatewayAdminClient::ignoreProjectCandidate(QString path, Cancellation token)
{
    const QJsonObject body{{QStringLiteral("path"), path}};
    // Candidates are identified by their filesystem path rather than an id; the reply body is not
    // read.
    co_await sendJson(QStringLiteral("v1/local/project-candidates/ignore"), method::post, body, std::move(token));
}

// --- Diagnostics and the App Server

QCoro::Task<GatewayDiagnostics> GatewayAdminClient::fetchDiagnostics(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/diagnostics"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &GatewayDiagnostics::decode);
}

QCoro::Task<QString> GatewayAdminClient::fetchDiagnosticsExport(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/diagnostics/export"), method::get, std::nullopt, {}, std::move(token));
    // The export is returned as raw text, not parsed as JSON. A stateless UTF-8 decoder flags any
    // invalid byte sequence, and that fails the call instead of inserting replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw GatewayAdminError::invalidResponse();
    co_return text;
}

QCoro::Task<> GatewayAdminClient::requestAppServerRestart(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/app-server/restart"), method::post, std::nullopt, {}, std::move(token));
    // The reply must hold a "status" string, but its value is not checked; only the reply's shape
    // is validated.
    decodeReply(bytes, [](const json::ObjectReader &reader) { return reader.string(QStringLiteral("status")); });
}

QCoro::Task<> GatewayAdminClient::requestRelayReconnect(GatewayRelayReconnectRequest request, Cancellation token)
{
    const QByteArray bytes = co_await sendJson(QStringLiteral("v1/local/relay/reconnect"), method::post, request.toJson(), std::move(token));
    // Only "accepted" counts as success; a well-formed reply with any other status still throws
    // invalidResponse.
    if (decodeReply(bytes, &GatewayRelayReconnectResponse::decode).status != QLatin1String("accepted"))
        throw GatewayAdminError::invalidResponse();
}

// --- Settings-side services

QCoro::Task<GatewayNotificationStatus> GatewayAdminClient::fetchNotificationStatus(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/notifications"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &GatewayNotificationStatus::decode);
}

QCoro::Task<GatewayNotificationStatus> GatewayAdminClient::postNotificationAction(NotificationAction action, Cancellation token)
{
    // Optional fields are written only when set. For example, an action with only enabled=false
    // sends {"action":..., "enabled":false}, with no origin or code keys.
    QJsonObject body{{QStringLiteral("action"), action.action}};
    if (action.origin)
        body.insert(QStringLiteral("origin"), *action.origin);
    if (action.code)
        body.insert(QStringLiteral("code"), *action.code);
    if (action.enabled)
        body.insert(QStringLiteral("enabled"), *action.enabled);
    const QByteArray bytes = co_await sendJson(QStringLiteral("v1/local/notifications"), method::post, body, std::move(token));
    co_return decodeReply(bytes, &GatewayNotificationStatus::decode);
}

QCoro::Task<GatewayCodexAPIStatus> GatewayAdminClient::fetchCodexAPIStatus(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/codex-api"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &GatewayCodexAPIStatus::decode);
}

QCoro::Task<GatewayGenerationAPIStatus> GatewayAdminClient::fetchGenerationAPIStatus(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/generation-api"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &GatewayGenerationAPIStatus::decode);
}

QCoro::Task<GatewayPowerStatus> GatewayAdminClient::fetchPowerStatus(Cancellation token)
{
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/power"), method::get, std::nullopt, {}, std::move(token));
    co_return decodeReply(bytes, &GatewayPowerStatus::decode);
}

// --- Codex administration

QCoro::Task<QString> GatewayAdminClient::fetchCodexCapabilities(Cancellation token)
{
    // The Codex reads return pretty-printed JSON text rather than typed values; each one maps a
    // 404 through codexFailures.
    return fetchJsonText(QStringLiteral("v1/local/codex/capabilities"), {}, std::move(token), codexFailures);
}

QCoro::Task<QString> GatewayAdminClient::fetchCodexCatalog(QString projectId, Cancellation token)
{
    // The project id travels as a query item, not as a path segment.
    return fetchJsonText(QStringLiteral("v1/local/codex/catalog"), {QueryItem{QStringLiteral("projectId"), projectId}},
                         std::move(token), codexFailures);
}

QCoro::Task<QString> GatewayAdminClient::fetchCodexConfig(Cancellation token)
{
    return fetchJsonText(QStringLiteral("v1/local/codex/config"), {}, std::move(token), codexFailures);
}

QCoro::Task<> GatewayAdminClient::putCodexConfigValue(QString keyPath, QString valueText, Cancellation token)
{
    // The value text is parsed locally before any request, so text that is not JSON is reported
    // without contacting the Gateway; the merge strategy is always "replace".
    const auto value = parseJSONValueText(valueText);
    if (!value)
        throw GatewayAdminError::server(QStringLiteral("配置值必须是有效 JSON。"));
    const QJsonObject body{{QStringLiteral("keyPath"), keyPath}, {QStringLiteral("value"), *value},
                           {QStringLiteral("mergeStrategy"), QStringLiteral("replace")}};
    co_await sendJson(QStringLiteral("v1/local/codex/config/value"), method::put, body, std::move(token), codexFailures);
}

QCoro::Task<QString> GatewayAdminClient::fetchCodexRequirements(Cancellation token)
{
    return fetchJsonText(QStringLiteral("v1/local/codex/requirements"), {}, std::move(token), codexFailures);
}

QCoro::Task<> GatewayAdminClient::putExperimentalFeature(QString name, bool enabled, Cancellation token)
{
    const QJsonObject body{{QStringLiteral("name"), name}, {QStringLiteral("enabled"), enabled}};
    // The feature name and flag are sent as a JSON body; the reply body is not read.
    co_await sendJson(QStringLiteral("v1/local/codex/experimental-feature"), method::put, body, std::move(token), codexFailures);
}

QCoro::Task<> GatewayAdminClient::postMcpReload(Cancellation token)
{
    // A bodiless POST; the reply body is not read.
    co_await send(QStringLiteral("v1/local/codex/mcp/reload"), method::post, std::nullopt, {}, std::move(token), codexFailures);
}

QCoro::Task<QString> GatewayAdminClient::fetchCodexEvents(Cancellation token)
{
    return fetchJsonText(QStringLiteral("v1/local/codex/events"), {}, std::move(token), codexFailures);
}

QCoro::Task<GatewayAdminClient::ExternalAgentDetection> GatewayAdminClient::detectExternalAgentItems(Cancellation token)
{
    // The client may be destroyed while the request is pending; self is checked before the member
    // is written.
    QPointer<GatewayAdminClient> self(this);
    const QJsonObject body{{QStringLiteral("includeHome"), true}};
    const QByteArray bytes = co_await sendJson(QStringLiteral("v1/local/codex/external-agent/detect"), method::post, body,
                                               std::move(token), codexFailures);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Unparsable bytes throw a Corrupted decoding error with no detail. Valid JSON without an
    // "items" array is reported as invalidResponse instead.
    if (error.error != QJsonParseError::NoError)
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, {});
    const QJsonValue items = document.object().value(QStringLiteral("items"));
    if (!document.isObject() || !items.isArray())
        throw GatewayAdminError::invalidResponse();
    // Parse and shape errors are thrown before this check, so they win over cancellation.
    if (!self)
        throw CancelledError();
    // The detected items are kept for importExternalAgentItems, and their count is returned with
    // the pretty-printed reply.
    m_detectedMigrationItems = items.toArray();
    co_return ExternalAgentDetection{prettyPrintedJSON(bytes), m_detectedMigrationItems.size()};
}

QCoro::Task<> GatewayAdminClient::importExternalAgentItems(Cancellation token)
{
    QPointer<GatewayAdminClient> self(this);
    // An import needs a successful detection first; the stored items are sent back unchanged with
    // the source set to "pylora".
    if (m_detectedMigrationItems.isEmpty())
        throw GatewayAdminError::server(QStringLiteral("请先检测可迁移内容。"));
    const QJsonObject body{{QStringLiteral("migrationItems"), m_detectedMigrationItems},
                           {QStringLiteral("source"), QStringLiteral("pylora")}};
    // The 2xx says the Gateway applied the import; its body is not read, so a reply that is not
    // JSON cannot turn an applied import into a failure the user would repeat.
    co_await sendJson(QStringLiteral("v1/local/codex/external-agent/import"), method::post, body, std::move(token), codexFailures);
    // The items are cleared only after the request succeeds and only if the client still exists,
    // so a failed import keeps them for a retry.
    if (self)
        m_detectedMigrationItems = QJsonArray();
}

QCoro::Task<QString> GatewayAdminClient::fetchExternalAgentHistory(Cancellation token)
{
    return fetchJsonText(QStringLiteral("v1/local/codex/external-agent/history"), {}, std::move(token), codexFailures);
}

QCoro::Task<> GatewayAdminClient::postCodexFeedback(QString classification, QString reason, bool includeLogs, Cancellation token)
{
    const QJsonObject body{{QStringLiteral("classification"), classification}, {QStringLiteral("reason"), reason},
                           {QStringLiteral("includeLogs"), includeLogs}};
    // Sent through send directly, rather than sendJson, so that the configured feedbackTimeout
    // applies instead of the default timeout.
    co_await send(QStringLiteral("v1/local/codex/feedback"), method::post, compact(body), {}, std::move(token), codexFailures,
                  m_options.feedbackTimeout);
}

// --- Update maintenance

QCoro::Task<UpdateMaintenanceStatus> GatewayAdminClient::fetchUpdateMaintenance(Cancellation token)
{
    // A failed read is mapped through maintenanceFailures, so a refusal surfaces as an installer
    // error.
    const QByteArray bytes = co_await send(QStringLiteral("v1/local/update-maintenance"), method::get, std::nullopt, {},
                                           std::move(token), maintenanceFailures);
    co_return decodeReply(bytes, &UpdateMaintenanceStatus::decode);
}

QCoro::Task<UpdateMaintenanceStatus> GatewayAdminClient::postUpdateMaintenance(UpdateMaintenanceRequest request,
                                                                                       Cancellation token)
{
    // The request's JSON is posted, and the resulting status is decoded from the reply.
    const QByteArray bytes = co_await sendJson(QStringLiteral("v1/local/update-maintenance"), method::post, request.toJson(),
                                               std::move(token), maintenanceFailures);
    co_return decodeReply(bytes, &UpdateMaintenanceStatus::decode);
}

// --- Sessions

QByteArray GatewayAdminClient::sessionRequestBody(const QString &method, const QMap<QString, QString> &params)
{
    // Every parameter becomes a string value. QMap iterates in key order, so the params object is
    // built in sorted-key order.
    QJsonObject parameters;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        parameters.insert(it.key(), it.value());
    // Each command gets a fresh uppercase UUID without braces as its id, so no two commands share
    // one.
    return compact({{QStringLiteral("version"), 1},
                    {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                    {QStringLiteral("method"), method},
                    {QStringLiteral("params"), parameters}});
}

QCoro::Task<QByteArray> GatewayAdminClient::sendSessionCommand(QString method, QMap<QString, QString> params, Cancellation token)
{
    // Returns the raw reply bytes and leaves decoding to the caller; a refusal that carries a code
    // becomes sessionRejected.
    return send(QStringLiteral("v1/local/sessions"), method::post, sessionRequestBody(method, params), {}, std::move(token),
                sessionFailures);
}

} // namespace pylora::gateway
