/*
 * Tests the process records the updater keeps for the running gateway. It covers parsing of /proc
 * stat lines, splitting start ticks into seconds and microseconds, reading the executable path,
 * checking that a recorded process still runs, walking from a root process to the processes it
 * owns, and JSON round trips. Pure functions get fixed text or hand-built records from the process
 * helper. Live checks fork a Child that pauses until its destructor kills and reaps it. A record
 * only names the same process while its start time matches, which several tests show by shifting
 * started or microseconds by one.
 */
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateProcess.h"
#include "UnreapedLeader.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::installer;

namespace {

// Fills the record in aggregate order: pid, parent, group, started, microseconds, executable.
// microseconds is always 0 and started defaults to 100, so a root built here with started 101 no
// longer matches one built with the default.
UpdateProcess process(qint32 pid, qint32 parent, qint32 group, quint64 started = 100)
{
    return UpdateProcess{pid, parent, group, started, 0, QStringLiteral("/bin/x")};
}

// Keeps the input order, so the ordered comparisons against expected pid lists also check the
// order that owned returns.
QList<qint32> pids(const QList<UpdateProcess> &processes)
{
    QList<qint32> result;
    for (const auto &p : processes)
        result.append(p.pid);
    return result;
}

// A child that sleeps until killed; reaped by the destructor.
struct Child {
    // fork runs as the default member initializer, before the constructor body, so both processes
    // reach the test with pid set: 0 in the new child, the child's pid in the test, and -1 if fork
    // failed.
    pid_t pid = ::fork();
    Child()
    {
        // The forked copy never returns into the test: pause blocks until a signal arrives, and
        // _exit skips the test framework's atexit handlers and destructors.
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Child()
    {
        // Skipped after a failed fork. SIGKILL ends the paused child and waitpid reaps it, so no
        // zombie stays behind to keep a later isAlive true or to appear in a pid list.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};


} // namespace

TEST(UpdateProcessTest, ParsesStatFieldsAfterTheLastParenthesis)
{
    // ended defaults to false, so only rows that set it expect ended() to hold.
    struct Case {
        QByteArray line;
        std::optional<UpdateProcess::StatFields> expected;
        bool ended = false;
    };
    // Supplies the fields after the flags. The twentieth field, the thread count, is 1; the
    // twenty-second, the start time, is 987654; three more fields follow.
    const QByteArray tail = " 0 0 0 0 0 0 0 0 20 0 1 0 987654 1 2 3";
    // The tab-separated row ends right at the start time, so fields past the twenty-second are not
    // required, while the first row, with six fields, fails.
    const Case cases[] = {
        {"42 (node) S 7 42 42", std::nullopt}, // too few fields
        {"42 (node) S 7 42 42 0 -1 4194560" + tail, UpdateProcess::StatFields{7, 42, 987654, 'S', 1}},
        // A command name holding ") (" and spaces must not shift the fields.
        {"42 (a) b) (c d) S 9 11 42 0 -1 4194560" + tail, UpdateProcess::StatFields{9, 11, 987654, 'S', 1}},
        {"42 (x) S notanumber 11 42 0 -1 4194560" + tail, std::nullopt},
        {"no parenthesis at all", std::nullopt},
        // A zombie has ended; one whose main thread ended while others still run has not.
        {"42 (node) Z 1 42 42 0 -1 4194560" + tail, UpdateProcess::StatFields{1, 42, 987654, 'Z', 1}, true},
        {"42 (node) Z 1 42 42 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 3 0 987654 1 2 3", UpdateProcess::StatFields{1, 42, 987654, 'Z', 3}},
        {"42 (x)\tR\t7 42 42 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 99", UpdateProcess::StatFields{7, 42, 99, 'R', 1}},
        {"42 (x) S 7 4294967296 42 0 -1 4194560" + tail, std::nullopt}, // group beyond 32 bits
        {"42 (x) S 7 42 42 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 -99", std::nullopt},
        {"42 (x) SS 7 42 42 0 -1 4194560" + tail, std::nullopt},
        {"42 (x) S 7 4a2 42 0 -1 4194560" + tail, std::nullopt},
    };
    // A row with no expected value must fail to parse. ASSERT_EQ stops the whole test on a
    // mismatch, before expected is dereferenced.
    for (const Case &c : cases) {
        const auto parsed = UpdateProcess::parseStat(c.line);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.line.constData();
        if (parsed) {
            EXPECT_EQ(parsed->parent, c.expected->parent) << c.line.constData();
            EXPECT_EQ(parsed->group, c.expected->group) << c.line.constData();
            EXPECT_EQ(parsed->startTicks, c.expected->startTicks) << c.line.constData();
            EXPECT_EQ(parsed->state, c.expected->state) << c.line.constData();
            EXPECT_EQ(parsed->threads, c.expected->threads) << c.line.constData();
            // Only the zombie with a single thread expects ended(); the zombie with 3 threads and
            // every running state expect false.
            EXPECT_EQ(parsed->ended(), c.ended) << c.line.constData();
        }
    }
}

TEST(UpdateProcessTest, SplitsTicksIntoSecondsAndMicroseconds)
{
    // 12345 ticks at 100 per second are 123 whole seconds plus 45 ticks, and 45/100 s = 450000 µs.
    // 2501 at 250 gives 10 s plus 1/250 s = 4000 µs.
    EXPECT_EQ(UpdateProcess::splitTicks(12345, 100), std::make_pair(quint64(123), quint64(450000)));
    EXPECT_EQ(UpdateProcess::splitTicks(0, 100), std::make_pair(quint64(0), quint64(0)));
    EXPECT_EQ(UpdateProcess::splitTicks(2501, 250), std::make_pair(quint64(10), quint64(4000)));
}

TEST(UpdateProcessTest, ExecutablePathStopsAtZeroAndReplacesInvalidUtf8)
{
    // The explicit length of 18 keeps the NUL byte and the junk after it inside the array, so the
    // result shows the path is cut at the first zero.
    EXPECT_EQ(UpdateProcess::executableFromBytes(QByteArray("/usr/bin/node\0junk", 18)), QStringLiteral("/usr/bin/node"));
    const QByteArray full(4096, 'a');
    // With no zero byte at all, every one of the 4096 bytes is kept.
    EXPECT_EQ(UpdateProcess::executableFromBytes(full).size(), 4096);
    // The 0xff byte is not valid UTF-8 and comes back as U+FFFD.
    EXPECT_EQ(UpdateProcess::executableFromBytes("/opt/\xff"), QStringLiteral("/opt/\uFFFD"));
}

TEST(UpdateProcessTest, InspectsTheRunningProcessAndItsParent)
{
    const auto self = UpdateProcess::inspect(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());
    // The recorded executable must equal the canonical path that /proc/self/exe resolves to.
    EXPECT_EQ(self->executable, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    // microseconds holds only the fraction of the start second, so it stays below one million.
    EXPECT_LT(self->microseconds, 1'000'000u);
    EXPECT_TRUE(self->isAlive());
    // The same process read twice is the same record: the start time does not drift.
    EXPECT_EQ(UpdateProcess::inspect(::getpid()), self);
    // pid 0 yields no record.
    EXPECT_FALSE(UpdateProcess::inspect(0));
}

TEST(UpdateProcessTest, AliveOnlyWithTheSameStartTime)
{
    std::optional<UpdateProcess> record;
    {
        Child child;
        record = UpdateProcess::inspect(child.pid);
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->isAlive());
        // The copy with started shifted by one stands for a process that reused the pid, and owned
        // refuses it as a root with a MacUpdateError.
        UpdateProcess reused = *record;
        reused.started += 1; // the identifier now names a newer process
        EXPECT_FALSE(reused.isAlive());
        EXPECT_THROW(UpdateProcess::owned(reused), MacUpdateError);
    }
    // record outlives child, whose destructor killed and reaped the process at the end of the
    // block.
    EXPECT_FALSE(record->isAlive()); // killed and reaped
}

TEST(UpdateProcessTest, AnotherUsersProcessIsJudgedByItsStartTime)
{
    // pid 1 belongs to another user in most sandboxes: its /proc/1/exe cannot be read and
    // kill(1, 0) fails with EPERM, but its start time can be read by anyone.
    QFile stat(QStringLiteral("/proc/1/stat"));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const auto init = UpdateProcess::parseStat(stat.readAll());
    ASSERT_TRUE(init);
    // The start ticks from /proc/1/stat are split with the system tick rate into the same seconds
    // and microseconds that a record holds, so recorded matches init exactly.
    const auto [seconds, micros] = UpdateProcess::splitTicks(init->startTicks, ::sysconf(_SC_CLK_TCK));
    UpdateProcess recorded = process(1, 0, 1, seconds);
    recorded.microseconds = micros;
    EXPECT_TRUE(recorded.isAlive());
    recorded.microseconds += 1; // the identifier named an earlier process
    EXPECT_FALSE(recorded.isAlive());
    // A record whose pid names no running process is judged not alive.
    UpdateProcess gone = process(0x3ffffff0, 1, 1);
    EXPECT_FALSE(gone.isAlive());
}

TEST(UpdateProcessTest, AGroupHoldingOnlyAnUnreapedProcessHasEnded)
{
    const QString processMessage = QStringLiteral("旧 Gateway 或子进程仍在退出，尚未替换 App。");
    const QString groupMessage = QStringLiteral("旧 Gateway 进程组仍在运行，尚未替换 App。");
    // Returns the message of the MacUpdateError that proveStopped throws, or an empty string when
    // it returns normally.
    const auto proofFailure = [](const MacUpdateTransaction &transaction) {
        try {
            transaction.proveStopped();
        } catch (const MacUpdateError &error) {
            return error.message();
        }
        return QString();
    };
    UnreapedLeader leader;
    ASSERT_GT(leader.pid, 0);
    const auto recorded = UpdateProcess::inspect(leader.pid);
    ASSERT_TRUE(recorded && recorded->group == leader.pid);
    MacUpdateTransaction transaction;
    transaction.processes = {*recorded};
    transaction.gatewayGroup = leader.pid;
    EXPECT_TRUE(recorded->isAlive());
    // While the leader still runs, the recorded process blocks the proof with processMessage.
    EXPECT_EQ(proofFailure(transaction), processMessage);

    leader.end();
    // Still there for signal 0, to the process and to its group.
    ASSERT_EQ(::kill(leader.pid, 0), 0);
    ASSERT_EQ(::kill(-leader.pid, 0), 0);
    // Although signal 0 still reaches it, the ended leader counts as neither alive nor a running
    // group, and the proof passes.
    EXPECT_FALSE(recorded->isAlive());
    EXPECT_FALSE(UpdateProcess::groupIsRunning(leader.pid));
    EXPECT_EQ(proofFailure(transaction), QString());
    transaction.processes.clear();
    // With no recorded processes left, only the group is checked, and it has ended too.
    EXPECT_EQ(proofFailure(transaction), QString());
    transaction.gatewayGroup = 1;
    // Group 1 is expected to be running, so the group check alone now fails with groupMessage.
    EXPECT_EQ(proofFailure(transaction), groupMessage);
}

TEST(UpdateProcessTest, AllListsTheRunningProcesses)
{
    Child child;
    // all reads the live process table, so the forked child must be listed next to the test
    // process.
    const auto all = UpdateProcess::all();
    EXPECT_TRUE(pids(all).contains(::getpid()));
    EXPECT_TRUE(pids(all).contains(child.pid));
}

TEST(UpdateProcessTest, OwnedFollowsChildrenAndGroupInAnyOrder)
{
    const UpdateProcess root = process(10, 1, 10);
    // Inside a pid namespace /proc gives 0 as the group of every process whose group lies
    // outside it, and a root recorded without its group has 0 too.
    const UpdateProcess noGroup = process(10, 1, 0);
    struct Case {
        const char *name;
        UpdateProcess root;
        QList<UpdateProcess> snapshot;
        QList<qint32> expected;
    };
    // Each expected list follows the snapshot's order. Grandchild 30 comes first although it is
    // reached only through 20. Pid 40 joins through the root's group 10 despite its parent 1, and
    // 41 then joins as 40's child. Pid 51 stays out because its parent 50 is outside. In the
    // group-0 row, 60 shares group 0 with the root but stays out, while 11 joins as a child.
    const Case cases[] = {
        {"children and grandchildren",
         root,
         {process(1, 0, 1), root, process(11, 10, 10), process(12, 11, 12), process(13, 99, 99)},
         {10, 11, 12}},
        {"grandchild listed before its parent", root, {process(30, 20, 30), process(20, 10, 20), root}, {30, 20, 10}},
        {"re-parented member of the root's group", root, {root, process(40, 1, 10), process(41, 40, 41)}, {10, 40, 41}},
        {"unrelated processes only", root, {root, process(50, 1, 50), process(51, 50, 50)}, {10}},
        {"group 0 is no group", noGroup, {process(1, 0, 0), noGroup, process(11, 10, 0), process(60, 1, 0)}, {10, 11}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pids(UpdateProcess::owned(c.root, c.snapshot)), c.expected) << c.name;

    // The root with another start time is another process.
    try {
        // The snapshot holds pid 10 with started 101 instead of the root's 100, so the root counts
        // as another process and owned throws an error that needs attention.
        UpdateProcess::owned(root, {process(10, 1, 10, 101)});
        FAIL();
    } catch (const MacUpdateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Gateway 实例已变化，请重新准备安装。"));
        EXPECT_TRUE(error.needsAttention());
    }
}

TEST(UpdateProcessTest, OwnedFindsARealChild)
{
    const auto self = UpdateProcess::inspect(::getpid());
    ASSERT_TRUE(self);
    Child child;
    // owned with only a root reads the live process table, and the forked child must be found from
    // the test process as root.
    const auto owned = pids(UpdateProcess::owned(*self));
    EXPECT_TRUE(owned.contains(::getpid()));
    EXPECT_TRUE(owned.contains(child.pid));
}

TEST(UpdateProcessTest, TheRecordRoundTripsAndAMissingOrMistypedFieldFails)
{
    const UpdateProcess record{4242, 1, 4242, 1234, 560000, QStringLiteral("/opt/Pylora.app/Contents/Resources/Gateway/bin/node")};
    const QJsonObject json = record.toJson();
    // QJsonObject keeps its keys sorted, and this record, which sets no boot or mark, yields only
    // these six keys.
    EXPECT_EQ(json.keys(), (QStringList{"executable", "group", "microseconds", "parent", "pid", "started"}));
    EXPECT_EQ(UpdateProcess::decode(json::ObjectReader(json)), record);
    UpdateProcess marked = record;
    marked.boot = QStringLiteral("0f6f1d2e-0000-4000-8000-000000000001");
    marked.mark = QStringLiteral("00112233445566778899aabbccddeeff");
    // boot and mark, once set, survive the round trip as well.
    EXPECT_EQ(UpdateProcess::decode(json::ObjectReader(marked.toJson())), marked);

    struct Case {
        const char *name;
        const char *key;
        QJsonValue value; // undefined removes the key
    };
    // Each row breaks one key of the good object: removed, given the wrong JSON type, fractional,
    // negative, or 4294967296, which is 2^32 and so past 32 bits. Every row must throw a
    // DecodingError.
    const Case cases[] = {
        {"no microseconds", "microseconds", QJsonValue::Undefined},
        {"pid as text", "pid", QStringLiteral("4242")},
        {"fractional start", "started", 1.5},
        {"negative start", "started", -1},
        {"group beyond 32 bits", "group", 4294967296.0},
        {"executable as number", "executable", 7},
    };
    for (const Case &c : cases) {
        QJsonObject broken = json;
        if (c.value.isUndefined())
            broken.remove(QLatin1String(c.key));
        else
            broken.insert(QLatin1String(c.key), c.value);
        EXPECT_THROW(UpdateProcess::decode(json::ObjectReader(broken)), json::DecodingError) << c.name;
    }
}
