#pragma once

#include "ManagedDevice.h"
#include "common/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The one-time pairing code and the state of a pairing, as the admin API reports them.
namespace pylora::gateway {

struct PairingCode {
    QString payload;          // the QR code's text, kept byte for byte
    QString expiresAt;        // as the Gateway wrote it
    QString pairingId;        // from the payload's JSON
    QDateTime expirationDate; // expiresAt parsed

    bool operator==(const PairingCode &) const = default;
    // A code that cannot be polled (empty id) or whose expiry is unknown is an invalid response.
    static PairingCode decode(const json::ObjectReader &reader);
};

// An ISO 8601 internet date-time ("2026-01-02T03:04:05Z", "+08:00", optional fraction);
// nothing for any other form.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

struct PairingStatus {
    enum class State { pending, used, expired, invalidated };

    QString pairingId;
    State status = State::pending;
    QString expiresAt;
    std::optional<QString> deviceId;
    std::optional<DeviceGrantV2> deviceGrant;

    bool operator==(const PairingStatus &) const = default;
    static std::optional<State> stateFromWire(const QString &text);
    static QString toWire(State state);
    static PairingStatus decode(const json::ObjectReader &reader);
};

} // namespace pylora::gateway
