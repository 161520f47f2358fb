/*
 * Maps the shared API run state to and from its wire texts and decodes the status records of the
 * Gateway's optional services. Each record is read field by field from a json::ObjectReader. Both
 * API records decode their state through gatewayAPIStateFromWire, so one table governs the state
 * texts of both.
 */
#include "GatewayServiceStatus.h"

#include "common/WireTexts.h"

namespace pylora::gateway {

namespace {

// Both directions read these four pairs, so a new GatewayAPIState needs an entry here for either
// direction to know it.
constexpr WireTexts stateTexts(std::array{std::pair{GatewayAPIState::disabled, "disabled"},
                                          std::pair{GatewayAPIState::starting, "starting"},
                                          std::pair{GatewayAPIState::ready, "ready"},
                                          std::pair{GatewayAPIState::error, "error"}});

} // namespace

QString toWire(GatewayAPIState state)
{
    return stateTexts.text(state);
}

std::optional<GatewayAPIState> gatewayAPIStateFromWire(const QString &text)
{
    // A text outside the table gives an empty optional, which reader.enumeration receives for the
    // state fields below.
    return stateTexts.value(text);
}

GatewayNotificationStatus GatewayNotificationStatus::decode(const json::ObjectReader &reader)
{
    GatewayNotificationStatus status;
    status.configured = reader.boolean(QStringLiteral("configured"));
    status.enabled = reader.boolean(QStringLiteral("enabled"));
    // origin, hostId and lastError may be absent; the flags and counters are read as plain values.
    status.origin = reader.optionalString(QStringLiteral("origin"));
    status.hostId = reader.optionalString(QStringLiteral("hostId"));
    status.pending = reader.integer(QStringLiteral("pending"));
    status.pendingCancellationCount = reader.integer(QStringLiteral("pendingCancellationCount"));
    status.apnsAccepted = reader.integer(QStringLiteral("apnsAccepted"));
    status.lastError = reader.optionalString(QStringLiteral("lastError"));
    return status;
}

GatewayCodexAPIStatus GatewayCodexAPIStatus::decode(const json::ObjectReader &reader)
{
    GatewayCodexAPIStatus status;
    status.enabled = reader.boolean(QStringLiteral("enabled"));
    status.host = reader.string(QStringLiteral("host"));
    // Read as a 64-bit integer, with no range check here.
    status.port = reader.integer(QStringLiteral("port"));
    status.state = reader.enumeration(QStringLiteral("state"), &gatewayAPIStateFromWire);
    status.keyFingerprint = reader.optionalString(QStringLiteral("keyFingerprint"));
    return status;
}

GatewayGenerationAPIStatus GatewayGenerationAPIStatus::decode(const json::ObjectReader &reader)
{
    GatewayGenerationAPIStatus status;
    status.enabled = reader.boolean(QStringLiteral("enabled"));
    // Same state decoding as GatewayCodexAPIStatus above.
    status.state = reader.enumeration(QStringLiteral("state"), &gatewayAPIStateFromWire);
    status.keyFingerprint = reader.optionalString(QStringLiteral("keyFingerprint"));
    return status;
}

GatewayPowerStatus GatewayPowerStatus::decode(const json::ObjectReader &reader)
{
    GatewayPowerStatus status;
    status.enabled = reader.boolean(QStringLiteral("enabled"));
    status.active = reader.boolean(QStringLiteral("active"));
    status.error = reader.optionalString(QStringLiteral("error"));
    return status;
}

} // namespace pylora::gateway
