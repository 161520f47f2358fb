/*
 * Decodes the Gateway's diagnostics reply and the records nested in it from a json::ObjectReader,
 * reading one field at a time and handing nested objects and list items to each record's own
 * decode. The relay record's optional texts reach QML as null QVariants through small readers. The
 * relay reconnect request maps its reason to and from wire texts through one table, encodes itself
 * as JSON, and checks its operation id strictly when decoded.
 */
#include "GatewayDiagnostics.h"

#include "common/WireTexts.h"

namespace pylora::gateway {

namespace {

// An absent text becomes an invalid QVariant. A present but empty text stays a valid QVariant
// holding an empty QString, so the two cases remain distinguishable.
QVariant optionalValue(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

using Reason = GatewayRelayReconnectRequest::Reason;
// One table serves both directions: toWire and reasonFromWire look up the same pairs, so a new
// Reason needs its entry here.
constexpr WireTexts reasonTexts(std::array{std::pair{Reason::wake, "wake"}, std::pair{Reason::networkChanged, "network_changed"}});

} // namespace

GatewayRelayHealth GatewayRelayHealth::decode(const json::ObjectReader &reader)
{
    GatewayRelayHealth relay;
    relay.configured = reader.boolean(QStringLiteral("configured"));
    // An unknown state text becomes RelayState::unrecognised through relayStateOf, so a state the
    // Gateway adds later does not fail the decode.
    relay.state = relayStateOf(reader.string(QStringLiteral("state")));
    relay.baseUrl = reader.optionalString(QStringLiteral("baseUrl"));
    relay.lastConnectedAt = reader.optionalString(QStringLiteral("lastConnectedAt"));
    relay.lastError = reader.optionalString(QStringLiteral("lastError"));
    return relay;
}

QVariant GatewayRelayHealth::baseUrlValue() const { return optionalValue(baseUrl); }
QVariant GatewayRelayHealth::lastConnectedAtValue() const { return optionalValue(lastConnectedAt); }
QVariant GatewayRelayHealth::lastErrorValue() const { return optionalValue(lastError); }

GatewayRuntimeIdentity GatewayRuntimeIdentity::decode(const json::ObjectReader &reader)
{
    GatewayRuntimeIdentity identity;
    identity.managed = reader.boolean(QStringLiteral("managed"));
    identity.buildId = reader.optionalString(QStringLiteral("buildId"));
    identity.instanceId = reader.string(QStringLiteral("instanceId"));
    identity.hostId = reader.string(QStringLiteral("hostId"));
    return identity;
}

GatewayDiagnosticEvent GatewayDiagnosticEvent::decode(const json::ObjectReader &reader)
{
    GatewayDiagnosticEvent event;
    event.timestamp = reader.string(QStringLiteral("timestamp"));
    event.event = reader.string(QStringLiteral("event"));
    event.message = reader.string(QStringLiteral("message"));
    return event;
}

GatewayDiagnostics GatewayDiagnostics::decode(const json::ObjectReader &reader)
{
    GatewayDiagnostics diagnostics;
    diagnostics.protocolVersion = reader.integer(QStringLiteral("protocolVersion"));
    diagnostics.serverVersion = reader.string(QStringLiteral("serverVersion"));
    diagnostics.codexVersion = reader.string(QStringLiteral("codexVersion"));
    diagnostics.appServer = reader.string(QStringLiteral("appServer"));
    diagnostics.compatibility = reader.string(QStringLiteral("compatibility"));
    diagnostics.relay = reader.optionalRecord(QStringLiteral("relay"), &GatewayRelayHealth::decode);
    diagnostics.recentErrors = reader.list(QStringLiteral("recentErrors"), &GatewayDiagnosticEvent::decode);
    diagnostics.runtime = reader.optionalRecord(QStringLiteral("runtime"), &GatewayRuntimeIdentity::decode);
    return diagnostics;
}

QString GatewayRelayReconnectRequest::toWire(Reason reason)
{
    return reasonTexts.text(reason);
}

std::optional<GatewayRelayReconnectRequest::Reason> GatewayRelayReconnectRequest::reasonFromWire(const QString &text)
{
    return reasonTexts.value(text);
}

QJsonObject GatewayRelayReconnectRequest::toJson() const
{
    // QUuid writes lower-case hex; toUpper turns the bare 8-4-4-4-12 form into upper case.
    return {{QStringLiteral("operationId"), operationId.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("reason"), toWire(reason)}};
}

GatewayRelayReconnectRequest GatewayRelayReconnectRequest::decode(const json::ObjectReader &reader)
{
    GatewayRelayReconnectRequest request;
    const QString id = reader.string(QStringLiteral("operationId"));
    request.operationId = QUuid::fromString(id);
    // QUuid::fromString also accepts the braced 38-character form, so the length check keeps only
    // the bare form. fromString returns the null UUID on failure, so a null result counts as
    // corrupt unless the text is the null UUID's own text.
    if (id.size() != 36 || (request.operationId.isNull() && id != QUuid().toString(QUuid::WithoutBraces)))
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, QStringLiteral("operationId"));
    request.reason = reader.enumeration(QStringLiteral("reason"), &reasonFromWire);
    return request;
}

GatewayRelayReconnectResponse GatewayRelayReconnectResponse::decode(const json::ObjectReader &reader)
{
    return {reader.string(QStringLiteral("status"))};
}

} // namespace pylora::gateway
