/*
 * Holds the health reply as a Q_GADGET whose fields QML reads as constant properties. The optional
 * relay record has no direct property type. relayValue therefore wraps it as a QVariant holding
 * the GatewayRelayHealth gadget, or a null QVariant when the reply has none.
 */
#pragma once

#include "GatewayDiagnostics.h"
#include "common/Json.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace pylora::gateway {

// The Gateway's reply to GET "v1/health".
struct GatewayHealth {
    Q_GADGET
    Q_PROPERTY(QString status MEMBER status CONSTANT)
    Q_PROPERTY(qint64 protocolVersion MEMBER protocolVersion CONSTANT)
    Q_PROPERTY(QString serverVersion MEMBER serverVersion CONSTANT)
    Q_PROPERTY(QString appServer MEMBER appServer CONSTANT)
    Q_PROPERTY(QString codexVersion MEMBER codexVersion CONSTANT)
    Q_PROPERTY(QString compatibility MEMBER compatibility CONSTANT)
    Q_PROPERTY(QVariant relay READ relayValue CONSTANT)

public:
    QString status; // "ok" when healthy
    qint64 protocolVersion = 0;
    QString serverVersion;
    QString appServer; // "ready", "unavailable", ...
    QString codexVersion;
    QString compatibility;
    std::optional<GatewayRelayHealth> relay;

    // Compares every field, relay included; GatewayStatusModel::setHealth relies on it to skip
    // healthChanged for an identical reply.
    bool operator==(const GatewayHealth &) const = default;
    static GatewayHealth decode(const json::ObjectReader &reader);

    QVariant relayValue() const { return relay ? QVariant::fromValue(*relay) : QVariant(); }
};

} // namespace pylora::gateway
