#include "common/system/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace pylora::system;

namespace {

constexpr long Hz = 100;

// A process table of stat lines only, as a user who may read no other user's executable link
// sees it. Processes listed but without a line are hidden (hidepid).
struct FakeTable final : ProcessTable {
    std::map<int32_t, std::optional<ProcessStat>> processes;
    std::map<int32_t, int> signalErrors; // by kill target; absent: ESRCH unless a member exists

    std::optional<ProcessStat> stat(int32_t pid) const override
    {
        const auto found = processes.find(pid);
        return found == processes.end() ? std::nullopt : found->second;
    }
    std::optional<std::vector<int32_t>> pids() const override
    {
        std::vector<int32_t> listed;
        for (const auto &[pid, stat] : processes)
            listed.push_back(pid);
        return listed;
    }
    int signalZero(int32_t target) const override
    {
        if (const auto found = signalErrors.find(target); found != signalErrors.end())
            return found->second;
        for (const auto &[pid, stat] : processes) {
            // Signal 0 reaches zombies as well as running processes.
            if (stat && (target == pid || target == -stat->group))
                return 0;
        }
        return ESRCH;
    }
    long ticksPerSecond() const override { return Hz; }
    std::string boot() const override { return bootId; }
    std::string mark(int32_t pid) const override
    {
        const auto found = marks.find(pid);
        return found == marks.end() ? std::string() : found->second;
    }

    std::string bootId = "this-boot";
    std::map<int32_t, std::string> marks; // absent: no mark, or an environment this user may not read
};

const std::string Mark = "0123456789abcdef0123456789abcdef";
const std::string OtherMark = "fedcba9876543210fedcba9876543210";

ProcessStat running(int32_t group, uint64_t startSeconds) { return {1, group, startSeconds * Hz, 'S', 1}; }
ProcessStat zombie(int32_t group, uint64_t startSeconds) { return {1, group, startSeconds * Hz, 'Z', 1}; }

ProcessIdentity leader(int32_t pid, uint64_t started, const std::string &mark = Mark) { return {pid, 1, pid, started, 0, {}, {}, mark}; }

} // namespace

TEST(ProcessRules, ARecordedProcessRunsWhileItsPidHasItsStartTimeAndHasNotEnded)
{
    struct Case {
        const char *name;
        std::optional<ProcessStat> stat; // of pid 40, recorded as started at 500 s
        int signalError;
        bool running;
    };
    const Case cases[] = {
        {"same start", running(40, 500), 0, true},
        {"same start, ended and not reaped", zombie(40, 500), 0, false},
        {"leader thread ended while others run", ProcessStat{1, 40, 500 * Hz, 'Z', 3}, 0, true},
        {"pid reused by a later process", running(40, 501), 0, false},
        {"pid reused, signal refused", running(40, 501), EPERM, false},
        {"stat hidden, signal refused", std::nullopt, EPERM, true},
        {"stat hidden, signal reaches it", std::nullopt, 0, true},
        {"gone", std::nullopt, ESRCH, false},
    };
    for (const Case &c : cases) {
        FakeTable table;
        table.processes[40] = c.stat;
        table.signalErrors[40] = c.signalError;
        EXPECT_EQ(processIsRunning(ProcessIdentity{40, 1, 40, 500, 0, {}, {}}, table), c.running) << c.name;
    }
}

// A group is the record's while its recorded leader lives under its start time, or while a
// live member carries the record's mark: once a group has ended wholly its number may go to
// anyone, so a running group alone proves nothing.
TEST(ProcessRules, ARecordedGroupHoldsWhileItsLeaderOrAMarkedMemberRuns)
{
    struct Case {
        const char *name;
        std::map<int32_t, std::optional<ProcessStat>> processes;
        std::map<int32_t, std::string> marks;
        std::map<int32_t, int> signalErrors;
        std::optional<ProcessIdentity> recorded; // the record's process; 70 leads group 70 from 700 s
        bool running;
    };
    const Case cases[] = {
        {"the recorded leader runs", {{70, running(70, 700)}}, {}, {}, leader(70, 700), true},
        {"another user's leader with the recorded start", {{70, running(70, 700)}}, {}, {{-70, EPERM}}, leader(70, 700), true},
        {"an ended leader and a running child", {{70, zombie(70, 700)}, {71, running(70, 701)}}, {}, {}, leader(70, 700), true},
        // The number now leads a stranger's group: another start time, also of another user.
        {"leader with another start", {{70, running(70, 9)}}, {}, {}, leader(70, 700), false},
        {"another user's leader with another start", {{70, running(70, 9)}}, {}, {{-70, EPERM}}, leader(70, 700), false},
        {"leader with another start, a member carrying the mark", {{70, running(70, 9)}, {71, running(70, 10)}}, {{71, Mark}}, {},
         leader(70, 700), true},
        {"the leader gone, a child carrying the mark", {{71, running(70, 701)}}, {{71, Mark}}, {}, leader(70, 700), true},
        {"the leader gone, a child carrying another mark", {{71, running(70, 701)}}, {{71, OtherMark}}, {}, leader(70, 700), false},
        {"the leader gone, a child without a mark", {{71, running(70, 701)}}, {}, {}, leader(70, 700), false},
        {"the leader gone, the marked child ended", {{71, zombie(70, 701)}, {72, running(70, 702)}}, {{71, Mark}}, {}, leader(70, 700),
         false},
        {"the leader gone, a record without a mark", {{71, running(70, 701)}}, {{71, Mark}}, {}, leader(70, 700, {}), false},
        {"the mark on a process outside the group", {{71, running(70, 701)}, {80, running(80, 1)}}, {{80, Mark}}, {}, leader(70, 700),
         false},
        {"a record whose process did not lead", {{70, running(70, 9)}}, {}, {}, leader(71, 700), false},
        {"a record naming only the group", {{70, running(70, 9)}}, {{70, Mark}}, {}, std::nullopt, false},
        {"only ended members", {{70, zombie(70, 700)}, {71, zombie(70, 701)}}, {{71, Mark}}, {}, leader(70, 700), false},
        {"no member left", {{80, running(80, 1)}}, {}, {}, leader(70, 700), false},
        {"members hidden from this user", {{71, std::nullopt}}, {}, {{-70, EPERM}}, leader(70, 700), false},
    };
    for (const Case &c : cases) {
        FakeTable table;
        table.processes = c.processes;
        table.marks = c.marks;
        table.signalErrors = c.signalErrors;
        EXPECT_EQ(recordedGroupIsRunning(70, c.recorded, table), c.running) << c.name;
    }
    FakeTable empty;
    for (const int32_t group : {1, 0, -5})
        EXPECT_TRUE(groupIsRunning(group, empty)) << group;
}

TEST(ProcessRules, ARecordNamingSeveralProcessesKnowsTheGroupByAnyLeaderOrMarkAmongThem)
{
    // Group 70 is led by an ended process that started at 800 s; its member 71 still runs.
    FakeTable table;
    table.processes = {{70, zombie(70, 800)}, {71, running(70, 801)}};
    table.marks = {{71, Mark}};
    struct Case {
        const char *name;
        std::vector<ProcessIdentity> recorded;
        bool running;
    };
    const ProcessIdentity member{71, 70, 70, 801, 0, {}};
    const Case cases[] = {
        {"an earlier leader under the same number, then this one", {leader(70, 700, {}), leader(70, 800, {})}, true},
        {"only leaders that had the number before", {leader(70, 700, {}), leader(70, 600, {})}, false},
        {"only leaders that had the number before, one with the mark", {leader(70, 700, {}), leader(70, 600)}, true},
        {"no leader among them", {member}, false},
        {"nothing recorded", {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordedGroupIsRunning(70, c.recorded, table), c.running) << c.name;
}

TEST(ProcessRules, ARecordOfAnEarlierBootOrPidNamespaceNamesNoProcess)
{
    // Pid 1 of this namespace started at 100 s; pid 70 runs with the recorded start, leading
    // group 70, and its child 71 too.
    struct Case {
        const char *name;
        std::string recordedBoot;
        uint64_t started;
        std::string thisBoot;
        RecordedBoot expected;
    };
    const Case cases[] = {
        {"this boot, after pid 1", "this-boot", 700, "this-boot", RecordedBoot::This},
        {"another boot", "earlier-boot", 700, "this-boot", RecordedBoot::Earlier},
        {"this boot, before pid 1 (a restarted container)", "this-boot", 99, "this-boot", RecordedBoot::Earlier},
        {"a record without a boot", "", 700, "this-boot", RecordedBoot::Unknown},
        {"this boot unreadable", "this-boot", 700, "", RecordedBoot::Unknown},
    };
    for (const Case &c : cases) {
        FakeTable table;
        table.bootId = c.thisBoot;
        table.processes = {{1, running(1, 100)}, {70, running(70, c.started)}, {71, running(70, c.started + 1)}};
        table.marks = {{70, Mark}, {71, Mark}};
        const ProcessIdentity recorded{70, 1, 70, c.started, 0, {}, c.recordedBoot, Mark};
        EXPECT_EQ(recordedBoot(recorded, table), c.expected) << c.name;
        const bool named = c.expected != RecordedBoot::Earlier;
        EXPECT_EQ(processIsRunning(recorded, table), named) << c.name;
        EXPECT_EQ(recordedGroupIsRunning(70, recorded, table), named) << c.name;
        // Processes are recorded together: one of another boot among them proves nothing.
        EXPECT_TRUE(recordedGroupIsRunning(70, std::vector{recorded, ProcessIdentity{71, 70, 70, c.started + 1, 0, {}, {}, Mark}}, table))
            << c.name;
        // Whatever the boot says, a group whose leader is gone is the record's while a member
        // carries its mark; an earlier boot's record still names nothing.
        table.processes.erase(70);
        EXPECT_EQ(recordedGroupIsRunning(70, recorded, table), named) << c.name;
    }
    // Without a readable pid 1 the boot alone decides.
    FakeTable hidden;
    EXPECT_EQ(recordedBoot(ProcessIdentity{70, 1, 70, 1, 0, {}, "this-boot"}, hidden), RecordedBoot::This);
}

namespace {

// A shell leading a session (and group) of its own beside a sleeping child in its group, both
// carrying `mark`; killed when it goes.
struct SpawnedGroup {
    pid_t leader = -1;
    pid_t child = -1;

    explicit SpawnedGroup(const std::string &mark, short flags = POSIX_SPAWN_SETSID)
    {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, flags);
        std::string variable = "PYLORA_GATEWAY_MARK=" + mark;
        std::string shell = "sh", option = "-c", script = "sleep 300 & echo $!; wait";
        char *argv[] = {shell.data(), option.data(), script.data(), nullptr};
        char *envp[] = {variable.data(), nullptr};
        ::posix_spawn(&leader, "/bin/sh", &actions, &attributes, argv, envp);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        ::close(output[1]);
        std::string line;
        char byte;
        while (::read(output[0], &byte, 1) == 1 && byte != '\n')
            line += byte;
        ::close(output[0]);
        child = pid_t(std::atoi(line.c_str()));
    }
    ~SpawnedGroup()
    {
        if (child > 1)
            ::kill(child, SIGKILL);
        endLeader();
    }
    void endLeader()
    {
        if (leader > 1) {
            ::kill(leader, SIGKILL);
            ::waitpid(leader, nullptr, 0);
        }
        leader = -1;
    }
    ProcessIdentity identity(pid_t pid, const std::string &processMark = {}) const
    {
        auto process = inspect(pid).value_or(ProcessIdentity{});
        process.mark = processMark;
        return process;
    }
};

std::vector<int32_t> pidsOf(const PinnedGroup &group)
{
    std::vector<int32_t> pids;
    for (const PinnedProcess &member : group.members)
        pids.push_back(member.pid());
    return pids;
}

} // namespace

// A pinned process is reached through its pidfd only while it lives: once reaped, its number
// names nothing the pin can signal or read.
TEST(PinnedProcesses, APinReachesItsProcessAloneAndNothingOnceItIsReaped)
{
    ASSERT_TRUE(pidfdsAvailable());
    SpawnedGroup group(Mark);
    ASSERT_GT(group.child, 1);
    const pid_t leader = group.leader;
    auto pinned = PinnedProcess::pin(leader);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->stat().group, leader);
    EXPECT_TRUE(pinned->is(group.identity(leader)));
    EXPECT_EQ(pinned->signal(0), 0);

    EXPECT_EQ(pinned->signal(SIGKILL), 0);
    ::waitpid(leader, nullptr, 0);
    group.leader = -1;
    EXPECT_EQ(pinned->signal(SIGTERM), ESRCH);
    EXPECT_FALSE(pinned->current());
    int error = 0;
    EXPECT_FALSE(PinnedProcess::pin(leader, &error));
    EXPECT_EQ(error, ESRCH);
    EXPECT_TRUE(PinnedProcess::pin(group.child)); // the child lives on, orphaned
}

// A group's members are given only while one of them proves the group ours at that moment, and
// never those of a group in the caller's own session.
TEST(PinnedProcesses, AGroupsMembersAreGivenOnlyWhileAPinnedMemberProvesTheGroupOurs)
{
    struct Case {
        const char *name;
        bool leaderEnded;
        std::function<std::vector<ProcessIdentity>(const SpawnedGroup &)> ours;
        bool leaderGiven, childGiven;
    };
    const Case cases[] = {
        {"the recorded leader with its start time", false, [](const SpawnedGroup &g) { return std::vector{g.identity(g.leader)}; }, true,
         true},
        {"the leader's number with another start time", false,
         [](const SpawnedGroup &g) {
             auto leader = g.identity(g.leader);
             leader.started -= 1;
             return std::vector{leader};
         },
         false, false},
        {"a record of an earlier boot", false,
         [](const SpawnedGroup &g) {
             auto leader = g.identity(g.leader);
             leader.boot = "earlier-boot";
             return std::vector{leader};
         },
         false, false},
        {"the leader ended, its child carrying the recorded mark", true,
         [](const SpawnedGroup &g) { return std::vector{g.identity(g.leader, Mark)}; }, false, true},
        {"the leader ended, its child carrying another mark", true,
         [](const SpawnedGroup &g) { return std::vector{g.identity(g.leader, OtherMark)}; }, false, false},
        {"the leader ended, a member of the stop's own look", true,
         [](const SpawnedGroup &g) { return std::vector{g.identity(g.child)}; }, false, true},
        {"nothing of ours", false, [](const SpawnedGroup &) { return std::vector<ProcessIdentity>{}; }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpawnedGroup group(Mark);
        ASSERT_GT(group.child, 1);
        const pid_t number = group.leader;
        const auto ours = c.ours(group);
        if (c.leaderEnded)
            group.endLeader();
        const PinnedGroup pinned = pinGroup(number, ours);
        EXPECT_FALSE(pinned.callersOwn);
        std::vector<int32_t> expected;
        if (c.leaderGiven)
            expected.push_back(number);
        if (c.childGiven)
            expected.push_back(group.child);
        auto given = pidsOf(pinned);
        std::sort(given.begin(), given.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(given, expected);
    }

    // A group of the caller's own session, however well it proves itself ours.
    SpawnedGroup job(Mark, POSIX_SPAWN_SETPGROUP);
    ASSERT_GT(job.child, 1);
    const PinnedGroup pinned = pinGroup(job.leader, {job.identity(job.leader, Mark)});
    EXPECT_TRUE(pinned.callersOwn);
    EXPECT_TRUE(pinned.members.empty());
    EXPECT_TRUE(pinGroup(::getpgrp(), {}).callersOwn);
}
