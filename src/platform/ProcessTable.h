#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace pylora::platform {

// One process as /proc/<pid>/stat describes it. Start ticks count from boot, so a wall-clock
// step never changes a process's identity.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    char state = '?';
    quint64 startTicks = 0;

    bool isZombie() const { return state == 'Z' || state == 'X' || state == 'x'; }
};

namespace ProcessTable {

// The fields of a /proc/<pid>/stat line (the name may hold spaces and parentheses).
std::optional<ProcessEntry> parseStat(pid_t pid, const QByteArray &line);
std::optional<ProcessEntry> inspect(pid_t pid);
// Every process that can be described, in /proc's order.
QList<ProcessEntry> all();
// Still running (not a zombie) with the same start ticks.
bool isRunning(pid_t pid, quint64 startTicks);
// The root and every process that descends from it or shares its process group or session,
// from one snapshot. Children of children are found in any order of the snapshot.
QList<ProcessEntry> tree(pid_t root, const QList<ProcessEntry> &snapshot);

} // namespace ProcessTable

} // namespace pylora::platform
