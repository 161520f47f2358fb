#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace pylora::system {

// The fields after the last ')' of a /proc/<pid>/stat line: parent, group, start ticks, the
// state letter and the number of threads.
struct ProcessStat {
    int32_t parent = 0;
    int32_t group = 0;
    uint64_t startTicks = 0;
    char state = 0;
    int64_t threads = 0;
    // Ended and waiting to be reaped: a zombie with no thread still running.
    bool ended() const { return (state == 'Z' || state == 'X') && threads <= 1; }
};
std::optional<ProcessStat> parseStat(const std::string &line);

// Ticks since boot as whole seconds and the microseconds part.
std::pair<uint64_t, uint64_t> splitTicks(uint64_t ticks, long ticksPerSecond);

// A process named by identifier and boot-relative start time, with the bytes of its executable
// link.
struct ProcessIdentity {
    int32_t pid = 0;
    int32_t parent = 0;
    int32_t group = 0;
    uint64_t started = 0;
    uint64_t microseconds = 0;
    std::string executable;
};
// Nothing when the process is gone or cannot be described (its executable link included).
std::optional<ProcessIdentity> inspect(pid_t pid);

// Whether process group `group` (above 1) has a member that has not ended. Ended members that
// nobody reaps (orphans under an init that does not reap, as in containers) stay in their group
// as zombies and do not count. A group whose members cannot be seen in /proc while signal 0
// still reaches it counts as running.
bool groupIsRunning(int32_t group);

} // namespace pylora::system
