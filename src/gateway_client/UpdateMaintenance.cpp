/*
 * Encodes and decodes the update-maintenance hold records to and from JSON and checks them. A
 * request, the transaction it sets up and the transaction inside a status share seven hold fields.
 * The template helpers write, read and compare those fields the same way for every record type.
 * Enum values pass through constexpr WireTexts tables in both directions. checkMaintenanceStatus
 * accepts the Gateway's answer to a prepare only when it matches the request and its lease still
 * runs, and claimMaintenanceTransaction takes over a hold after an update by cancelling it in
 * place.
 */
#include "UpdateMaintenance.h"

#include "installer/MacUpdateError.h"
#include "common/WireTexts.h"

#include <QJsonArray>

#include <limits>

namespace pylora::gateway {

using installer::MacUpdateError;

namespace {

// The fields a hold repeats from the request that asked for it, written, read and compared
// alike for both records.
template <typename Record>
void writeHoldFields(QJsonObject &object, const Record &record)
{
    // The JSON keys carry the field names unchanged, so readHoldFields can read back exactly what
    // this writes.
    object.insert(QStringLiteral("operationId"), record.operationId);
    object.insert(QStringLiteral("hostId"), record.hostId);
    object.insert(QStringLiteral("instanceId"), record.instanceId);
    object.insert(QStringLiteral("sourceBuild"), record.sourceBuild);
    object.insert(QStringLiteral("targetBuild"), record.targetBuild);
    object.insert(QStringLiteral("packageSHA256"), record.packageSHA256);
    object.insert(QStringLiteral("desiredRunning"), record.desiredRunning);
}

template <typename Record>
void readHoldFields(Record &record, const json::ObjectReader &reader)
{
    record.operationId = reader.string(QStringLiteral("operationId"));
    record.hostId = reader.string(QStringLiteral("hostId"));
    record.instanceId = reader.string(QStringLiteral("instanceId"));
    record.sourceBuild = reader.string(QStringLiteral("sourceBuild"));
    record.targetBuild = reader.string(QStringLiteral("targetBuild"));
    record.packageSHA256 = reader.string(QStringLiteral("packageSHA256"));
    record.desiredRunning = reader.boolean(QStringLiteral("desiredRunning"));
}

// This takes two types so that a transaction can be compared with the request that created it.
// Fields only one side has, such as lease, expiresAt and phase, are not compared.
template <typename First, typename Second>
bool sameHoldFields(const First &first, const Second &second)
{
    return first.operationId == second.operationId && first.instanceId == second.instanceId
        && first.hostId == second.hostId && first.sourceBuild == second.sourceBuild
        && first.targetBuild == second.targetBuild && first.packageSHA256 == second.packageSHA256
        && first.desiredRunning == second.desiredRunning;
}

// Each table maps an enum value to its wire text; text() serialises and value() gives nothing for
// unknown text.
constexpr WireTexts actions(std::array{
    std::pair{UpdateMaintenanceRequest::Action::Prepare, "prepare"},
    std::pair{UpdateMaintenanceRequest::Action::Commit, "commit"},
    std::pair{UpdateMaintenanceRequest::Action::Cancel, "cancel"},
});

constexpr WireTexts transactionPhases(std::array{
    std::pair{UpdateMaintenanceTransaction::Phase::Prepared, "prepared"},
    std::pair{UpdateMaintenanceTransaction::Phase::Stopping, "stopping"},
    std::pair{UpdateMaintenanceTransaction::Phase::Cancelled, "cancelled"},
    std::pair{UpdateMaintenanceTransaction::Phase::Expired, "expired"},
});

// Only the status has Idle, because a transaction record is never idle.
constexpr WireTexts statusPhases(std::array{
    std::pair{UpdateMaintenanceStatus::Phase::Idle, "idle"},
    std::pair{UpdateMaintenanceStatus::Phase::Prepared, "prepared"},
    std::pair{UpdateMaintenanceStatus::Phase::Stopping, "stopping"},
    std::pair{UpdateMaintenanceStatus::Phase::Cancelled, "cancelled"},
    std::pair{UpdateMaintenanceStatus::Phase::Expired, "expired"},
});

} // namespace

QString UpdateMaintenanceRequest::toWire(Action action) { return actions.text(action); }
std::optional<UpdateMaintenanceRequest::Action> UpdateMaintenanceRequest::actionFromWire(const QString &text)
{
    return actions.value(text);
}

QJsonObject UpdateMaintenanceRequest::toJson() const
{
    // The action goes first, and writeHoldFields then adds the shared fields to the same object.
    QJsonObject object{{QStringLiteral("action"), toWire(action)}};
    writeHoldFields(object, *this);
    if (lease)
        object.insert(QStringLiteral("lease"), *lease);
    return object;
}

UpdateMaintenanceRequest UpdateMaintenanceRequest::decode(const json::ObjectReader &reader)
{
    UpdateMaintenanceRequest request;
    request.action = reader.enumeration(QStringLiteral("action"), actionFromWire);
    readHoldFields(request, reader);
    // A missing lease leaves the optional empty, which matches toJson leaving the key out.
    request.lease = reader.optionalString(QStringLiteral("lease"));
    return request;
}

QString UpdateMaintenanceTransaction::toWire(Phase phase) { return transactionPhases.text(phase); }
std::optional<UpdateMaintenanceTransaction::Phase> UpdateMaintenanceTransaction::phaseFromWire(const QString &text)
{
    return transactionPhases.value(text);
}

QJsonObject UpdateMaintenanceTransaction::toJson() const
{
    QJsonObject object;
    writeHoldFields(object, *this);
    // A transaction always carries a lease and an expiry, so both are written unconditionally,
    // unlike the request's optional lease.
    object.insert(QStringLiteral("lease"), lease);
    object.insert(QStringLiteral("expiresAt"), expiresAt);
    object.insert(QStringLiteral("phase"), toWire(phase));
    return object;
}

UpdateMaintenanceTransaction UpdateMaintenanceTransaction::decode(const json::ObjectReader &reader)
{
    UpdateMaintenanceTransaction transaction;
    readHoldFields(transaction, reader);
    transaction.lease = reader.string(QStringLiteral("lease"));
    // expiresAt is read as an integer count of milliseconds, the same unit leaseRuns compares
    // against.
    transaction.expiresAt = reader.integer(QStringLiteral("expiresAt"));
    transaction.phase = reader.enumeration(QStringLiteral("phase"), phaseFromWire);
    return transaction;
}

// Strictly later means an expiry equal to now has already ended: with expiresAt 5000 and now 5000
// ms the result is false, and with now 4999 it is true.
bool UpdateMaintenanceTransaction::leaseRuns(const QDateTime &now) const
{
    // Compared as doubles, as the Gateway's milliseconds are.
    return double(expiresAt) > double(now.toMSecsSinceEpoch());
}

bool UpdateMaintenanceTransaction::claimMaintenanceTransaction(const QString &operationID,
                                                               const std::optional<QString> &hostID)
{
    // The host is checked before anything else, whatever the phase.
    if (!hostID || *hostID != hostId)
        throw MacUpdateError(QStringLiteral("维护事务的 Host 不匹配，已暂停恢复。"));
    // When the hold has already ended, the result is false without comparing operation ids. A
    // Prepared or Stopping hold continues to the operation check.
    if (phase == Phase::Cancelled || phase == Phase::Expired)
        return false;
    // A live hold that belongs to another operation throws rather than being taken over.
    if (operationId != operationID)
        throw MacUpdateError(QStringLiteral("维护事务不匹配，已暂停恢复。"));
    // Only this in-memory record changes; writing the cancelled phase anywhere else is up to the
    // caller.
    phase = Phase::Cancelled;
    return true;
}

QString UpdateMaintenanceStatus::toWire(Phase phase) { return statusPhases.text(phase); }
std::optional<UpdateMaintenanceStatus::Phase> UpdateMaintenanceStatus::phaseFromWire(const QString &text)
{
    return statusPhases.value(text);
}

QJsonObject UpdateMaintenanceStatus::toJson() const
{
    QJsonObject object{
        {QStringLiteral("processId"), processId},
        {QStringLiteral("instanceId"), instanceId},
        {QStringLiteral("hostId"), hostId},
        {QStringLiteral("phase"), toWire(phase)},
    };
    // The transaction key appears only when a transaction is present, which lets decode's
    // optionalRecord give it back unchanged.
    if (transaction)
        object.insert(QStringLiteral("transaction"), transaction->toJson());
    return object;
}

UpdateMaintenanceStatus UpdateMaintenanceStatus::decode(const json::ObjectReader &reader)
{
    UpdateMaintenanceStatus status;
    // processId is read as 64 bits and range-checked before narrowing. A value of 2147483648 is
    // therefore reported as Corrupted instead of wrapping to a negative pid.
    const qint64 processId = reader.integer(QStringLiteral("processId"));
    if (processId < std::numeric_limits<qint32>::min() || processId > std::numeric_limits<qint32>::max())
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, QStringLiteral("processId"));
    status.processId = qint32(processId);
    status.instanceId = reader.string(QStringLiteral("instanceId"));
    status.hostId = reader.string(QStringLiteral("hostId"));
    status.phase = reader.enumeration(QStringLiteral("phase"), phaseFromWire);
    status.transaction = reader.optionalRecord(QStringLiteral("transaction"), UpdateMaintenanceTransaction::decode);
    return status;
}

std::optional<UpdateMaintenanceTransaction>
UpdateMaintenanceStatus::checkMaintenanceStatus(const UpdateMaintenanceRequest &request, const QDateTime &now) const
{
    // The status must be Prepared, for the same instance and host, and must carry a transaction.
    // Any other answer, Idle for example, is not the hold that was asked for.
    if (phase != Phase::Prepared || instanceId != request.instanceId || hostId != request.hostId || !transaction)
        return std::nullopt;
    const UpdateMaintenanceTransaction &held = *transaction;
    // Both the status and the transaction it carries must say Prepared; a Stopping transaction
    // inside a Prepared status is refused.
    if (held.phase != UpdateMaintenanceTransaction::Phase::Prepared)
        return std::nullopt;
    // A transaction whose packageSHA256 or desiredRunning differs from the request, or whose lease
    // has expired at now, gives nothing.
    if (!sameHoldFields(held, request) || !held.leaseRuns(now))
        return std::nullopt;
    return held;
}

QJsonObject UpdateMaintenanceFailure::toJson() const
{
    return QJsonObject{{QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), error.code},
                                    {QStringLiteral("blockers"), QJsonArray::fromStringList(error.blockers)}}}};
}

UpdateMaintenanceFailure UpdateMaintenanceFailure::decode(const json::ObjectReader &reader)
{
    // The nested "error" object is read through record(), so the code and the blockers list come
    // from inside it.
    return UpdateMaintenanceFailure{reader.record(QStringLiteral("error"), [](const json::ObjectReader &detail) {
        return Detail{detail.string(QStringLiteral("code")), detail.stringList(QStringLiteral("blockers"))};
    })};
}

} // namespace pylora::gateway
