/*
 * Adapts the system:: process functions to Qt types, so liveness, boot and group checks all run on
 * the same fields. Each query converts an UpdateProcess to a system::ProcessIdentity through
 * identity(), and inspect() builds one from system::inspect's result. all() takes one snapshot of
 * every process that can be described. owned() grows a set of pids from the root over such a
 * snapshot until nothing new joins. toJson() and decode() carry the same eight fields, with boot
 * and mark written only when non-empty.
 */
#include "UpdateProcess.h"

#include "FileAccess.h"
#include "MacUpdateError.h"
#include "common/PrivateFiles.h"
#include "common/UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace pylora::installer {

namespace {

// Bounds the pid, parent and group values decoded from JSON, whose integers arrive as qint64.
bool inInt32(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

} // namespace

std::optional<UpdateProcess::StatFields> UpdateProcess::parseStat(const QByteArray &statLine)
{
    return system::parseStat(statLine.toStdString());
}

std::pair<quint64, quint64> UpdateProcess::splitTicks(quint64 ticks, long ticksPerSecond)
{
    const auto [seconds, micros] = system::splitTicks(ticks, ticksPerSecond);
    return {seconds, micros};
}

QString UpdateProcess::executableFromBytes(const QByteArray &bytes)
{
    // A path read as raw bytes may end in zero bytes; only the part before the first zero is kept,
    // so "/bin/x" followed by two zero bytes gives "/bin/x".
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

std::optional<UpdateProcess> UpdateProcess::inspect(pid_t pid)
{
    const auto process = system::inspect(pid);
    if (!process)
        return std::nullopt;
    // The mark is left empty here: inspect passes no mark.
    return UpdateProcess{process->pid, process->parent, process->group, process->started, process->microseconds,
                         executableFromBytes(QByteArray::fromStdString(process->executable)), QString::fromStdString(process->boot)};
}

system::ProcessIdentity UpdateProcess::identity() const
{
    // The executable is not among the values passed on; the sixth field is left empty.
    return {pid, parent, group, started, microseconds, {}, boot.toStdString(), mark.toStdString()};
}

bool UpdateProcess::isAlive() const
{
    return system::processIsRunning(identity());
}

system::RecordedBoot UpdateProcess::recordedBoot() const
{
    return system::recordedBoot(identity());
}

QList<UpdateProcess> UpdateProcess::all()
{
    const auto listing = system::listProcesses();
    // A listing that fails and one that is incomplete or empty are told apart, only the second
    // being worth a retry; neither becomes a partial list that owned() would turn into too small a
    // set.
    if (!listing)
        throw MacUpdateError(QStringLiteral("无法枚举 Gateway 进程。"));
    if (!listing->complete || listing->pids.empty())
        throw MacUpdateError(QStringLiteral("Gateway 进程列表不稳定，请重试。"));

    QList<UpdateProcess> processes;
    processes.reserve(qsizetype(listing->pids.size()));
    for (const pid_t pid : listing->pids) {
        // A process that ends between listing and inspection is skipped, not an error.
        if (auto process = inspect(pid))
            processes.append(std::move(*process));
    }
    return processes;
}

QList<UpdateProcess> UpdateProcess::owned(const UpdateProcess &root)
{
    return owned(root, all());
}

QList<UpdateProcess> UpdateProcess::owned(const UpdateProcess &root, const QList<UpdateProcess> &snapshot)
{
    // The root must appear under the same pid and start time; a later process that reuses its pid
    // does not count.
    const bool rootPresent = std::any_of(snapshot.cbegin(), snapshot.cend(),
                                         [&](const UpdateProcess &p) { return p.isSameProcess(root); });
    if (!rootPresent)
        throw MacUpdateError(QStringLiteral("Gateway 实例已变化，请重新准备安装。"));

    QSet<qint32> owned{root.pid};
    // Repeats passes until one adds nothing, so the snapshot's order does not matter. Example:
    // root 100, snapshot [300 (parent 200), 200 (parent 100)]. The first pass skips 300 and adds
    // 200, the second adds 300, and the third adds none and ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (const UpdateProcess &process : snapshot) {
            if (owned.contains(process.pid))
                continue;
            // Inside a pid namespace /proc gives 0 as the group of every process whose group
            // lies outside it: such a number names no group of the root's.
            if (owned.contains(process.parent) || (root.group > 0 && process.group == root.group)) {
                owned.insert(process.pid);
                grew = true;
            }
        }
    }
    // Keeps the snapshot's order, root included, not the order in which pids joined.
    QList<UpdateProcess> result;
    for (const UpdateProcess &process : snapshot) {
        if (owned.contains(process.pid))
            result.append(process);
    }
    return result;
}

bool UpdateProcess::groupIsRunning(qint32 group)
{
    return system::groupIsRunning(group);
}

bool UpdateProcess::recordedGroupIsRunning(qint32 group, const QList<UpdateProcess> &recorded)
{
    // Each record becomes an identity, so its start time, boot and mark reach
    // system::recordedGroupIsRunning.
    std::vector<system::ProcessIdentity> identities;
    identities.reserve(size_t(recorded.size()));
    for (const UpdateProcess &process : recorded)
        identities.push_back(process.identity());
    return system::recordedGroupIsRunning(group, identities);
}

QJsonObject UpdateProcess::toJson() const
{
    // The unsigned times are stored as qint64, and decode refuses a negative value for them.
    QJsonObject object{
        {QStringLiteral("pid"), pid},
        {QStringLiteral("parent"), parent},
        {QStringLiteral("group"), group},
        {QStringLiteral("started"), qint64(started)},
        {QStringLiteral("microseconds"), qint64(microseconds)},
        {QStringLiteral("executable"), executable},
    };
    // boot and mark are left out when empty; decode reads a missing key back as an empty string,
    // so such a record round-trips.
    if (!boot.isEmpty())
        object.insert(QStringLiteral("boot"), boot);
    if (!mark.isEmpty())
        object.insert(QStringLiteral("mark"), mark);
    return object;
}

UpdateProcess UpdateProcess::decode(const json::ObjectReader &reader)
{
    // A value outside qint32, such as 2147483648, throws Corrupted naming the key instead of
    // wrapping to a negative number.
    auto int32 = [&](const QString &key) {
        const qint64 value = reader.integer(key);
        if (!inInt32(value))
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, key);
        return qint32(value);
    };
    auto uint64 = [&](const QString &key) {
        const qint64 value = reader.integer(key);
        if (value < 0)
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, key);
        return quint64(value);
    };
    UpdateProcess process;
    process.pid = int32(QStringLiteral("pid"));
    process.parent = int32(QStringLiteral("parent"));
    process.group = int32(QStringLiteral("group"));
    process.started = uint64(QStringLiteral("started"));
    process.microseconds = uint64(QStringLiteral("microseconds"));
    // executable is required, while boot and mark may be absent and become empty.
    process.executable = reader.string(QStringLiteral("executable"));
    process.boot = reader.optionalString(QStringLiteral("boot")).value_or(QString());
    process.mark = reader.optionalString(QStringLiteral("mark")).value_or(QString());
    return process;
}

} // namespace pylora::installer
