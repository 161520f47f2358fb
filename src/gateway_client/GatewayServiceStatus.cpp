#include "GatewayServiceStatus.h"

namespace pylora::gateway {

QString toWire(GatewayAPIState state)
{
    switch (state) {
    case GatewayAPIState::disabled:
        return QStringLiteral("disabled");
    case GatewayAPIState::starting:
        return QStringLiteral("starting");
    case GatewayAPIState::ready:
        return QStringLiteral("ready");
    case GatewayAPIState::error:
        break;
    }
    return QStringLiteral("error");
}

std::optional<GatewayAPIState> gatewayAPIStateFromWire(const QString &text)
{
    for (auto state : {GatewayAPIState::disabled, GatewayAPIState::starting, GatewayAPIState::ready, GatewayAPIState::error})
        if (text == toWire(state))
            return state;
    return std::nullopt;
}

GatewayNotificationStatus GatewayNotificationStatus::decode(const json::ObjectReader &reader)
{
    GatewayNotificationStatus status;
    status.configured = reader.boolean(QStringLiteral("configured"));
    status.enabled = reader.boolean(QStringLiteral("enabled"));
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
    status.port = reader.integer(QStringLiteral("port"));
    status.state = reader.enumeration(QStringLiteral("state"), &gatewayAPIStateFromWire);
    status.keyFingerprint = reader.optionalString(QStringLiteral("keyFingerprint"));
    return status;
}

GatewayGenerationAPIStatus GatewayGenerationAPIStatus::decode(const json::ObjectReader &reader)
{
    GatewayGenerationAPIStatus status;
    status.enabled = reader.boolean(QStringLiteral("enabled"));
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
