#pragma once

#include "common/Json.h"
#include "common/system/Processes.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace pylora::installer {

// One running process named beyond doubt: its identifier together with its start time, so a
// process that later gets the same identifier is never taken for this one. The start time is
// boot-relative (ticks since boot from /proc/<pid>/stat, split into whole seconds and the
// microseconds part), so a step of the wall clock never changes a process's identity.
// The JSON form is the file gateway-process.json and each entry of an update's process list.
// Since a boot's start times begin again at zero, a record also names the boot it was taken in
// ("boot", the kernel's boot id); records written before that name none. A Gateway's record
// also names the mark its process tree carries ("mark", system::MarkVariable), which proves a
// member of its group ours once the leader is gone.
struct UpdateProcess {
    qint32 pid = 0;
    qint32 parent = 0;
    qint32 group = 0;
    quint64 started = 0;
    quint64 microseconds = 0;
    QString executable;
    QString boot;
    QString mark;

    bool operator==(const UpdateProcess &) const = default;
    // Same identifier and start time; parent, group and executable may have changed.
    bool isSameProcess(const UpdateProcess &other) const
    {
        return pid == other.pid && started == other.started && microseconds == other.microseconds;
    }

    // Describes a process, or nothing when it is gone or cannot be described.
    static std::optional<UpdateProcess> inspect(pid_t pid);
    // Whether the recorded process still runs: the record is not of an earlier boot, and its pid
    // has the same start time and has not ended (a zombie has); when its stat line cannot be
    // read, a signal-0 probe where only ESRCH means gone. The executable is not needed, so
    // another user's process is judged the same way.
    bool isAlive() const;
    // Whether the record was taken in this boot and pid namespace, an earlier one, or names none.
    system::RecordedBoot recordedBoot() const;
    // Every process that can be described, in /proc's order. Throws MacUpdateError.
    static QList<UpdateProcess> all();
    // The root and every process that descends from it or shares its group. Throws MacUpdateError.
    static QList<UpdateProcess> owned(const UpdateProcess &root);
    // The same over a snapshot taken already.
    static QList<UpdateProcess> owned(const UpdateProcess &root, const QList<UpdateProcess> &snapshot);
    // Whether process group `group` (above 1) has a member that has not ended. Ended members
    // that nobody reaps (orphans under an init that does not reap, as in containers) stay in
    // their group as zombies and do not count. A group whose members cannot be seen in /proc
    // while signal 0 still reaches it counts as running.
    static bool groupIsRunning(qint32 group);
    // Whether `group` still holds the processes of the group that `recorded` were taken from:
    // the recorded leader lives under its pid and start time, or a live member carries a
    // recorded mark (system::recordedGroupIsRunning).
    static bool recordedGroupIsRunning(qint32 group, const QList<UpdateProcess> &recorded);

    QJsonObject toJson() const;
    system::ProcessIdentity identity() const;
    // All six keys required with their types, "boot" and "mark" optional; throws json::DecodingError.
    static UpdateProcess decode(const json::ObjectReader &reader);

    // The fields after the last ')' of a /proc/<pid>/stat line.
    using StatFields = system::ProcessStat;
    static std::optional<StatFields> parseStat(const QByteArray &statLine);
    // Ticks since boot as whole seconds and the microseconds part.
    static std::pair<quint64, quint64> splitTicks(quint64 ticks, long ticksPerSecond);
    // The bytes of an executable path up to the first zero byte, invalid UTF-8 replaced.
    static QString executableFromBytes(const QByteArray &bytes);
};

} // namespace pylora::installer
