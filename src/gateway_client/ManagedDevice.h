#pragma once

#include "common/Json.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// Paired devices and their access grants, as the admin API reports and accepts them.
namespace pylora::gateway {

enum class DeviceGrantScope { fullAccess, projects };
QString toWire(DeviceGrantScope scope);
std::optional<DeviceGrantScope> deviceGrantScopeFromWire(const QString &text);

// The grant a device holds. Decoding refuses a grant that breaks the format's rules
// (GatewayAdminError::invalidResponse) instead of repairing it.
struct DeviceGrantV2 {
    using Scope = DeviceGrantScope;

    qint64 version = 2;
    Scope scope = Scope::projects;
    std::optional<QStringList> projectIds;
    qint64 revision = 0;

    bool operator==(const DeviceGrantV2 &) const = default;
    static DeviceGrantV2 decode(const json::ObjectReader &reader);

    // "全部授权", "待授权" or "指定 N 个项目".
    QString grantSummary() const;
};

// The grant the user chose; built only through make().
struct DeviceGrantSelection {
    using Scope = DeviceGrantScope;

    qint64 version = 2;
    Scope scope = Scope::projects;
    std::optional<QStringList> projectIds;

    // Projects: the ids once each, in code point order (an empty list stays a list);
    // full access: no list at all.
    static DeviceGrantSelection make(Scope scope, const QStringList &projectIds);

    bool operator==(const DeviceGrantSelection &) const = default;
    QJsonObject toJson() const;

    // "全部授权" or "指定 N 个项目" (never "待授权": the user has chosen).
    QString selectionSummary() const;
};

// What re-checking a device's sessions against its grant found.
struct DeviceSessionRecovery {
    qint64 checked = 0;
    qint64 ready = 0;
    qint64 blocked = 0;

    bool operator==(const DeviceSessionRecovery &) const = default;
    static DeviceSessionRecovery decode(const json::ObjectReader &reader);

    QString recoverySummary() const;
};

struct DeviceGrantUpdate {
    DeviceGrantV2 deviceGrant;
    std::optional<DeviceSessionRecovery> recovery;

    bool operator==(const DeviceGrantUpdate &) const = default;
    static DeviceGrantUpdate decode(const json::ObjectReader &reader);
};

struct ManagedDevice {
    Q_GADGET
public:
    // The label is the raw value.
    enum class ConnectionState { disconnected, idle, active };
    Q_ENUM(ConnectionState)

    QString id;
    QString name;
    QString createdAt;
    std::optional<QString> lastSeenAt;
    std::optional<QString> revokedAt;
    std::optional<QString> authKind; // "noise", ...
    std::optional<bool> connected;
    std::optional<bool> active;
    DeviceGrantV2 deviceGrant;

    bool operator==(const ManagedDevice &) const = default;
    static ManagedDevice decode(const json::ObjectReader &reader);

    // Nothing when the Gateway does not report connections.
    std::optional<ConnectionState> connectionState() const;
    static QString label(ConnectionState state);
};

} // namespace pylora::gateway
