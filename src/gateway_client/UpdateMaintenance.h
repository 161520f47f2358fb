#pragma once

#include "common/Json.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The records of the Gateway's update-maintenance hold (the admin endpoint
// "v1/local/update-maintenance" and the Gateway's file update-maintenance.json) and their
// checks. The guard that reads the file lives with the update.
// Times are milliseconds since 1970; optional fields are left out when absent.
namespace pylora::gateway {

// The body of POST "v1/local/update-maintenance".
struct UpdateMaintenanceRequest {
    enum class Action { Prepare, Commit, Cancel };

    Action action = Action::Prepare;
    QString operationId;
    QString hostId;
    QString instanceId;
    QString sourceBuild;
    QString targetBuild;
    QString packageSHA256;
    bool desiredRunning = false;
    std::optional<QString> lease;

    bool operator==(const UpdateMaintenanceRequest &) const = default;

    static QString toWire(Action action);
    static std::optional<Action> actionFromWire(const QString &text);
    QJsonObject toJson() const;
    static UpdateMaintenanceRequest decode(const json::ObjectReader &reader);
};

// The hold itself; also the whole content of update-maintenance.json.
struct UpdateMaintenanceTransaction {
    enum class Phase { Prepared, Stopping, Cancelled, Expired };

    QString operationId;
    QString hostId;
    QString instanceId;
    QString sourceBuild;
    QString targetBuild;
    QString packageSHA256;
    bool desiredRunning = false;
    QString lease;
    qint64 expiresAt = 0;
    Phase phase = Phase::Prepared;

    bool operator==(const UpdateMaintenanceTransaction &) const = default;

    // The lease runs while `expiresAt` lies strictly after `now`.
    bool leaseRuns(const QDateTime &now) const;

    static QString toWire(Phase phase);
    static std::optional<Phase> phaseFromWire(const QString &text);
    QJsonObject toJson() const;
    static UpdateMaintenanceTransaction decode(const json::ObjectReader &reader);

    // Claims the hold after an update: true when it was this operation's and is now cancelled,
    // false when it had already ended. Throws MacUpdateError for another host or operation.
    bool claimMaintenanceTransaction(const QString &operationID, const std::optional<QString> &hostID);
};

// The Gateway's answer to GET and POST "v1/local/update-maintenance".
struct UpdateMaintenanceStatus {
    enum class Phase { Idle, Prepared, Stopping, Cancelled, Expired };

    qint32 processId = 0;
    QString instanceId;
    QString hostId;
    Phase phase = Phase::Idle;
    std::optional<UpdateMaintenanceTransaction> transaction;

    bool operator==(const UpdateMaintenanceStatus &) const = default;

    static QString toWire(Phase phase);
    static std::optional<Phase> phaseFromWire(const QString &text);
    QJsonObject toJson() const;
    static UpdateMaintenanceStatus decode(const json::ObjectReader &reader);

    // Tests the answer to a prepare request; gives its transaction when it is the hold asked for
    // and its lease still runs at `now`, else nothing (the caller reports an invalid response).
    std::optional<UpdateMaintenanceTransaction> checkMaintenanceStatus(const UpdateMaintenanceRequest &request,
                                                        const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
};

// The body of a refusal of the endpoint: {"error": {"code", "blockers"}}.
struct UpdateMaintenanceFailure {
    struct Detail {
        QString code;
        QStringList blockers;
        bool operator==(const Detail &) const = default;
    };
    Detail error;

    bool operator==(const UpdateMaintenanceFailure &) const = default;

    // The code by which the Gateway refuses while work is in progress.
    static inline const QString busyCode = QStringLiteral("UPDATE_BUSY");
    // The blocker saying the Codex network API is on and outside clients may still be working.
    static inline const QString nativeAPIBlocker = QStringLiteral("native_api");

    bool isBusy() const { return error.code == busyCode; }
    bool isBlockedByNativeAPI() const { return error.blockers.contains(nativeAPIBlocker); }

    QJsonObject toJson() const;
    static UpdateMaintenanceFailure decode(const json::ObjectReader &reader);
};

} // namespace pylora::gateway
