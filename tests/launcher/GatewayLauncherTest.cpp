#include "LauncherFixture.h"

#include "installer/MacUpdateError.h"
#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateProcess.h"
#include "UnreapedLeader.h"
#include "launcher/GatewayLauncher.h"
#include "lifecycle/SessionGatewayService.h"
#include "platform/GatewayServiceManaging.h"
#include "CoroTest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::test;
using installer::UpdateProcess;

namespace {

QString supportFolder(const QString &edition = QStringLiteral("Pylora"))
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QLatin1Char('/') + edition;
}

// What the runtime stand-in recorded: "pid", "stat", "umask", "args" and "env:NAME".
QMap<QString, QString> runtimeReport(const QString &support = supportFolder())
{
    QMap<QString, QString> report;
    for (const QByteArray &line : readFile(support + QStringLiteral("/runtime.out")).split('\n')) {
        if (line.startsWith("env:")) {
            const qsizetype equals = line.indexOf('=');
            report.insert(QString::fromUtf8(line.mid(0, equals)), QString::fromUtf8(line.mid(equals + 1)));
        } else if (const qsizetype equals = line.indexOf('='); equals > 0) {
            report.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
    }
    return report;
}

QJsonObject processRecord(const QString &support = supportFolder())
{
    return QJsonDocument::fromJson(readFile(support + QStringLiteral("/gateway-process.json"))).object();
}

QByteArray standardErrorLog() { return readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")); }

void writeRecord(const QByteArray &bytes)
{
    QDir().mkpath(supportFolder());
    ::chmod(QFile::encodeName(supportFolder()).constData(), 0700);
    writeFile(supportFolder() + QStringLiteral("/gateway-process.json"), bytes, 0600);
}

// A process leading a group of its own, as an earlier Gateway would.
struct GroupLeader {
    QProcess process;
    GroupLeader()
    {
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        process.waitForStarted();
    }
    ~GroupLeader()
    {
        process.kill();
        process.waitForFinished();
    }
    UpdateProcess record() const { return *UpdateProcess::inspect(pid_t(process.processId())); }
};

// A process group whose members all ended but were never reaped, as the orphans of an ended
// Gateway stay under an init that does not reap (containers). A keeper, made the subreaper of
// what it starts, starts the group's leader, which starts a member and exits at once; the
// keeper reaps the leader only, so the orphaned member stays in the group as a zombie. When
// the test lets go, the keeper reaps it and exits. Only plain system calls run after the fork.
struct ZombieGroup {
    pid_t keeper = -1;
    pid_t group = -1;
    pid_t member = -1;
    int hold = -1; // the keeper waits until this closes

    ZombieGroup()
    {
        int report[2];
        int wait[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(wait, O_CLOEXEC) != 0)
            return;
        keeper = ::fork();
        if (keeper == 0) {
            ::close(report[0]);
            ::close(wait[1]);
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
            const pid_t leader = ::fork();
            if (leader == 0) {
                ::setpgid(0, 0);
                if (::fork() == 0)
                    ::_exit(0);
                ::_exit(0);
            }
            ::waitpid(leader, nullptr, 0);
            // Returns once the orphaned member is a zombie of ours, without reaping it.
            siginfo_t orphan{};
            ::waitid(P_ALL, 0, &orphan, WEXITED | WNOWAIT);
            const pid_t pids[2] = {leader, orphan.si_pid};
            (void)!::write(report[1], pids, sizeof pids);
            char byte;
            (void)!::read(wait[0], &byte, 1);
            while (::waitpid(-1, nullptr, 0) > 0) {
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(wait[0]);
        hold = wait[1];
        pid_t pids[2] = {-1, -1};
        if (keeper > 0 && ::read(report[0], pids, sizeof pids) == ssize_t(sizeof pids)) {
            group = pids[0];
            member = pids[1];
        }
        ::close(report[0]);
    }
    ~ZombieGroup()
    {
        ::close(hold);
        if (keeper > 0)
            ::waitpid(keeper, nullptr, 0);
    }
};

// A group whose leader ended while its child lives on in the group. Killed by the destructor.
struct OrphanedChildGroup {
    QProcess leader;
    pid_t group = -1;
    std::optional<UpdateProcess> recorded; // the leader, while it ran
    std::optional<UpdateProcess> child;

    // `mark`: the mark their environment carries.
    explicit OrphanedChildGroup(const QString &mark = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QLatin1String(pylora::system::MarkVariable));
        if (!mark.isEmpty())
            environment.insert(QLatin1String(pylora::system::MarkVariable), mark);
        leader.setProcessEnvironment(environment);
        // The leader waits for its input to close and leaves its child running in its group.
        leader.setChildProcessModifier([] { ::setpgid(0, 0); });
        leader.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $!; read line")});
        if (!leader.waitForStarted())
            return;
        group = pid_t(leader.processId());
        recorded = UpdateProcess::inspect(group);
        if (recorded)
            recorded->mark = mark;
        while (!leader.canReadLine() && leader.waitForReadyRead(10000)) {
        }
        child = UpdateProcess::inspect(pid_t(leader.readLine().trimmed().toInt()));
        leader.closeWriteChannel();
        leader.waitForFinished();
    }
    ~OrphanedChildGroup()
    {
        if (group > 1)
            ::kill(-group, SIGKILL);
    }
};

QByteArray compact(const UpdateProcess &process) { return QJsonDocument(process.toJson()).toJson(QJsonDocument::Compact); }

// New for every test process: stopping a registration ends every process carrying its mark, so
// tests running at once must not share one.
const QString Mark = QString::fromStdString(pylora::system::newMark());

} // namespace

TEST(GatewayLauncher, ExecsTheRuntimeAsGroupLeaderWithTheGatewayEnvironment)
{
    LauncherBundle bundle;
    const LaunchResult result = runLauncher(bundle.launcher(), {}, [](QProcessEnvironment &environment) {
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/opt/tools:/usr/bin"));
        environment.insert(QStringLiteral("PYLORA_MANAGED"), QStringLiteral("inherited"));
        environment.insert(QStringLiteral("KEPT_FROM_PARENT"), QStringLiteral("yes"));
        environment.remove(QStringLiteral("CODEX_HOME"));
    });
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();

    const auto report = runtimeReport();
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report.value(QStringLiteral("args")), bundle.runtime() + QLatin1Char(' ') + bundle.gateway(QStringLiteral("gateway.mjs")));
    EXPECT_EQ(report.value(QStringLiteral("umask")), QStringLiteral("0077"));
    EXPECT_EQ(report.value(QStringLiteral("env:PYLORA_HOME")), supportFolder());
    EXPECT_EQ(report.value(QStringLiteral("env:PYLORA_MANAGED")), QStringLiteral("true"));
    EXPECT_EQ(report.value(QStringLiteral("env:PYLORA_BUILD_ID")), ValidBuildId);
    EXPECT_EQ(report.value(QStringLiteral("env:KEPT_FROM_PARENT")), QStringLiteral("yes"));
    EXPECT_FALSE(report.contains(QStringLiteral("env:CODEX_HOME")));
    // An inherited PATH is appended whole, repeats and all.
    EXPECT_EQ(report.value(QStringLiteral("env:PATH")),
              bundle.gateway(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin:/opt/tools:/usr/bin"));

    // The record describes the process that became the runtime: same pid, group, start time.
    const auto stat = UpdateProcess::parseStat(report.value(QStringLiteral("stat")).toUtf8());
    ASSERT_TRUE(stat);
    const auto [seconds, micros] = UpdateProcess::splitTicks(stat->startTicks, ::sysconf(_SC_CLK_TCK));
    const QJsonObject record = processRecord();
    const qint64 pid = report.value(QStringLiteral("pid")).toLongLong();
    EXPECT_EQ(record.value(QStringLiteral("pid")).toInteger(), pid);
    EXPECT_EQ(record.value(QStringLiteral("group")).toInteger(), pid);
    EXPECT_EQ(stat->group, pid);
    EXPECT_EQ(record.value(QStringLiteral("parent")).toInteger(), stat->parent);
    EXPECT_EQ(quint64(record.value(QStringLiteral("started")).toInteger()), seconds);
    EXPECT_EQ(quint64(record.value(QStringLiteral("microseconds")).toInteger()), micros);
    EXPECT_EQ(record.value(QStringLiteral("executable")).toString(), bundle.runtime());
    EXPECT_EQ(modeOf(supportFolder() + QStringLiteral("/gateway-process.json")), 0600);

    // Logs: private folder and files; the launcher's line and the runtime's output land there.
    EXPECT_EQ(modeOf(supportFolder() + QStringLiteral("/Logs")), 0700);
    EXPECT_EQ(modeOf(supportFolder() + QStringLiteral("/Logs/gateway.stdout.log")), 0600);
    EXPECT_EQ(modeOf(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")), 0600);
    EXPECT_EQ(standardErrorLog(), "Gateway launcher starting build=" + ValidBuildId.toUtf8() + "\n");
    EXPECT_EQ(readFile(supportFolder() + QStringLiteral("/Logs/gateway.stdout.log")), "gateway-says-hello\n");
    EXPECT_TRUE(QDir(supportFolder()).entryList({QStringLiteral(".*-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// The Gateway and all it starts carry the mark of the registration that started the launcher,
// and the record names it; started without one, the launcher makes one.
TEST(GatewayLauncher, TheGatewayCarriesTheMarkItsRecordNames)
{
    struct Case {
        const char *name;
        std::optional<QString> inherited;
        bool kept;
    };
    const Case cases[] = {
        {"the registration's mark", Mark, true},
        {"no mark", std::nullopt, false},
        {"not a mark", QStringLiteral("../../etc"), false},
    };
    LauncherBundle bundle;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchResult result = runLauncher(bundle.launcher(), {}, [&](QProcessEnvironment &environment) {
            environment.remove(QLatin1String(pylora::system::MarkVariable));
            if (c.inherited)
                environment.insert(QLatin1String(pylora::system::MarkVariable), *c.inherited);
        });
        ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        const QString carried = runtimeReport().value(QStringLiteral("env:") + QLatin1String(pylora::system::MarkVariable));
        EXPECT_TRUE(pylora::system::isMark(carried.toStdString())) << carried.toStdString();
        EXPECT_EQ(carried == Mark, c.kept);
        EXPECT_EQ(processRecord().value(QStringLiteral("mark")).toString(), carried);
    }
}

TEST(GatewayLauncher, WithoutAnInheritedPathTheGatewaySearchesTheBundleThenTheSystemFolders)
{
    EXPECT_EQ(launcher::searchPath("/b/bin", std::nullopt), "/b/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(launcher::searchPath("/b/bin", std::string()), "/b/bin:/usr/bin:/bin:/usr/sbin:/sbin");

    LauncherBundle bundle;
    ASSERT_EQ(runLauncher(bundle.launcher(), {}, [](QProcessEnvironment &e) { e.remove(QStringLiteral("PATH")); }).exitCode, 0);
    EXPECT_EQ(runtimeReport().value(QStringLiteral("env:PATH")),
              bundle.gateway(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin"));
}

TEST(GatewayLauncher, EditionFollowsTheBundleIdentifier)
{
    {
        LauncherBundle bundle(QStringLiteral("works.vandrelle.pylora.macos.acceptance"));
        ASSERT_EQ(runLauncher(bundle.launcher()).exitCode, 0);
        const QString support = supportFolder(QStringLiteral("Pylora Acceptance"));
        const auto report = runtimeReport(support);
        EXPECT_EQ(report.value(QStringLiteral("env:PYLORA_HOME")), support);
        EXPECT_EQ(report.value(QStringLiteral("env:CODEX_HOME")), support + QStringLiteral("/Codex"));
        EXPECT_EQ(modeOf(support + QStringLiteral("/Codex")), 0700);
        QDir(QDir::homePath() + QStringLiteral("/Applications")).removeRecursively();
    }
    // An unreadable Info.json is the release edition.
    LauncherBundle bundle;
    writeFile(bundle.contents(QStringLiteral("Info.json")), "{", 0);
    ASSERT_EQ(runLauncher(bundle.launcher()).exitCode, 0);
    const auto report = runtimeReport();
    EXPECT_EQ(report.value(QStringLiteral("env:PYLORA_HOME")), supportFolder());
    EXPECT_FALSE(report.contains(QStringLiteral("env:CODEX_HOME")));
}

TEST(GatewayLauncher, LogSetupFailureDoesNotStopTheLaunch)
{
    LauncherBundle bundle;
    writeFile(supportFolder() + QStringLiteral("/Logs"), "in the way", 0600);
    ::chmod(QFile::encodeName(supportFolder()).constData(), 0700);
    const LaunchResult result = runLauncher(bundle.launcher());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.startsWith("Gateway log setup failed: ")) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("Gateway launcher starting build=")) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput, "gateway-says-hello\n");
}

// Something other than a file in a log's place (here a FIFO nobody reads, which a plain open
// waits on forever) is a log set-up failure: reported, and the Gateway starts without that log.
TEST(GatewayLauncher, ALogThatIsNotAFileIsReportedAndTheLaunchGoesOn)
{
    for (const char *name : {"gateway.stdout.log", "gateway.stderr.log"}) {
        SCOPED_TRACE(name);
        LauncherBundle bundle;
        const QString logs = supportFolder() + QStringLiteral("/Logs");
        QDir().mkpath(logs);
        ::chmod(QFile::encodeName(supportFolder()).constData(), 0700);
        const QString fifo = logs + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(logs + QStringLiteral("/gateway.stdout.log"));
        QFile::remove(supportFolder() + QStringLiteral("/runtime.out"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

        const LaunchResult result = runLauncher(bundle.launcher(), {}, {}, {}, 10000);
        EXPECT_EQ(result.exitCode, 0) << "the launcher hung or failed: " << result.standardError.toStdString();
        if (result.exitCode != 0) {
            QFile::remove(fifo);
            continue;
        }
        EXPECT_TRUE(result.standardError.startsWith("Gateway log setup failed: " + QFile::encodeName(fifo) + " is not a regular file.\n"))
            << result.standardError.toStdString();
        // Standard error stays where it was; what reached a log before the failure stays there.
        EXPECT_TRUE(result.standardError.contains("Gateway launcher starting build=" + ValidBuildId.toUtf8() + "\n"));
        const bool stdoutRedirected = QLatin1String(name) == QLatin1String("gateway.stderr.log");
        EXPECT_EQ(result.standardOutput, stdoutRedirected ? QByteArray() : QByteArray("gateway-says-hello\n"));
        if (stdoutRedirected) {
            EXPECT_EQ(readFile(logs + QStringLiteral("/gateway.stdout.log")), "gateway-says-hello\n");
        }
        // The record was written and the Gateway is the launcher's process.
        EXPECT_EQ(processRecord().value(QStringLiteral("pid")).toInteger(), runtimeReport().value(QStringLiteral("pid")).toLongLong());
        EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
        QFile::remove(fifo);
    }
}

// A log reached through a link would have the Gateway append to a file elsewhere, or create one
// where a dangling link points: a link is reported as a log that is not a file, and the launch
// goes on.
TEST(GatewayLauncher, LogsAreNeverReachedThroughALink)
{
    struct Case {
        const char *name;
        bool targetExists;
    };
    for (const Case &c : {Case{"links to files elsewhere", true}, Case{"dangling links", false}}) {
        SCOPED_TRACE(c.name);
        LauncherBundle bundle;
        const QString logs = supportFolder() + QStringLiteral("/Logs/");
        const QString elsewhere = QDir::homePath() + QStringLiteral("/elsewhere/");
        QDir().mkpath(logs);
        QDir().mkpath(elsewhere);
        ::chmod(QFile::encodeName(supportFolder()).constData(), 0700);
        QFile::remove(supportFolder() + QStringLiteral("/runtime.out"));
        for (const QString name : {QStringLiteral("gateway.stdout.log"), QStringLiteral("gateway.stderr.log")}) {
            QFile::remove(logs + name);
            QFile::remove(elsewhere + name);
            if (c.targetExists)
                writeFile(elsewhere + name, "kept\n", 0600);
            ASSERT_TRUE(QFile::link(elsewhere + name, logs + name));
        }

        const LaunchResult result = runLauncher(bundle.launcher(), {}, {}, {}, 10000);
        ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        EXPECT_TRUE(result.standardError.startsWith("Gateway log setup failed: " + QFile::encodeName(logs) + "gateway.stdout.log is not a regular file.\n"))
            << result.standardError.toStdString();
        for (const QString name : {QStringLiteral("gateway.stdout.log"), QStringLiteral("gateway.stderr.log")}) {
            EXPECT_EQ(QFile::exists(elsewhere + name), c.targetExists) << name.toStdString();
            if (c.targetExists)
                EXPECT_EQ(readFile(elsewhere + name), "kept\n") << name.toStdString();
            EXPECT_TRUE(QFileInfo(logs + name).isSymLink()) << name.toStdString();
        }
        // The Gateway started, as the launcher's process.
        EXPECT_EQ(processRecord().value(QStringLiteral("pid")).toInteger(), runtimeReport().value(QStringLiteral("pid")).toLongLong());
    }
}

TEST(GatewayLauncher, AcceptanceCodexFolderThatCannotBeMadeStopsTheLaunch)
{
    LauncherBundle bundle(QStringLiteral("works.vandrelle.pylora.macos.acceptance"));
    writeFile(supportFolder(QStringLiteral("Pylora Acceptance")) + QStringLiteral("/Codex"), "in the way");
    const LaunchResult result = runLauncher(bundle.launcher());
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_TRUE(result.standardError.startsWith("Acceptance Codex directory failed: ")) << result.standardError.toStdString();
    EXPECT_FALSE(QFile::exists(supportFolder(QStringLiteral("Pylora Acceptance")) + QStringLiteral("/gateway-process.json")));
}

TEST(GatewayLauncher, BuildIdentifierMustBe64HexDigits)
{
    const struct {
        QByteArray text;
        bool accepted;
    } cases[] = {
        {ValidBuildId.toUtf8() + "\n", true},
        {"  " + ValidBuildId.toUtf8() + " \r\n", true},
        {ValidBuildId.toUtf8().left(63), false},
        {ValidBuildId.toUtf8() + "a", false},
        {ValidBuildId.toUtf8().left(63) + "g", false},
        {"", false},
        {ValidBuildId.toUtf8() + QByteArray(5000, ' ') + "x", false},
    };
    for (const auto &c : cases) {
        LauncherBundle bundle;
        writeFile(bundle.gateway(QStringLiteral("build-id")), c.text);
        QFile::remove(supportFolder() + QStringLiteral("/gateway-process.json"));
        QFile::remove(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log"));
        const LaunchResult result = runLauncher(bundle.launcher());
        EXPECT_EQ(result.exitCode, c.accepted ? 0 : 127) << c.text.toStdString();
        // The record is written before the identifier is checked.
        EXPECT_FALSE(processRecord().isEmpty()) << c.text.toStdString();
        if (!c.accepted) {
            EXPECT_EQ(standardErrorLog(), "Gateway launch failed: build-id is missing or invalid.\n");
        }
    }
    LauncherBundle bundle;
    QFile::remove(bundle.gateway(QStringLiteral("build-id")));
    EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 127);
}

TEST(GatewayLauncher, RuntimeThatCannotBeExecuted)
{
    LauncherBundle bundle;
    ::chmod(QFile::encodeName(bundle.runtime()).constData(), 0644);
    EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 127);
    EXPECT_TRUE(standardErrorLog().contains("Gateway launch failed for " + bundle.runtime().toUtf8() + ": Permission denied\n"))
        << standardErrorLog().toStdString();
}

TEST(GatewayLauncher, IdleSleepArgumentWithOthersIsLaunchMode)
{
    LauncherBundle bundle;
    EXPECT_EQ(runLauncher(bundle.launcher(), {QStringLiteral("--prevent-idle-sleep"), QStringLiteral("extra")}).exitCode, 0);
    EXPECT_FALSE(runtimeReport().isEmpty());
}

// Every Gateway start pays for each library the dynamic linker loads before main. Qt, and
// libsystemd with the libraries it brings, would serve only the idle-sleep mode, which runs in a
// program of its own; no library named in the launcher can be loaded by it.
TEST(GatewayLauncher, NamesNeitherQtNorLibsystemd)
{
    const QByteArray launcher = readFile(QStringLiteral(PYLORA_LAUNCHER_PATH));
    ASSERT_FALSE(launcher.isEmpty());
    for (const char *library : {"libQt6", "libsystemd", "libicu"})
        EXPECT_FALSE(launcher.contains(library)) << library;
}

TEST(GatewayLauncher, LogsRotateAboveTwoMebibytesAtLaunch)
{
    LauncherBundle bundle;
    const QString logs = supportFolder() + QStringLiteral("/Logs/");
    const QByteArray large(3 * 1024 * 1024, 'x');
    const QByteArray exact(2 * 1024 * 1024, 'y');
    writeFile(logs + QStringLiteral("gateway.stderr.log"), large, 0600);
    writeFile(logs + QStringLiteral("gateway.stderr.log.1"), "older generation", 0600);
    writeFile(logs + QStringLiteral("gateway.stdout.log"), exact, 0600);
    ::chmod(QFile::encodeName(supportFolder()).constData(), 0700);

    ASSERT_EQ(runLauncher(bundle.launcher()).exitCode, 0);
    EXPECT_EQ(readFile(logs + QStringLiteral("gateway.stderr.log.1")), large);
    EXPECT_EQ(standardErrorLog(), "Gateway launcher starting build=" + ValidBuildId.toUtf8() + "\n");
    // Exactly 2 MiB stays and is appended to.
    EXPECT_FALSE(QFile::exists(logs + QStringLiteral("gateway.stdout.log.1")));
    EXPECT_EQ(readFile(logs + QStringLiteral("gateway.stdout.log")), exact + "gateway-says-hello\n");
}

TEST(GatewayLauncher, RefusesWhileTheRecordedGatewayLeadsItsGroup)
{
    LauncherBundle bundle;
    GroupLeader earlier;
    const UpdateProcess recorded = earlier.record();
    ASSERT_EQ(recorded.group, recorded.pid);
    const QByteArray bytes = QJsonDocument(recorded.toJson()).toJson(QJsonDocument::Compact);
    writeRecord(bytes);

    EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 127);
    EXPECT_TRUE(standardErrorLog().startsWith("Gateway process record failed: ")) << standardErrorLog().toStdString();
    EXPECT_EQ(readFile(supportFolder() + QStringLiteral("/gateway-process.json")), bytes);
    EXPECT_FALSE(QFile::exists(supportFolder() + QStringLiteral("/runtime.out")));
}

TEST(GatewayLauncher, RefusesWhileChildrenOfTheRecordedGatewayLiveOnInItsGroup)
{
    LauncherBundle bundle;
    const OrphanedChildGroup earlier(Mark);
    ASSERT_TRUE(earlier.recorded && earlier.recorded->group == earlier.group);
    ASSERT_TRUE(earlier.child && earlier.child->group == earlier.group);
    ASSERT_FALSE(UpdateProcess::inspect(earlier.group)) << "the leader is still there";
    writeRecord(compact(*earlier.recorded));

    EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 127);
    EXPECT_FALSE(QFile::exists(supportFolder() + QStringLiteral("/runtime.out")));
}

TEST(GatewayLauncher, StartsWhenTheRecordedGroupHoldsOnlyEndedMembers)
{
    LauncherBundle bundle;
    const ZombieGroup ended;
    ASSERT_GT(ended.group, 1);
    ASSERT_GT(ended.member, 1);
    // The group is still there for signal 0, held by a member that ended and is not reaped.
    ASSERT_EQ(::kill(-ended.group, 0), 0);
    const auto member = UpdateProcess::parseStat(readFile(QStringLiteral("/proc/%1/stat").arg(ended.member)));
    ASSERT_TRUE(member && member->group == ended.group && member->ended());
    writeRecord(QJsonDocument(UpdateProcess{ended.group, ended.keeper, ended.group, 1, 0, QStringLiteral("/bundle/node")}.toJson())
                    .toJson(QJsonDocument::Compact));

    ASSERT_EQ(runLauncher(bundle.launcher()).exitCode, 0) << standardErrorLog().toStdString();
    EXPECT_EQ(processRecord().value(QStringLiteral("pid")).toInteger(), runtimeReport().value(QStringLiteral("pid")).toLongLong());
}

TEST(GatewayLauncher, StartsWhenTheRecordedGroupNowBelongsToAnotherProcess)
{
    // After a reboot or pid reuse the recorded group number may be alive again, led by a
    // process with another start time: that is not the earlier Gateway.
    LauncherBundle bundle;
    GroupLeader stranger;
    UpdateProcess recorded = stranger.record();
    recorded.started += 1;
    writeRecord(QJsonDocument(recorded.toJson()).toJson(QJsonDocument::Compact));

    ASSERT_EQ(runLauncher(bundle.launcher()).exitCode, 0) << standardErrorLog().toStdString();
    EXPECT_NE(processRecord().value(QStringLiteral("pid")).toInteger(), recorded.pid);
}

// The launcher run as another user than the stranger's group: it may read the leader's stat
// line, but not its executable link.
TEST(GatewayLauncher, StartsWhenTheRecordedGroupNowBelongsToAnotherUsersProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the launcher as another user needs root";
    constexpr uid_t Nobody = 65534;
    LauncherBundle bundle;
    GroupLeader stranger;
    UpdateProcess recorded = stranger.record();
    recorded.started += 1; // an earlier boot's Gateway
    writeRecord(compact(recorded));
    // The home becomes the launching user's; the private folder above it only passable.
    const std::filesystem::path home = QFile::encodeName(QDir::homePath()).toStdString();
    ::chmod(home.parent_path().c_str(), 0711);
    ::lchown(home.c_str(), Nobody, Nobody);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home))
        ::lchown(entry.path().c_str(), Nobody, Nobody);

    const LaunchResult result = runLauncher(bundle.launcher(), {}, {}, [] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(126);
    });
    ASSERT_EQ(result.exitCode, 0) << standardErrorLog().toStdString();
    EXPECT_EQ(processRecord().value(QStringLiteral("pid")).toInteger(), runtimeReport().value(QStringLiteral("pid")).toLongLong());
}

// Without a leader's pid and start time, or a mark, a running group cannot be told from a
// stranger's: a record naming only a group holds nothing.
TEST(GatewayLauncher, ARecordNamingOnlyAGroupHoldsNothing)
{
    LauncherBundle bundle;
    GroupLeader running;
    UpdateProcess gone;
    {
        GroupLeader ended;
        gone = ended.record();
    }
    for (const qint32 group : {running.record().group, gone.group}) {
        const QByteArray record = "{\"group\":" + QByteArray::number(group) + "}";
        writeRecord(record);
        EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 0) << record.constData();
        EXPECT_NE(readFile(supportFolder() + QStringLiteral("/gateway-process.json")), record);
    }
}

// The launcher's refusal to start beside an earlier Gateway and the installer's proof that the
// Gateway stopped read the same process table the same way.
TEST(GatewayLauncher, AgreesWithTheInstallerWhetherTheRecordedGatewayEnded)
{
    const QString support = QDir::homePath() + QStringLiteral("/support");
    QDir().mkpath(support);
    ::chmod(QFile::encodeName(support).constData(), 0700);
    const auto launcherRefuses = [&](const UpdateProcess &recorded) {
        writeFile(support + QStringLiteral("/gateway-process.json"), compact(recorded), 0600);
        try {
            launcher::writeProcessRecord(QFile::encodeName(support).toStdString(), "/bundle/node");
        } catch (const pylora::system::Failure &failure) {
            EXPECT_EQ(failure.code(), EBUSY) << failure.what();
            return true;
        }
        return false;
    };
    const auto installerRefuses = [](const UpdateProcess &recorded) {
        installer::MacUpdateTransaction transaction;
        transaction.processes = {recorded};
        transaction.gatewayGroup = recorded.group;
        try {
            transaction.proveStopped();
        } catch (const installer::MacUpdateError &) {
            return true;
        }
        return false;
    };
    struct Case {
        const char *name;
        // Sets up the process table and gives the Gateway's record; the holder keeps the table.
        std::function<UpdateProcess(std::shared_ptr<void> &)> setUp;
        bool running;
    };
    const Case cases[] = {
        {"the Gateway runs",
         [](std::shared_ptr<void> &holder) {
             const auto leader = std::make_shared<GroupLeader>();
             holder = leader;
             return leader->record();
         },
         true},
        {"a child lives on after the Gateway ended",
         [](std::shared_ptr<void> &holder) {
             const auto group = std::make_shared<OrphanedChildGroup>(Mark);
             holder = group;
             return group->recorded.value_or(UpdateProcess{});
         },
         true},
        {"the Gateway ended and nobody reaped it",
         [](std::shared_ptr<void> &holder) {
             const auto leader = std::make_shared<UnreapedLeader>();
             holder = leader;
             const auto recorded = UpdateProcess::inspect(leader->pid);
             leader->end();
             return recorded.value_or(UpdateProcess{});
         },
         false},
        {"only an ended, unreaped child is left in the group",
         [](std::shared_ptr<void> &holder) {
             const auto group = std::make_shared<ZombieGroup>();
             holder = group;
             return UpdateProcess{group->group, group->keeper, group->group, 1, 0, QStringLiteral("/bundle/node")};
         },
         false},
        {"the group is gone",
         [](std::shared_ptr<void> &) {
             GroupLeader ended;
             return ended.record();
         },
         false},
    };
    for (const Case &c : cases) {
        std::shared_ptr<void> holder;
        const UpdateProcess recorded = c.setUp(holder);
        ASSERT_GT(recorded.group, 1) << c.name;
        EXPECT_EQ(launcherRefuses(recorded), c.running) << c.name;
        EXPECT_EQ(installerRefuses(recorded), c.running) << c.name;
    }
}

TEST(GatewayLauncher, ReplacesTheRecordOfAGroupThatIsGone)
{
    LauncherBundle bundle;
    UpdateProcess gone;
    {
        GroupLeader ended;
        gone = ended.record();
    }
    writeRecord(QJsonDocument(gone.toJson()).toJson(QJsonDocument::Compact));
    ASSERT_EQ(runLauncher(bundle.launcher()).exitCode, 0);
    EXPECT_EQ(processRecord().value(QStringLiteral("pid")).toInteger(), runtimeReport().value(QStringLiteral("pid")).toLongLong());
}

TEST(GatewayLauncher, InvalidRecordsBlockTheLaunch)
{
    const QByteArray records[] = {
        R"({"pid":5,"parent":1,"group":1,"started":1,"microseconds":0,"executable":"/x"})",
        R"({"pid":5,"parent":1,"group":0,"started":1,"microseconds":0,"executable":"/x"})",
        R"({"pid":5,"parent":1,"group":"5","started":1,"microseconds":0,"executable":"/x"})",
        R"({"pid":5,"parent":1,"group":5.5,"started":1,"microseconds":0,"executable":"/x"})",
        R"({"pid":5,"parent":1,"group":1e20,"started":1,"microseconds":0,"executable":"/x"})",
        R"({"pid":5,"parent":1,"group":4294967301,"started":1,"microseconds":0,"executable":"/x"})",
        R"({"pid":5,"parent":1,"started":1,"microseconds":0,"executable":"/x"})",
        R"([5])",
        "not json",
    };
    LauncherBundle bundle;
    for (const QByteArray &record : records) {
        writeRecord(record);
        QFile::remove(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log"));
        EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 127) << record.toStdString();
        EXPECT_TRUE(standardErrorLog().startsWith("Gateway process record failed: ")) << record.toStdString();
        EXPECT_EQ(readFile(supportFolder() + QStringLiteral("/gateway-process.json")), record);
    }
    // A record others may read is not trusted either.
    writeRecord(R"({"pid":5,"parent":1,"group":99999999,"started":1,"microseconds":0,"executable":"/x"})");
    ::chmod(QFile::encodeName(supportFolder() + QStringLiteral("/gateway-process.json")).constData(), 0644);
    EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, 127);
}

// The launcher speaks English, also where it refuses a record by the rule it shares with the app.
TEST(GatewayLauncher, ARefusedRecordIsReportedInEnglish)
{
    const QString record = supportFolder() + QStringLiteral("/gateway-process.json");
    const QByteArray valid = R"({"pid":5,"parent":1,"group":99999999,"started":1,"microseconds":0,"executable":"/x"})";
    const QByteArray invalidRecord = "Gateway process record failed: the record's permissions or size are invalid.\n";
    const struct {
        const char *name;
        std::function<void()> setUp;
        QByteArray message;
    } cases[] = {
        {"open to others", [&] { writeRecord(valid); ::chmod(QFile::encodeName(record).constData(), 0644); }, invalidRecord},
        {"larger than 1 MiB", [&] { writeRecord(valid + QByteArray(1024 * 1024, ' ')); }, invalidRecord},
        {"a FIFO",
         [&] {
             writeRecord(valid);
             QFile::remove(record);
             ::mkfifo(QFile::encodeName(record).constData(), 0600);
         },
         invalidRecord},
        {"in a folder open to others",
         [&] { ::chmod(QFile::encodeName(supportFolder()).constData(), 0755); },
         "Gateway process record failed: the record folder's permissions are unsafe.\n"},
    };
    LauncherBundle bundle;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(supportFolder()).removeRecursively();
        QDir().mkpath(supportFolder());
        ::chmod(QFile::encodeName(supportFolder()).constData(), 0700);
        c.setUp();
        const LaunchResult result = runLauncher(bundle.launcher(), {}, {}, {}, 10000);
        EXPECT_EQ(result.exitCode, 127);
        EXPECT_EQ(standardErrorLog().toStdString(), c.message.toStdString());
        EXPECT_FALSE(QFile::exists(supportFolder() + QStringLiteral("/runtime.out")));
    }
}

TEST(GatewayLauncher, RecordOfTheLaunchersOwnGroupIsOverwritten)
{
    const QString support = QDir::homePath() + QStringLiteral("/support");
    UpdateProcess self = *UpdateProcess::inspect(::getpid());
    self.started += 1; // even an earlier process of this very group does not block
    self.group = ::getpgrp();
    QDir().mkpath(support);
    ::chmod(QFile::encodeName(support).constData(), 0700);
    writeFile(support + QStringLiteral("/gateway-process.json"), QJsonDocument(self.toJson()).toJson(), 0600);

    launcher::writeProcessRecord(QFile::encodeName(support).toStdString(), "/bundle/node");
    const QJsonObject record = processRecord(support);
    EXPECT_EQ(record.value(QStringLiteral("pid")).toInteger(), ::getpid());
    EXPECT_EQ(record.value(QStringLiteral("group")).toInteger(), ::getpgrp());
    EXPECT_EQ(record.value(QStringLiteral("executable")).toString(), QStringLiteral("/bundle/node"));
    EXPECT_TRUE(UpdateProcess::decode(json::ObjectReader(record)).isAlive());
}

// A group whose recorded leader is gone is the record's only while a live member carries the
// record's mark, whatever the boot says; then the launcher and the update's proof wait for it.
// Anything else under that number (after our group ended wholly, the number may go to anyone; or
// another user's, whose environment cannot be read) holds nothing and is never signalled. A
// record of an earlier boot names no process at all. The group here is a job of this process's
// session, so the session back end, stopping from here, leaves it alone whatever it carries.
TEST(ProcessProofs, ALeaderlessGroupIsOursOnlyWhileAMemberCarriesTheRecordsMark)
{
    enum class Boot { Another, None, This };
    struct Case {
        const char *name;
        Boot boot;
        bool carriesMark; // the group's live child carries the record's mark
        bool held;        // the launcher refuses and the stop proof refuses
    };
    const Case cases[] = {
        {"our leftover child, this boot", Boot::This, true, true},
        {"our leftover child, no boot", Boot::None, true, true},
        {"our leftover child, another boot", Boot::Another, true, false},
        {"a stranger's group, this boot", Boot::This, false, false},
        {"a stranger's group, no boot", Boot::None, false, false},
    };
    const QString thisBoot = QString::fromLatin1(readFile(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed());
    ASSERT_FALSE(thisBoot.isEmpty());
    LauncherBundle bundle;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OrphanedChildGroup group(c.carriesMark ? Mark : QString());
        ASSERT_TRUE(group.recorded && group.child && group.child->group == group.group);
        ASSERT_FALSE(UpdateProcess::inspect(group.group)) << "the leader is still there";
        QJsonObject record = group.recorded->toJson();
        record.insert(QStringLiteral("executable"), bundle.runtime());
        record.insert(QStringLiteral("mark"), Mark);
        record.remove(QStringLiteral("boot"));
        if (c.boot != Boot::None)
            record.insert(QStringLiteral("boot"), c.boot == Boot::This ? thisBoot : QStringLiteral("00000000-0000-4000-8000-000000000000"));
        const UpdateProcess recorded = json::decodeRecord(QJsonDocument(record).toJson(), UpdateProcess::decode);
        const auto childRuns = [&] { return group.child->isAlive(); };

        // The launcher, beside the group.
        writeRecord(QJsonDocument(record).toJson(QJsonDocument::Compact));
        QFile::remove(supportFolder() + QStringLiteral("/runtime.out"));
        EXPECT_EQ(runLauncher(bundle.launcher()).exitCode, c.held ? 127 : 0) << standardErrorLog().toStdString();
        EXPECT_EQ(QFile::exists(supportFolder() + QStringLiteral("/runtime.out")), !c.held);

        // The update's proof that the old Gateway stopped.
        installer::MacUpdateTransaction transaction;
        transaction.processes = {recorded};
        transaction.gatewayGroup = recorded.group;
        bool proven = true;
        try {
            transaction.proveStopped();
        } catch (const installer::MacUpdateError &) {
            proven = false;
        }
        EXPECT_EQ(proven, !c.held);
        EXPECT_TRUE(childRuns());

        // The session back end unregistering a launcher recorded with that number: its leader is
        // gone and a member of the app's own session proves nothing, so the stop succeeds.
        lifecycle::SessionGatewayService service({bundle.bundle, QStringLiteral("works.vandrelle.pylora.gateway"), supportFolder(),
                                                  qEnvironmentVariable("XDG_DATA_HOME")});
        service.setTerminationGrace(std::chrono::milliseconds(200));
        QJsonObject registration{{QStringLiteral("label"), QStringLiteral("works.vandrelle.pylora.gateway")},
                                 {QStringLiteral("launcher"), bundle.launcher()},
                                 {QStringLiteral("pid"), recorded.pid},
                                 {QStringLiteral("started"), qint64(recorded.started)},
                                 {QStringLiteral("microseconds"), qint64(recorded.microseconds)},
                                 {QStringLiteral("mark"), Mark}};
        if (record.contains(QStringLiteral("boot")))
            registration.insert(QStringLiteral("boot"), record.value(QStringLiteral("boot")));
        writeFile(service.recordPath(), QJsonDocument(registration).toJson(QJsonDocument::Compact), 0600);
        EXPECT_NO_THROW(runTask(service.unregisterService()));
        EXPECT_FALSE(QFile::exists(service.recordPath()));
        EXPECT_TRUE(childRuns());
        QFile::remove(service.recordPath());
    }
}
