#pragma once

#include "GatewayRelayState.h"
#include "common/Json.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <optional>

// The Gateway's diagnostics, its relay connection state and the relay reconnect exchange.
namespace pylora::gateway {

// The relay connection as the Gateway reports it; also part of the health reply, so QML reads it.
struct GatewayRelayHealth {
    Q_GADGET
    Q_PROPERTY(bool configured MEMBER configured CONSTANT)
    Q_PROPERTY(QVariant baseUrl READ baseUrlValue CONSTANT)
    Q_PROPERTY(QVariant lastConnectedAt READ lastConnectedAtValue CONSTANT)
    Q_PROPERTY(QVariant lastError READ lastErrorValue CONSTANT)

public:
    bool configured = false;
    RelayState state = RelayState::unrecognised;
    std::optional<QString> baseUrl;
    std::optional<QString> lastConnectedAt;
    std::optional<QString> lastError;

    bool operator==(const GatewayRelayHealth &) const = default;
    static GatewayRelayHealth decode(const json::ObjectReader &reader);

    QVariant baseUrlValue() const;
    QVariant lastConnectedAtValue() const;
    QVariant lastErrorValue() const;
};

// The identity of a running Gateway (managed flag, build, instance and host).
struct GatewayRuntimeIdentity {
    bool managed = false;
    std::optional<QString> buildId;
    QString instanceId;
    QString hostId;

    bool operator==(const GatewayRuntimeIdentity &) const = default;
    static GatewayRuntimeIdentity decode(const json::ObjectReader &reader);
};

struct GatewayDiagnosticEvent {
    QString timestamp;
    QString event;
    QString message;

    bool operator==(const GatewayDiagnosticEvent &) const = default;
    static GatewayDiagnosticEvent decode(const json::ObjectReader &reader);
    // Equal texts are the same list item, whichever reply they came in.
    QString identity() const { return timestamp + QLatin1Char(':') + event + QLatin1Char(':') + message; }
};

struct GatewayDiagnostics {
    qint64 protocolVersion = 0;
    QString serverVersion;
    QString codexVersion;
    QString appServer;
    QString compatibility;
    std::optional<GatewayRelayHealth> relay;
    QList<GatewayDiagnosticEvent> recentErrors;
    std::optional<GatewayRuntimeIdentity> runtime;

    bool operator==(const GatewayDiagnostics &) const = default;
    static GatewayDiagnostics decode(const json::ObjectReader &reader);
};

struct GatewayRelayReconnectRequest {
    enum class Reason { wake, networkChanged };

    QUuid operationId;
    Reason reason = Reason::wake;

    bool operator==(const GatewayRelayReconnectRequest &) const = default;
    static QString toWire(Reason reason);
    static std::optional<Reason> reasonFromWire(const QString &text);
    // The UUID in upper case, as the Gateway expects it.
    QJsonObject toJson() const;
    static GatewayRelayReconnectRequest decode(const json::ObjectReader &reader);
};

struct GatewayRelayReconnectResponse {
    QString status;

    bool operator==(const GatewayRelayReconnectResponse &) const = default;
    static GatewayRelayReconnectResponse decode(const json::ObjectReader &reader);
};

} // namespace pylora::gateway
