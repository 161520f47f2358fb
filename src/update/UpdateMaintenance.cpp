/*
 * Maps the Gateway maintenance records (request, held transaction, status and failure) to and from
 * JSON objects, and checks a status or transaction against a request. Each enum is spelled on the
 * wire through one constant table of value and text pairs, which both directions share. Decoding
 * goes field by field through json::ObjectReader, and the decode methods mirror the toJson methods
 * key for key. checkMaintenanceStatus decides whether a status still holds exactly the transaction
 * a request describes. claimMaintenanceTransaction ends a held transaction by moving it to
 * Cancelled.
 */
#include "UpdateMaintenance.h"

#include "installer/MacUpdateError.h"


#include <QJsonArray>

#include <limits>

namespace pylora::update {

using installer::MacUpdateError;

namespace {

// Linear scan where the first row whose text matches wins. The match is exact and case-sensitive,
// so "Prepare" does not match "prepare". Unmatched text yields nullopt.
template <typename Enum, std::size_t N>
std::optional<Enum> fromTable(const std::pair<Enum, const char *> (&table)[N], const QString &text)
{
    for (const auto &[value, wire] : table) {
        if (text == QLatin1String(wire))
            return value;
    }
    return std::nullopt;
}

// Returns the first row's text for the value, or an empty string when the table has no row for it.
template <typename Enum, std::size_t N>
QString toTable(const std::pair<Enum, const char *> (&table)[N], Enum value)
{
    for (const auto &[candidate, wire] : table) {
        if (candidate == value)
            return QString::fromLatin1(wire);
    }
    return {};
}

// A new Action needs a row here, or it encodes as an empty string and can never be decoded.
constexpr std::pair<UpdateMaintenanceRequest::Action, const char *> actions[] = {
    {UpdateMaintenanceRequest::Action::Prepare, "prepare"},
    {UpdateMaintenanceRequest::Action::Commit, "commit"},
    {UpdateMaintenanceRequest::Action::Cancel, "cancel"},
};

constexpr std::pair<UpdateMaintenanceTransaction::Phase, const char *> transactionPhases[] = {
    {UpdateMaintenanceTransaction::Phase::Prepared, "prepared"},
    {UpdateMaintenanceTransaction::Phase::Stopping, "stopping"},
    {UpdateMaintenanceTransaction::Phase::Cancelled, "cancelled"},
    {UpdateMaintenanceTransaction::Phase::Expired, "expired"},
};

// The same texts as the transaction phases, plus "idle" for a status that holds no transaction.
constexpr std::pair<UpdateMaintenanceStatus::Phase, const char *> statusPhases[] = {
    {UpdateMaintenanceStatus::Phase::Idle, "idle"},
    {UpdateMaintenanceStatus::Phase::Prepared, "prepared"},
    {UpdateMaintenanceStatus::Phase::Stopping, "stopping"},
    {UpdateMaintenanceStatus::Phase::Cancelled, "cancelled"},
    {UpdateMaintenanceStatus::Phase::Expired, "expired"},
};

} // namespace

QString UpdateMaintenanceRequest::toWire(Action action) { return toTable(actions, action); }
std::optional<UpdateMaintenanceRequest::Action> UpdateMaintenanceRequest::actionFromWire(const QString &text)
{
    return fromTable(actions, text);
}

// The lease key is written only when a lease is present, so an absent lease leaves no key at all
// rather than a null, matching optionalString in decode.
QJsonObject UpdateMaintenanceRequest::toJson() const
{
    QJsonObject object{
        {QStringLiteral("action"), toWire(action)},
        {QStringLiteral("operationId"), operationId},
        {QStringLiteral("hostId"), hostId},
        {QStringLiteral("instanceId"), instanceId},
        {QStringLiteral("sourceBuild"), sourceBuild},
        {QStringLiteral("targetBuild"), targetBuild},
        {QStringLiteral("packageSHA256"), packageSHA256},
        {QStringLiteral("desiredRunning"), desiredRunning},
    };
    if (lease)
        object.insert(QStringLiteral("lease"), *lease);
    return object;
}

UpdateMaintenanceRequest UpdateMaintenanceRequest::decode(const json::ObjectReader &reader)
{
    UpdateMaintenanceRequest request;
    request.action = reader.enumeration(QStringLiteral("action"), actionFromWire);
    request.operationId = reader.string(QStringLiteral("operationId"));
    request.hostId = reader.string(QStringLiteral("hostId"));
    request.instanceId = reader.string(QStringLiteral("instanceId"));
    request.sourceBuild = reader.string(QStringLiteral("sourceBuild"));
    request.targetBuild = reader.string(QStringLiteral("targetBuild"));
    request.packageSHA256 = reader.string(QStringLiteral("packageSHA256"));
    request.desiredRunning = reader.boolean(QStringLiteral("desiredRunning"));
    request.lease = reader.optionalString(QStringLiteral("lease"));
    return request;
}

QString UpdateMaintenanceTransaction::toWire(Phase phase) { return toTable(transactionPhases, phase); }
std::optional<UpdateMaintenanceTransaction::Phase> UpdateMaintenanceTransaction::phaseFromWire(const QString &text)
{
    return fromTable(transactionPhases, text);
}

// Unlike the request, lease and expiresAt are always written, and decode reads them as required
// fields.
QJsonObject UpdateMaintenanceTransaction::toJson() const
{
    return QJsonObject{
        {QStringLiteral("operationId"), operationId},
        {QStringLiteral("hostId"), hostId},
        {QStringLiteral("instanceId"), instanceId},
        {QStringLiteral("sourceBuild"), sourceBuild},
        {QStringLiteral("targetBuild"), targetBuild},
        {QStringLiteral("packageSHA256"), packageSHA256},
        {QStringLiteral("desiredRunning"), desiredRunning},
        {QStringLiteral("lease"), lease},
        {QStringLiteral("expiresAt"), expiresAt},
        {QStringLiteral("phase"), toWire(phase)},
    };
}

UpdateMaintenanceTransaction UpdateMaintenanceTransaction::decode(const json::ObjectReader &reader)
{
    UpdateMaintenanceTransaction transaction;
    transaction.operationId = reader.string(QStringLiteral("operationId"));
    transaction.hostId = reader.string(QStringLiteral("hostId"));
    transaction.instanceId = reader.string(QStringLiteral("instanceId"));
    transaction.sourceBuild = reader.string(QStringLiteral("sourceBuild"));
    transaction.targetBuild = reader.string(QStringLiteral("targetBuild"));
    transaction.packageSHA256 = reader.string(QStringLiteral("packageSHA256"));
    transaction.desiredRunning = reader.boolean(QStringLiteral("desiredRunning"));
    transaction.lease = reader.string(QStringLiteral("lease"));
    transaction.expiresAt = reader.integer(QStringLiteral("expiresAt"));
    transaction.phase = reader.enumeration(QStringLiteral("phase"), phaseFromWire);
    return transaction;
}

// The comparison is strict, so a lease ends at its expiry instant. With expiresAt 1000, a now of
// 999 ms runs and a now of 1000 ms does not.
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
    // An ended hold is not claimed again, whatever its operation id. A second claim of the same
    // operation therefore returns false instead of throwing, because the first claim already set
    // Cancelled.
    if (phase == Phase::Cancelled || phase == Phase::Expired)
        return false;
    if (operationId != operationID)
        throw MacUpdateError(QStringLiteral("维护事务不匹配，已暂停恢复。"));
    // Only Prepared or Stopping reach this point, and either one becomes Cancelled.
    phase = Phase::Cancelled;
    return true;
}

QString UpdateMaintenanceStatus::toWire(Phase phase) { return toTable(statusPhases, phase); }
std::optional<UpdateMaintenanceStatus::Phase> UpdateMaintenanceStatus::phaseFromWire(const QString &text)
{
    return fromTable(statusPhases, text);
}

QJsonObject UpdateMaintenanceStatus::toJson() const
{
    QJsonObject object{
        {QStringLiteral("processId"), processId},
        {QStringLiteral("instanceId"), instanceId},
        {QStringLiteral("hostId"), hostId},
        {QStringLiteral("phase"), toWire(phase)},
    };
    if (transaction)
        object.insert(QStringLiteral("transaction"), transaction->toJson());
    return object;
}

UpdateMaintenanceStatus UpdateMaintenanceStatus::decode(const json::ObjectReader &reader)
{
    UpdateMaintenanceStatus status;
    // The value is read as 64 bits and range-checked before narrowing, so 2147483648 is rejected
    // as Corrupted instead of wrapping to a negative pid.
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

// Returns a copy of the held transaction only when everything lines up. The status must be
// Prepared, must match the request's instance and host, and must carry a transaction that is
// itself Prepared. That transaction must equal the request on all seven identifying fields, and
// its lease must still run. The request's lease is not compared. Any mismatch gives nullopt, not
// an error.
std::optional<UpdateMaintenanceTransaction>
UpdateMaintenanceStatus::checkMaintenanceStatus(const UpdateMaintenanceRequest &request, const QDateTime &now) const
{
    if (phase != Phase::Prepared || instanceId != request.instanceId || hostId != request.hostId || !transaction)
        return std::nullopt;
    const UpdateMaintenanceTransaction &held = *transaction;
    if (held.phase != UpdateMaintenanceTransaction::Phase::Prepared)
        return std::nullopt;
    const bool same = held.operationId == request.operationId && held.instanceId == request.instanceId
        && held.hostId == request.hostId && held.sourceBuild == request.sourceBuild
        && held.targetBuild == request.targetBuild && held.packageSHA256 == request.packageSHA256
        && held.desiredRunning == request.desiredRunning;
    if (!same || !held.leaseRuns(now))
        return std::nullopt;
    return held;
}

// Shape: {"error": {"code": …, "blockers": […]}}, which decode reads back through a nested record.
QJsonObject UpdateMaintenanceFailure::toJson() const
{
    return QJsonObject{{QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), error.code},
                                    {QStringLiteral("blockers"), QJsonArray::fromStringList(error.blockers)}}}};
}

UpdateMaintenanceFailure UpdateMaintenanceFailure::decode(const json::ObjectReader &reader)
{
    return UpdateMaintenanceFailure{reader.record(QStringLiteral("error"), [](const json::ObjectReader &detail) {
        return Detail{detail.string(QStringLiteral("code")), detail.stringList(QStringLiteral("blockers"))};
    })};
}

} // namespace pylora::update
