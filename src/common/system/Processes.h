#pragma once

#include "common/UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace pylora::system {

// The fields after the last ')' of a /proc/<pid>/stat line: parent, group, start ticks, the
// state letter, the number of threads and the session.
struct ProcessStat {
    int32_t parent = 0;
    int32_t group = 0;
    uint64_t startTicks = 0;
    char state = 0;
    int64_t threads = 0;
    int32_t session = 0;
    // Ended and waiting to be reaped: a zombie with no thread still running.
    bool ended() const { return (state == 'Z' || state == 'X') && threads <= 1; }
};
std::optional<ProcessStat> parseStat(const std::string &line);

// Ticks since boot as whole seconds and the microseconds part.
std::pair<uint64_t, uint64_t> splitTicks(uint64_t ticks, long ticksPerSecond);

// A process named by identifier and boot-relative start time, with the bytes of its executable
// link, the boot it ran in (empty: a record that names no boot) and the mark of the
// registration that started it (empty: none recorded).
struct ProcessIdentity {
    int32_t pid = 0;
    int32_t parent = 0;
    int32_t group = 0;
    uint64_t started = 0;
    uint64_t microseconds = 0;
    std::string executable;
    std::string boot;
    std::string mark;
};
// Nothing when the process is gone or cannot be described (its executable link included).
std::optional<ProcessIdentity> inspect(pid_t pid);

// The running boot's id ("/proc/sys/kernel/random/boot_id", trimmed), or empty when it cannot
// be read. Read once: it does not change while a process lives.
const std::string &thisBoot();

// Every process a registration of the login service starts carries that registration's mark in
// its environment under this name, and so does everything it starts unless it clears its
// environment. A process group's number alone proves nothing once its members are gone; a
// member carrying the recorded mark does.
inline constexpr const char *MarkVariable = "PYLORA_GATEWAY_MARK";
// A new mark: 128 random bits as 32 lower-case hexadecimal digits; empty when the kernel gives
// no random bytes.
std::string newMark();
bool isMark(const std::string &text);
// The mark in the environment process `pid` started with; empty when it carries none or its
// environment cannot be read (another user's process, or one that has ended).
std::string processMark(int32_t pid);

// The process ids /proc lists. Nothing when /proc cannot be opened; `complete` is false when
// reading the listing failed part way, so the ids may miss some.
struct ProcessListing {
    std::vector<int32_t> pids;
    bool complete = true;
};
std::optional<ProcessListing> listProcesses();

// The process table as the rules below read it: /proc/<pid>/stat, the /proc listing and
// signal 0. Only the stat line is needed, which any user may read of any process; the
// executable link of another user's process is not.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Nothing when the process is gone or its stat line cannot be read.
    virtual std::optional<ProcessStat> stat(int32_t pid) const = 0;
    // Nothing when the listing fails.
    virtual std::optional<std::vector<int32_t>> pids() const = 0;
    // kill(target, 0): 0 or the error number.
    virtual int signalZero(int32_t target) const = 0;
    // Of the stat line's start times.
    virtual long ticksPerSecond() const = 0;
    // The running boot's id; empty when it cannot be read.
    virtual std::string boot() const = 0;
    // processMark.
    virtual std::string mark(int32_t pid) const = 0;

    static const ProcessTable &system();
};

// Where a record of a process was written, told by the boot it names and its start time.
// Earlier: in another boot, or before this pid namespace began (its start is before pid 1's, as
// a restarted container keeps the boot id), so it names no process that runs now. Unknown: the
// record names no boot (written before records did), or the running boot cannot be read.
enum class RecordedBoot { This, Earlier, Unknown };
RecordedBoot recordedBoot(const ProcessIdentity &recorded, const ProcessTable &table = ProcessTable::system());

// Whether process group `group` (above 1) has a member that has not ended. Ended members that
// nobody reaps (orphans under an init that does not reap, as in containers) stay in their group
// as zombies and do not count. A group whose members cannot be seen in /proc while signal 0
// still reaches it counts as running.
bool groupIsRunning(int32_t group, const ProcessTable &table = ProcessTable::system());

// Whether the recorded process still runs under its pid: not when the record is of an earlier
// boot, nor when that pid now has another start time (reused) or has ended (a zombie). When its
// stat line cannot be read, only ESRCH from signal 0 means gone.
bool processIsRunning(const ProcessIdentity &recorded, const ProcessTable &table = ProcessTable::system());

// Whether `group`, named by an earlier Gateway's record, still holds that Gateway's processes.
// `recorded` is the record's process when the record names one. The group is the record's while
// the recorded leader lives under its pid and start time, or while a member that has not ended
// carries the record's mark. Anything else running under that number may be anyone's: once a
// group has ended wholly, its number can go to any new process. A record of an earlier boot
// names no group.
bool recordedGroupIsRunning(int32_t group, const std::optional<ProcessIdentity> &recorded,
                            const ProcessTable &table = ProcessTable::system());
// The same over every process a record names: any leader among them, or any of their marks.
bool recordedGroupIsRunning(int32_t group, const std::vector<ProcessIdentity> &recorded,
                            const ProcessTable &table = ProcessTable::system());

// Whether the kernel gives pidfds. Without them no process can be signalled safely: a signal by
// number may reach another process that took a freed number.
bool pidfdsAvailable();

// Whether a process is the caller itself or one of its session or group, which a stop never
// signals. Inside a pid namespace a session or group led from outside reads as 0 for the caller
// and its neighbours alike, so those count too.
bool isCallersOwn(int32_t pid, const ProcessStat &stat);

// A process held through a pidfd, which names that one process for its whole life: a signal sent
// through it reaches no other process that takes the number later, and fails with ESRCH once the
// process has been reaped. Its stat line is read after the pidfd was opened and counts only
// while the pinned process still holds its number, so it is of that very process.
class PinnedProcess {
public:
    // Nothing when `pid` names no process or cannot be pinned; `error` then tells why (ESRCH:
    // gone, ENOSYS: no pidfds).
    static std::optional<PinnedProcess> pin(int32_t pid, int *error = nullptr);

    int32_t pid() const { return m_pid; }
    // The stat line read when it was pinned.
    const ProcessStat &stat() const { return m_stat; }
    // The stat line read afresh; nothing once the process has been reaped.
    std::optional<ProcessStat> current() const;
    // Whether it is `recorded`, as read when pinned: same pid and start time, and not ended.
    bool is(const ProcessIdentity &recorded) const;
    // pidfd_send_signal: 0, or the error number (ESRCH once the process has been reaped).
    int signal(int signal) const;

private:
    PinnedProcess(UniqueFd fd, int32_t pid) : m_fd(std::move(fd)), m_pid(pid) {}

    UniqueFd m_fd;
    int32_t m_pid = 0;
    ProcessStat m_stat;
};

// The members of process group `group` that a stop may signal: from a fresh listing, each pinned
// and then proven still in the group. They are given only while the group proves itself one of
// `ours` through a pinned member that is still alive and in the group once every member is
// pinned: one of `ours` under its pid and start time (the recorded leader among them), or a
// carrier of one of their marks. The kernel gives the group's number to no new process while
// such a member lives, so none of the others read can be of a group that took the number.
// Processes of earlier boots among `ours` prove nothing.
struct PinnedGroup {
    // The group is the caller's own or lies in its session (a group lies wholly in one
    // session), or its members cannot be listed, so nothing shows that it does not.
    bool callersOwn = false;
    // Empty unless the group proved itself ours.
    std::vector<PinnedProcess> members;
};
PinnedGroup pinGroup(int32_t group, const std::vector<ProcessIdentity> &ours);

} // namespace pylora::system
