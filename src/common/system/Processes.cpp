/*
 * Tells whether recorded processes and process groups still run, read from /proc and signal 0, and
 * pins processes through pidfds so that a signal reaches only the process that was read. parseStat
 * and splitTicks turn a stat line into the fields and start time that every rule compares, and
 * inspect builds a ProcessIdentity through one /proc/<pid> handle. The rules recordedBoot,
 * groupIsRunning, processIsRunning and recordedGroupIsRunning read everything through a
 * ProcessTable, by default the /proc one from system(). Marks come from newMark and are read back
 * from a process's environment by processMark. pinGroup lists the processes, pins each member, and
 * only then re-checks a member that proves the group.
 */
#include "Processes.h"

#include "PrivateFiles.h"
#include "Random.h"
#include "common/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace pylora::system {

namespace {

// Far beyond any stat line: the command name is at most 16 bytes, the numbers are bounded.
constexpr size_t StatLineLimit = 4096;
// Size of the buffer that readlinkat fills with the executable link; the returned length bounds
// the bytes used.
constexpr size_t ExecutablePathLimit = 4096;
// Far beyond what exec accepts for a whole environment.
constexpr size_t EnvironmentLimit = 16 * 1024 * 1024;
// 16 random bytes make 32 hexadecimal digits, the only length isMark accepts.
constexpr size_t MarkBytes = 16;

// The whole of an opened /proc file of at most `cap` bytes; empty when it cannot be read.
std::string readWhole(const UniqueFd &fd, size_t cap)
{
    std::string text;
    try {
        // A closed descriptor, a file over `cap` bytes and a read error (readAll throws Failure)
        // all come out as an empty string, which later parsing rejects.
        if (!fd || !PrivateFiles::readAll(fd.get(), cap, text))
            return {};
    } catch (const Failure &) {
        return {};
    }
    return text;
}

// Opened relative to the /proc/<pid> descriptor, so the line is of the process that folder was
// opened for; a failed open gives empty, and parseStat finds no ')' there.
std::string readStat(int processFd) { return readWhole(UniqueFd(::openat(processFd, "stat", O_RDONLY | O_CLOEXEC)), StatLineLimit); }

// Accepts only a whole decimal token that fits long long: "12x" stops at 'x' and overflow sets
// ERANGE, both giving nothing. The empty check matters because strtoll would read "" as 0 with
// `end` already at the terminator.
std::optional<int64_t> parseSigned(const std::string &token)
{
    if (token.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(token.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

// Parent, group and session are stored as int32_t, so wider values are refused rather than
// narrowed.
bool inInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Turns a /proc entry name into a pid: "1234" gives 1234, while "self", "sys", "0" or anything
// beyond INT32_MAX give nothing.
std::optional<int32_t> numericName(const char *name)
{
    const auto value = parseSigned(name);
    return value && *value > 0 && *value <= INT32_MAX ? std::optional(int32_t(*value)) : std::nullopt;
}


} // namespace

std::optional<ProcessStat> parseStat(const std::string &line)
{
    // The command name may itself hold ')' and spaces, so the fields start after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string> fields;
    std::string field;
    // Runs one position past the end and treats it as a space, so the last field is pushed too.
    for (size_t i = close + 1; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!field.empty())
                fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // fields[0] is the state (field 3 of proc(5)); the thread count is field 20 and the start
    // time field 22.
    constexpr size_t ParentIndex = 1, GroupIndex = 2, SessionIndex = 3, ThreadsIndex = 17, StartIndex = 19;
    // Field n of proc(5) sits at fields[n-3], so the start time needs at least 20 fields; the
    // state must be one letter.
    if (fields.size() <= StartIndex || fields[0].size() != 1)
        return std::nullopt;
    const auto parent = parseSigned(fields[ParentIndex]);
    const auto group = parseSigned(fields[GroupIndex]);
    const auto session = parseSigned(fields[SessionIndex]);
    const auto threads = parseSigned(fields[ThreadsIndex]);
    const std::string &startText = fields[StartIndex];
    errno = 0;
    char *end = nullptr;
    // strtoull accepts a leading '-' and negates, hence the explicit check on the first character;
    // fields are never empty, so front() is defined.
    const unsigned long long start = std::strtoull(startText.c_str(), &end, 10);
    const bool startValid = startText.front() != '-' && errno == 0 && *end == '\0';
    if (!parent || !group || !session || !threads || !startValid || !inInt32(*parent) || !inInt32(*group) || !inInt32(*session))
        return std::nullopt;
    return ProcessStat{int32_t(*parent), int32_t(*group), start, fields[0][0], *threads, int32_t(*session)};
}

// The start time in ticks split into seconds and microseconds. With 12345 ticks at 100 per second
// the result is {123, 450000}. A failed sysconf (-1) falls back to 100 ticks per second.
std::pair<uint64_t, uint64_t> splitTicks(uint64_t ticks, long ticksPerSecond)
{
    const uint64_t hz = ticksPerSecond > 0 ? uint64_t(ticksPerSecond) : 100;
    return {ticks / hz, (ticks % hz) * 1'000'000 / hz};
}

// Builds the identity from a single /proc/<pid> descriptor: pid, parent and group come from the
// stat line, the start time from splitTicks, and the boot from thisBoot. The mark is left empty.
// An unreadable executable link, as with another user's process, gives nothing.
std::optional<ProcessIdentity> inspect(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // Both reads go through one handle on /proc/<pid>: should the process end and its
    // identifier be reused in between, the reads fail rather than mix two processes.
    const std::string folder = "/proc/" + std::to_string(pid);
    const UniqueFd process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process)
        return std::nullopt;
    const auto stat = parseStat(readStat(process.get()));
    if (!stat)
        return std::nullopt;
    char executable[ExecutablePathLimit];
    // readlinkat adds no terminator, so exactly `length` bytes are taken.
    const ssize_t length = ::readlinkat(process.get(), "exe", executable, sizeof executable);
    if (length <= 0)
        return std::nullopt;
    const auto [seconds, micros] = splitTicks(stat->startTicks, ::sysconf(_SC_CLK_TCK));
    return ProcessIdentity{int32_t(pid), stat->parent, stat->group, seconds, micros, std::string(executable, size_t(length)), thisBoot()};
}

const std::string &thisBoot()
{
    // Initialised once under the language's thread-safe static rule. A failed read is cached as
    // empty for the rest of the process. A file over 64 bytes also reads as empty.
    static const std::string boot = [] {
        std::string text = readWhole(UniqueFd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC)), 64);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }();
    return boot;
}

// Each byte becomes two lower-case digits, high nibble first: 0xa7 gives "a7". When randomBytes
// fails the result is empty, which isMark refuses, so it can prove nothing.
std::string newMark()
{
    unsigned char bytes[MarkBytes];
    if (!randomBytes(bytes, sizeof bytes))
        return {};
    static constexpr char Digits[] = "0123456789abcdef";
    std::string mark;
    for (const unsigned char byte : bytes) {
        mark += Digits[byte >> 4];
        mark += Digits[byte & 0x0F];
    }
    return mark;
}

// Accepts only what newMark makes: exactly 32 characters of 0-9 and a-f. Upper-case digits are
// refused.
bool isMark(const std::string &text)
{
    return text.size() == MarkBytes * 2
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The environment is a list of NUL-separated NAME=value entries, for example
// "A=1\0PYLORA_GATEWAY_MARK=<32 digits>\0". Matching on "NAME=" keeps a longer name with the same
// beginning from matching. The first matching entry decides: a malformed value there gives empty.
std::string processMark(int32_t pid)
{
    if (pid <= 0)
        return {};
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    // An unreadable environment reads as empty, so the loop does not run and the result is empty.
    const std::string environment = readWhole(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), EnvironmentLimit);
    const std::string prefix = std::string(MarkVariable) + '=';
    for (size_t start = 0; start < environment.size();) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, prefix.size(), prefix) == 0) {
            const std::string mark = environment.substr(start + prefix.size(), end - start - prefix.size());
            return isMark(mark) ? mark : std::string();
        }
        // Skips the NUL. For a last entry with no terminator, `end` is the size and the loop
        // stops.
        start = end + 1;
    }
    return {};
}

// readdir returns null both at the end and on an error, so errno is cleared before each call to
// tell the two apart.
std::optional<ProcessListing> listProcesses()
{
    DIR *directory = ::opendir("/proc");
    if (!directory)
        return std::nullopt;
    ProcessListing listing;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            listing.complete = errno == 0;
            break;
        }
        if (const auto pid = numericName(entry->d_name))
            listing.pids.push_back(*pid);
    }
    ::closedir(directory);
    return listing;
}

namespace {

// The /proc- and kill-backed table that system() hands out.
class SystemProcessTable final : public ProcessTable {
public:
    std::optional<ProcessStat> stat(int32_t pid) const override
    {
        if (pid <= 0)
            return std::nullopt;
        const std::string folder = "/proc/" + std::to_string(pid);
        const UniqueFd process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return process ? parseStat(readStat(process.get())) : std::nullopt;
    }

    // A partial listing counts as a failure, so that no rule takes a group for empty because of
    // ids it missed.
    std::optional<std::vector<int32_t>> pids() const override
    {
        auto listing = listProcesses();
        if (!listing || !listing->complete)
            return std::nullopt;
        return std::move(listing->pids);
    }

    // ESRCH means no such process or group. EPERM means one exists that the caller may not signal.
    int signalZero(int32_t target) const override { return ::kill(target, 0) == 0 ? 0 : errno; }

    long ticksPerSecond() const override { return ::sysconf(_SC_CLK_TCK); }

    std::string boot() const override { return thisBoot(); }

    std::string mark(int32_t pid) const override { return processMark(pid); }
};

} // namespace

// One shared instance, which every default `table` argument uses.
const ProcessTable &ProcessTable::system()
{
    static const SystemProcessTable table;
    return table;
}

// Example: a record started at (100, 0) under the running boot id, with pid 1 started at 15000
// ticks at 100 per second, that is (150, 0), is Earlier. The pairs compare as seconds first, then
// microseconds.
RecordedBoot recordedBoot(const ProcessIdentity &recorded, const ProcessTable &table)
{
    const std::string current = table.boot();
    if (recorded.boot.empty() || current.empty())
        return RecordedBoot::Unknown;
    if (recorded.boot != current)
        return RecordedBoot::Earlier;
    // Pid 1 started with this pid namespace; when it cannot be read, the boot alone decides.
    if (const auto init = table.stat(1)) {
        if (std::pair(recorded.started, recorded.microseconds) < splitTicks(init->startTicks, table.ticksPerSecond()))
            return RecordedBoot::Earlier;
    }
    return RecordedBoot::This;
}

// ESRCH from signal 0 to -group means no process at all, zombies included. Anything else leads to
// the member scan. A failed listing keeps the answer "running". A group seen only as zombies has
// ended.
bool groupIsRunning(int32_t group, const ProcessTable &table)
{
    // Signal 0 to the group answers for -1 (every process) or worse below 2: never "ended".
    if (group <= 1)
        return true;
    if (table.signalZero(-group) == ESRCH)
        return false;
    // Signal 0 reaches zombies too, so the members themselves tell whether one still runs.
    const auto listed = table.pids();
    if (!listed)
        return true;
    bool seen = false;
    for (const int32_t pid : *listed) {
        const auto stat = table.stat(pid);
        if (!stat || stat->group != group)
            continue;
        if (!stat->ended())
            return true;
        seen = true;
    }
    if (seen)
        return false;
    // No member seen: they ended meanwhile, or /proc hides them (another user's, under hidepid).
    return table.signalZero(-group) != ESRCH;
}

// An Unknown boot still goes on to the checks. A readable stat line decides by state and start
// time. Without it, EPERM or any other error except ESRCH counts as running.
bool processIsRunning(const ProcessIdentity &recorded, const ProcessTable &table)
{
    if (recordedBoot(recorded, table) == RecordedBoot::Earlier)
        return false;
    if (const auto stat = table.stat(recorded.pid))
        return !stat->ended() && splitTicks(stat->startTicks, table.ticksPerSecond()) == std::pair(recorded.started, recorded.microseconds);
    return table.signalZero(recorded.pid) != ESRCH;
}

bool recordedGroupIsRunning(int32_t group, const std::optional<ProcessIdentity> &recorded, const ProcessTable &table)
{
    // Passes the optional record on as a vector of zero or one element.
    return recordedGroupIsRunning(group, recorded ? std::vector{*recorded} : std::vector<ProcessIdentity>{}, table);
}

// Records of an earlier boot are dropped, and Unknown ones kept. With no record left the answer is
// false, even for a running group. The process whose pid equals the group number is the leader,
// and it proves the group when a record names its pid and start time.
bool recordedGroupIsRunning(int32_t group, const std::vector<ProcessIdentity> &recorded, const ProcessTable &table)
{
    std::vector<const ProcessIdentity *> named;
    for (const ProcessIdentity &process : recorded) {
        if (recordedBoot(process, table) != RecordedBoot::Earlier)
            named.push_back(&process);
    }
    if (named.empty() || !groupIsRunning(group, table))
        return false;
    // While the recorded leader lives, the group's number is its own.
    if (const auto leader = table.stat(group)) {
        const auto started = splitTicks(leader->startTicks, table.ticksPerSecond());
        const bool led = std::any_of(named.begin(), named.end(), [&](const ProcessIdentity *process) {
            return process->pid == group && std::pair(process->started, process->microseconds) == started;
        });
        if (led)
            return true;
    }
    std::vector<std::string> marks;
    for (const ProcessIdentity *process : named) {
        if (isMark(process->mark))
            marks.push_back(process->mark);
    }
    // Without a well-formed mark there is no listing. A failed listing gives false here, where
    // groupIsRunning gives true.
    const auto listed = marks.empty() ? std::nullopt : table.pids();
    if (!listed)
        return false;
    return std::any_of(listed->begin(), listed->end(), [&](int32_t pid) {
        const auto stat = table.stat(pid);
        if (!stat || stat->group != group || stat->ended())
            return false;
        // An unreadable environment gives empty, which never equals a kept mark because only
        // 32-digit marks were kept.
        const std::string mark = table.mark(pid);
        return std::find(marks.begin(), marks.end(), mark) != marks.end();
    });
}

namespace {

// Debian 12's <sys/pidfd.h> lacks C linkage for C++, so the calls go through syscall(2).
int openPidfd(int32_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
// Both wrappers return -1 and leave the reason in errno.
int sendThroughPidfd(int fd, int signal) { return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0)); }

} // namespace

// Opens and closes a pidfd on the caller itself. Only ENOSYS counts as unavailable, so a failure
// such as running out of descriptors still reports pidfds as present.
bool pidfdsAvailable()
{
    const UniqueFd self(openPidfd(::getpid()));
    return self || errno != ENOSYS;
}

bool isCallersOwn(int32_t pid, const ProcessStat &stat)
{
    return pid == ::getpid() || stat.session == ::getsid(0) || stat.group == ::getpgrp();
}

// The pidfd is opened first and the stat line read afterwards through current(), so a line
// accepted here is of the pinned process. `error` is ESRCH for a pid of 0 or below or for a line
// lost that way, otherwise pidfd_open's errno.
std::optional<PinnedProcess> PinnedProcess::pin(int32_t pid, int *error)
{
    if (pid <= 0) {
        if (error)
            *error = ESRCH;
        return std::nullopt;
    }
    UniqueFd fd(openPidfd(pid));
    if (!fd) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    PinnedProcess process(std::move(fd), pid);
    const auto stat = process.current();
    if (!stat) {
        if (error)
            *error = ESRCH;
        return std::nullopt;
    }
    process.m_stat = *stat;
    return process;
}

// The order matters: signal 0 goes through the pidfd after the read. Success or EPERM shows the
// process had not been reaped, so it still held the number while its line was read. An unreaped
// zombie still passes, with state Z.
std::optional<ProcessStat> PinnedProcess::current() const
{
    auto stat = ProcessTable::system().stat(m_pid);
    // Had the pinned process been reaped before the read, the line could be another's that took
    // the number; while it still holds the number afterwards, the line is its own.
    const bool holds = sendThroughPidfd(m_fd.get(), 0) == 0 || errno == EPERM;
    return holds ? stat : std::nullopt;
}

// Compares against the stat line stored at pin time, not a fresh read.
bool PinnedProcess::is(const ProcessIdentity &recorded) const
{
    return recorded.pid == m_pid && !m_stat.ended()
        && splitTicks(m_stat.startTicks, ProcessTable::system().ticksPerSecond()) == std::pair(recorded.started, recorded.microseconds);
}

int PinnedProcess::signal(int signal) const
{
    return sendThroughPidfd(m_fd.get(), signal) == 0 ? 0 : errno;
}

// A group of 1 or below gives an empty result with callersOwn false. The caller's own group or
// session, a failed listing, or a member that is the caller's own gives callersOwn true; in the
// last case the pinned members already gathered are dropped and their pidfds closed.
PinnedGroup pinGroup(int32_t group, const std::vector<ProcessIdentity> &ours)
{
    if (group <= 1)
        return {};
    if (group == ::getpgrp() || group == ::getsid(0))
        return {true, {}};
    const ProcessTable &table = ProcessTable::system();
    const auto listed = table.pids();
    if (!listed)
        return {true, {}};
    std::vector<const ProcessIdentity *> named;
    std::vector<std::string> marks;
    for (const ProcessIdentity &process : ours) {
        if (recordedBoot(process, table) == RecordedBoot::Earlier)
            continue;
        named.push_back(&process);
        if (isMark(process.mark))
            marks.push_back(process.mark);
    }
    PinnedGroup pinned;
    std::vector<size_t> provers;
    for (const int32_t pid : *listed) {
        // Only members are pinned; the pinned line decides.
        const auto seen = table.stat(pid);
        if (!seen || seen->group != group)
            continue;
        auto member = PinnedProcess::pin(pid);
        if (!member || member->stat().group != group)
            continue;
        if (isCallersOwn(pid, member->stat()))
            return {true, {}};
        const bool proves = !member->stat().ended()
            && (std::any_of(named.begin(), named.end(), [&](const ProcessIdentity *process) { return member->is(*process); })
                || (!marks.empty() && std::find(marks.begin(), marks.end(), table.mark(pid)) != marks.end()));
        // An index rather than a pointer, because members grows and may reallocate.
        if (proves)
            provers.push_back(pinned.members.size());
        pinned.members.push_back(std::move(*member));
    }
    // Runs only after every member is pinned. A prover that is still alive and in the group keeps
    // the number from passing to a new group while the others were read. If none is, nothing is
    // given.
    const bool proven = std::any_of(provers.begin(), provers.end(), [&](size_t index) {
        const auto now = pinned.members[index].current();
        return now && now->group == group && !now->ended();
    });
    if (!proven)
        pinned.members.clear();
    return pinned;
}

} // namespace pylora::system
