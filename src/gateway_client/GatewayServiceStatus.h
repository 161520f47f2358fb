#pragma once

#include "common/Json.h"

#include <QString>

#include <optional>

// Status records of the Gateway's optional services: push notifications, the Codex API, the
// generation API and sleep prevention.
namespace pylora::gateway {

// Run state shared by the two API status records.
enum class GatewayAPIState { disabled, starting, ready, error };
QString toWire(GatewayAPIState state);
std::optional<GatewayAPIState> gatewayAPIStateFromWire(const QString &text);

struct GatewayNotificationStatus {
    bool configured = false;
    bool enabled = false;
    std::optional<QString> origin;
    std::optional<QString> hostId;
    qint64 pending = 0;
    qint64 pendingCancellationCount = 0;
    qint64 apnsAccepted = 0;
    std::optional<QString> lastError;

    bool operator==(const GatewayNotificationStatus &) const = default;
    static GatewayNotificationStatus decode(const json::ObjectReader &reader);
};

struct GatewayCodexAPIStatus {
    using State = GatewayAPIState;

    bool enabled = false;
    QString host;
    qint64 port = 0;
    State state = State::disabled;
    std::optional<QString> keyFingerprint;

    bool operator==(const GatewayCodexAPIStatus &) const = default;
    static GatewayCodexAPIStatus decode(const json::ObjectReader &reader);
};

struct GatewayGenerationAPIStatus {
    using State = GatewayAPIState;

    bool enabled = false;
    State state = State::disabled;
    std::optional<QString> keyFingerprint;

    bool operator==(const GatewayGenerationAPIStatus &) const = default;
    static GatewayGenerationAPIStatus decode(const json::ObjectReader &reader);
};

// The reply of GET "v1/local/power" (kept here because the client decodes it).
struct GatewayPowerStatus {
    bool enabled = false;
    bool active = false;
    std::optional<QString> error;

    bool operator==(const GatewayPowerStatus &) const = default;
    static GatewayPowerStatus decode(const json::ObjectReader &reader);
};

} // namespace pylora::gateway
