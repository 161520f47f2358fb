// The app's side of the installer: the replacement beside the app and the hand-over with a
// stand-in installer script.
#include "update/UpdateInstallation.h"

#include "common/PosixError.h"
#include "installer/MacUpdateError.h"

#include "CoroTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::update;
using installer::MacUpdateError;

// Tests the app's installer steps against shell scripts: reading one status line from a child's
// pipe, launching an installer script and trading ready, INSTALL and committed lines with it, and
// copying the replacement app beside its destination. Writer spawns a shell whose stdout is a
// pipe, so readInstallerLine gets exact bytes, timing and exit from a script. The hand-over tests
// have each script leave a marker or pid file, which the test reads after launchUpdateInstaller
// returns or throws. The replacement test swaps verification and free-space checks for lambdas.
// environ is declared so posix_spawn can pass the test's environment to the child.
extern char **environ;

namespace {

// Adds a sh shebang and makes the file owner-executable so it can be run by path. A later call
// with the same name truncates and reuses the file, as each row of the failure test does.
QString writeScript(const QString &name, const QByteArray &body)
{
    const QString path = QDir::homePath() + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A shell child writing `output` to a pipe; the reader gets the pipe's reading end.
struct Writer {
    pid_t pid = -1;
    int fd = -1;
    explicit Writer(const QByteArray &script)
    {
        // O_CLOEXEC keeps both ends out of the child except through the dup2 action, which puts
        // the write end on stdout without the flag.
        int pipeFds[2];
        ::pipe2(pipeFds, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        const char *argv[] = {"/bin/sh", "-c", script.constData(), nullptr};
        ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // The parent's copy of the write end is closed first, so once the shell exits the reader
        // sees end of file instead of waiting. The end-of-file row depends on this.
        fd = pipeFds[0];
    }
    // SIGKILL ends the sleep 30 left by rows that do not exit, and waitpid reaps the child so no
    // zombie outlasts the row.
    ~Writer()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fd);
    }
};

} // namespace

TEST(InstallerLineReader, ReadsOneShortLineWithinItsTime)
{
    // 127 bytes is the longest line accepted. The 128-byte row adds one more 'a' before the
    // newline and must be refused.
    const QByteArray longest(127, 'a');
    const struct {
        const char *name;
        QByteArray script;
        std::optional<QString> line; // none: "安装助手没有确认状态。"
        std::chrono::milliseconds timeout;
    } cases[] = {
        {"ready", "printf 'ready\\nrest'; sleep 30", QStringLiteral("ready"), std::chrono::seconds(30)},
        {"127 bytes", "printf '" + longest + "\\n'; sleep 30", QString::fromLatin1(longest), std::chrono::seconds(30)},
        {"128 bytes", "printf '" + longest + "a\\n'; sleep 30", std::nullopt, std::chrono::seconds(30)},
        // Seen at once, not when the time is up.
        {"end of file", "printf 'rea'; exit 0", std::nullopt, std::chrono::seconds(30)},
        {"silence", "sleep 30", std::nullopt, std::chrono::milliseconds(300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Writer writer(c.script);
        QElapsedTimer timer;
        timer.start();
        try {
            // A 2 ms poll interval keeps the silence row close to its 300 ms timeout. The reader
            // gets the child's pid along with the descriptor.
            const QString line = pylora::test::runTask(readInstallerLine(writer.fd, writer.pid, c.timeout, std::chrono::milliseconds(2), {}));
            ASSERT_TRUE(c.line.has_value());
            EXPECT_EQ(line, *c.line);
        } catch (const MacUpdateError &error) {
            EXPECT_FALSE(c.line.has_value()) << error.message().toStdString();
            EXPECT_EQ(error.message(), QStringLiteral("安装助手没有确认状态。"));
        }
        // Every script but one sleeps 30 s, so finishing within 15 s shows the reader returns on
        // its line, end of file or timeout without waiting for the child to exit.
        EXPECT_LT(timer.elapsed(), 15'000);
    }
}

TEST(InstallerHandOver, SpeaksTheProtocolInItsOwnSessionWithOnlyItsPipes)
{
    // An inheritable descriptor of the app, standing for its instance lock.
    const int lock = ::open("/dev/null", O_RDONLY);
    // Descriptors 0 to 2 are the standard streams, so a lock numbered 3 or more can be told apart
    // in the installer's descriptor list.
    ASSERT_GE(lock, 3);
    const QString marker = QDir::homePath() + QStringLiteral("/installer-saw");
    // The script records its first argument, its session id (field 6 of /proc/$$/stat), its own
    // pid and its open descriptors. It then answers ready, and prints committed only if the app
    // sends INSTALL.
    const QString script = writeScript(QStringLiteral("installer"), QStringLiteral(
        "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
        "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
        "echo \"$1|$session|$$|$fds\" > %1\n"
        "echo ready\n"
        "read line\n"
        "[ \"$line\" = INSTALL ] && echo committed\n").arg(marker).toUtf8());
    bool terminated = false;
    InstallerLaunch launch;
    launch.pollInterval = std::chrono::milliseconds(2);
    // Here terminate only sets a flag. The failure test shows it stays uncalled when the hand-over
    // fails.
    launch.terminate = [&terminated] { terminated = true; };
    pylora::test::runTask(launchUpdateInstaller(script, QStringLiteral("/state"), launch, {}));
    ::close(lock);
    EXPECT_TRUE(terminated);
    QFile saw(marker);
    ASSERT_TRUE(saw.open(QIODevice::ReadOnly));
    const QStringList fields = QString::fromUtf8(saw.readAll()).trimmed().split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], QStringLiteral("/state"));
    // A session id equal to the pid means the installer leads a session of its own.
    EXPECT_EQ(fields[1], fields[2]) << "not the leader of its own session";
    // 0, 1, 2 and the one ls opens to list the folder: never the app's descriptor.
    EXPECT_FALSE(fields[3].split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QString::number(lock))) << fields[3].toStdString();
}

TEST(InstallerHandOver, AFailedHandOverEndsTheInstaller)
{
    const QString pidFile = QDir::homePath() + QStringLiteral("/installer-pid");
    // Each body breaks one step of the exchange: a ready line with a trailing space, a committed
    // line with a capital letter, or no answer at all with SIGTERM ignored.
    const struct {
        const char *name;
        QByteArray body;
        QString error;
    } cases[] = {
        {"not ready", "echo 'ready '\nsleep 30\n", QStringLiteral("安装助手未就绪。")},
        {"not committed", "echo ready\nread line\necho Committed\nsleep 30\n", QStringLiteral("安装提交未确认。")},
        {"silent, ignoring SIGTERM", "trap '' TERM\necho ready\nread line\nsleep 30\n", QStringLiteral("安装助手没有确认状态。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script first writes its own pid to pidFile, so the test can check afterwards that
        // the process is gone.
        const QString script = writeScript(QStringLiteral("installer"), "echo $$ > " + QFile::encodeName(pidFile) + "\n" + c.body);
        InstallerLaunch launch;
        launch.pollInterval = std::chrono::milliseconds(2);
        // These short waits keep even the silent row, which never confirms, well under the 5 s
        // limit below.
        launch.lineTimeout = std::chrono::milliseconds(500);
        launch.terminateGrace = std::chrono::milliseconds(300);
        bool terminated = false;
        launch.terminate = [&terminated] { terminated = true; };
        QElapsedTimer timer;
        timer.start();
        try {
            pylora::test::runTask(launchUpdateInstaller(script, QStringLiteral("/state"), launch, {}));
            ADD_FAILURE() << "hand-over accepted";
        } catch (const MacUpdateError &error) {
            EXPECT_EQ(error.message(), c.error);
        }
        EXPECT_FALSE(terminated);
        EXPECT_LT(timer.elapsed(), 5'000);
        QFile file(pidFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        // Signal 0 only probes. A nonzero result means no such process, and this holds even for
        // the row whose script ignores SIGTERM.
        EXPECT_NE(::kill(pid, 0), 0) << "installer still there";
    }
}

TEST(InstallerReplacement, AHalfCopiedReplacementIsCopiedAgain)
{
    const QString home = QDir::homePath();
    installer::MacUpdateTransaction t;
    t.id = QStringLiteral("6C1C5B0E-6D0B-4B8E-9F5E-0F8A0C1D2E3F");
    t.destination = installer::MacUpdateTransaction::destinationURL(home + QStringLiteral("/Applications/Pylora.app"));
    t.release.build = QStringLiteral("150");
    t.release.size = 1000;
    t.sha256 = QStringLiteral("sha");
    t.gatewayBuild = QStringLiteral("build");
    const QString state = home + QStringLiteral("/state");
    // The candidate under state is a whole app, marked by Contents/complete, which verifyApp
    // requires.
    QDir().mkpath(t.candidate(state) + QStringLiteral("/Contents"));
    QFile complete(t.candidate(state) + QStringLiteral("/Contents/complete"));
    complete.open(QIODevice::WriteOnly);
    complete.close();
    // What a killed copy left: a replacement without its last file.
    QDir().mkpath(t.replacement() + QStringLiteral("/Contents"));

    // verifyPackage returns t.sha256 and verifyApp returns t.gatewayBuild. That leaves only a
    // missing complete file and the space check as ways for preparation to fail.
    ReplacementOperations operations;
    operations.verifyPackage = [](const QString &, const installer::MacUpdateRelease &) { return QStringLiteral("sha"); };
    operations.verifyApp = [](const QString &app, const QString &, const QString &) -> QString {
        if (!QFileInfo::exists(app + QStringLiteral("/Contents/complete")))
            throw MacUpdateError(QStringLiteral("Developer ID 或 App 内容校验失败。"));
        return QStringLiteral("build");
    };
    qint64 space = 0;
    operations.availableSpace = [&space](const QString &) { return space; };

    // One byte short of 4 × the 1000-byte release plus 100,000,000. So 100,003,999 is refused, and
    // 100,004,000 after the increment is enough.
    space = 4 * 1000 + 100'000'000 - 1;
    try {
        prepareUpdateReplacement(t, state, operations);
        ADD_FAILURE() << "too little space accepted";
    } catch (const MacUpdateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("安装磁盘空间不足，服务保持运行。"));
    }
    space += 1;
    prepareUpdateReplacement(t, state, operations);
    // The half-copied replacement was copied again from the candidate, and no .partial sibling is
    // left behind.
    EXPECT_TRUE(QFileInfo::exists(t.replacement() + QStringLiteral("/Contents/complete")));
    EXPECT_FALSE(QFileInfo::exists(t.replacement() + QStringLiteral(".partial")));

    // A whole replacement is used as it is, without asking for space.
    space = 0;
    EXPECT_NO_THROW(prepareUpdateReplacement(t, state, operations));
}
