#pragma once

#include "gateway_client/GatewayDiagnostics.h"
#include "gateway_client/ManagedDevice.h"
#include "gateway_client/ManagedProject.h"
#include "gateway_client/PairingCode.h"
#include "common/Revision.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

// The records the management model keeps its state in: one per read area and one per group of
// operations, so that a reset names the group it clears.
namespace pylora::management {

// What the project and device pages show for a failed operation.
struct ManagementOperationFailure {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
public:
    QString title;
    QString message;
    bool operator==(const ManagementOperationFailure &) const = default;
};

// The transport of a pairing code: a direct session URL, or a relay route.
struct PairingConnection {
    enum class Kind { direct, relay };

    Kind kind = Kind::direct;
    QString endpoint; // direct
    QString baseURL;  // relay
    QString routeId;  // relay

    static PairingConnection direct(QString endpoint) { return {Kind::direct, std::move(endpoint), {}, {}}; }
    static PairingConnection relay(QString baseURL, QString routeId)
    {
        return {Kind::relay, {}, std::move(baseURL), std::move(routeId)};
    }
    bool operator==(const PairingConnection &) const = default;
};

struct DeviceListState {
    QList<gateway::ManagedDevice> devices;
    bool hasLoaded = false;
    bool hasCurrentConnections = false;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> updatedAt;
    // Session recovery counts per device id, kept only while the device keeps the grant they
    // were computed for.
    QMap<QString, gateway::DeviceSessionRecovery> recovery;
    Revision revision;
};

struct ProjectListState {
    QList<gateway::ManagedProject> projects;
    bool hasLoaded = false;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    std::optional<QDateTime> updatedAt;
    Revision revision;
};

struct CandidateListState {
    QList<gateway::ProjectCandidate> candidates;
    bool hasLoaded = false;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    Revision revision;
};

struct DiagnosticsState {
    std::optional<gateway::GatewayDiagnostics> diagnostics;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    Revision revision;
};

struct PairingState {
    std::optional<gateway::PairingCode> code;
    bool completed = false;
    std::optional<gateway::PairingStatus> result;
    std::optional<gateway::DeviceGrantSelection> grant;
    std::optional<QString> errorMessage;
    bool isCreating = false;
    // Not published: the page polls while a connection is set.
    std::optional<PairingConnection> connection;
    bool isRefreshing = false;
    Revision revision;
};

struct DeviceOperationState {
    std::optional<ManagementOperationFailure> failure;
    bool isResettingRelayIdentity = false;
    std::optional<QString> revokingDeviceId;
    std::optional<QString> savingDeviceGrantId;
    std::optional<QString> recheckingDeviceId;
};

struct ProjectOperationState {
    std::optional<ManagementOperationFailure> failure;
    bool isAdding = false;
    std::optional<QString> addingPath;
    std::optional<QString> removingId;
    std::optional<QString> updatingId;
    std::optional<QString> ignoringPath;
};

// The App Server restart and the diagnostics export each keep their own failure, so neither
// shows under the other's title or clears the other's.
struct MaintenanceState {
    bool isRestartingAppServer = false;
    bool isExportingDiagnostics = false;
    std::optional<QString> restartErrorMessage;
    std::optional<QString> exportErrorMessage;
};

} // namespace pylora::management
