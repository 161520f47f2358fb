/*
 * Builds the health reply by reading each field in turn. The relay object is optional and, when
 * present, is decoded by GatewayRelayHealth::decode, the same decoder the diagnostics reply uses.
 */
#include "GatewayHealth.h"

namespace pylora::gateway {

GatewayHealth GatewayHealth::decode(const json::ObjectReader &reader)
{
    GatewayHealth health;
    health.status = reader.string(QStringLiteral("status"));
    health.protocolVersion = reader.integer(QStringLiteral("protocolVersion"));
    health.serverVersion = reader.string(QStringLiteral("serverVersion"));
    health.appServer = reader.string(QStringLiteral("appServer"));
    health.codexVersion = reader.string(QStringLiteral("codexVersion"));
    health.compatibility = reader.string(QStringLiteral("compatibility"));
    health.relay = reader.optionalRecord(QStringLiteral("relay"), &GatewayRelayHealth::decode);
    return health;
}

} // namespace pylora::gateway
