// The single-instance lock and the coordinator built on it.
#include "app/HostInstanceCoordinator.h"
#include "app/HostInstanceLock.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pylora::app;
using pylora::PosixError;

namespace {

// The Pylora folder under XDG_DATA_HOME, read from the environment on each call, so a test's lock
// and the folders it makes share one base.
QString supportFolder()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora");
}

// A running copy with a fixed path and version text; only the pid and the protocol flag vary, so
// the issue comparisons below turn on those two.
HostRunningApplication copyOf(qint32 pid, bool supports)
{
    return {pid, QStringLiteral("/opt/Pylora.app"), QStringLiteral("1.0.0（1）"), supports};
}

int modeOf(const QString &path)
{
    struct stat info{};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Keeps the permission bits together with setuid, setgid and sticky, so a folder's 040700
    // compares as 0700.
    return int(info.st_mode & 07777);
}

} // namespace

TEST(HostInstanceLock, ReadsTheHoldersPidFromTheFirstBytes)
{
    // Leading spaces and a sign are accepted, and a negative pid comes back as is; trailing
    // letters, an inner space, an empty or bare "-" text, one past 2147483647 and bytes that are
    // not text all give no pid.
    const struct {
        const char *bytes;
        std::optional<qint32> pid;
    } cases[] = {
        {"4211\n", 4211},     {"  4211\n", 4211},  {"+4211", 4211},   {"-17", -17},
        {"4211a", {}},        {"-", {}},           {"", {}},          {"1234567890123456789012345678901234567890", {}},
        {"2147483647", 2147483647}, {"2147483648", {}}, {"12 34", {}}, {"\xff\xfe", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HostInstanceLock::parseHolder(QByteArray(c.bytes)), c.pid) << c.bytes;
}

TEST(HostInstanceLock, TakesTheLockAndNamesItsHolder)
{
    const QString folder = supportFolder();
    auto lock = HostInstanceLock::acquire(folder);
    QFile file(folder + QStringLiteral("/host-instance.lock"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The holder's pid in decimal with one newline, and nothing else.
    EXPECT_EQ(file.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file.fileName()), 0600);

    // flock belongs to the open file: a second opening, even in this process, is refused.
    try {
        // The handle this call would return is a temporary; the call must throw before one exists.
        HostInstanceLock::acquire(folder);
        FAIL() << "a second lock was granted";
    } catch (const HostInstanceAlreadyRunning &running) {
        // The refused attempt names the pid read from the lock file, here this very process.
        EXPECT_EQ(running.holder(), ::getpid());
    }
    // Releasing the first handle frees the lock, so the next acquire succeeds and its handle is
    // dropped at once.
    lock.reset();
    EXPECT_NO_THROW(HostInstanceLock::acquire(folder));
}

TEST(HostInstanceLock, RefusesLinksAndOddFiles)
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // The folder itself a link.
    QDir().mkpath(base + QStringLiteral("/real"));
    QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/linked"));
    EXPECT_THROW(HostInstanceLock::acquire(base + QStringLiteral("/linked")), PosixError);
    // The lock file a link.
    QDir().mkpath(base + QStringLiteral("/a"));
    // The link points at a path that does not exist; acquire must refuse it rather than follow it.
    QFile::link(base + QStringLiteral("/elsewhere"), base + QStringLiteral("/a/host-instance.lock"));
    EXPECT_THROW(HostInstanceLock::acquire(base + QStringLiteral("/a")), PosixError);
    // The lock file a folder.
    QDir().mkpath(base + QStringLiteral("/b/host-instance.lock"));
    EXPECT_THROW(HostInstanceLock::acquire(base + QStringLiteral("/b")), PosixError);
}

TEST(HostInstanceLock, AFailedPidWriteIsAnInputOutputError)
{
    // A file size limit of zero makes the write of the pid fail (EFBIG, with SIGXFSZ ignored).
    struct rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Ignoring SIGXFSZ keeps the process alive when the limit is hit, so the write returns EFBIG
    // instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = previous;
    // Only the soft limit drops to zero; the hard limit stays, so the previous value can be set
    // back.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    int code = 0;
    try {
        HostInstanceLock::acquire(supportFolder());
    } catch (const PosixError &error) {
        code = error.code();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler are restored before the check, so a failing expectation still leaves later
    // tests a normal process.
    std::signal(SIGXFSZ, previousHandler);
    // The EFBIG from the write reaches the caller as EIO.
    EXPECT_EQ(code, EIO);
}

TEST(HostRunningApplication, ReadsTheProtocolKeyByItsType)
{
    const struct {
        QJsonValue value;
        bool supports;
    } cases[] = {
        {1, true}, {2, true}, {0, false}, {-1, false}, {1.5, false}, {QStringLiteral("1"), false}, {true, false}, {QJsonValue(), false},
    };
    for (const auto &c : cases) {
        QJsonObject info;
        // A null case value stands for a missing key, so that row checks the absent case.
        if (!c.value.isNull())
            info.insert(QStringLiteral("PyloraSingleInstanceProtocol"), c.value);
        // Only positive whole numbers count as support: 0, -1, 1.5, the text "1" and true do not.
        EXPECT_EQ(HostRunningApplication::supportsSingleInstanceProtocol(info), c.supports) << c.value.toVariant().toString().toStdString();
    }
}

TEST(HostRunningApplication, BuildsItsVersionText)
{
    QJsonObject info{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}, {QStringLiteral("CFBundleVersion"), QStringLiteral("318")}};
    // Version and build are joined with full-width parentheses; a missing key becomes its unknown
    // text, and a build stored as a number counts as missing.
    EXPECT_EQ(HostRunningApplication::describe(7, std::nullopt, info).version, QStringLiteral("1.4.2（318）"));
    EXPECT_EQ(HostRunningApplication::describe(7, std::nullopt, {}).version, QStringLiteral("未知版本（未知构建）"));
    info.insert(QStringLiteral("CFBundleVersion"), 318);
    EXPECT_EQ(HostRunningApplication::describe(7, std::nullopt, info).version, QStringLiteral("1.4.2（未知构建）"));
}

TEST(HostInstanceCoordinator, FirstCopyManagesAndASecondSeesItsHolder)
{
    const QString folder = supportFolder();
    HostInstanceCoordinator first(folder, [] { return QList<HostRunningApplication>(); });
    EXPECT_TRUE(first.isActiveInstance());
    EXPECT_EQ(first.revision(), 0);

    const auto holder = copyOf(::getpid(), true);
    // The lister offers pid 99999 before this process; the issue names the copy whose pid holds
    // the lock, not the first one listed.
    HostInstanceCoordinator second(folder, [&] { return QList<HostRunningApplication>{copyOf(99999, true), holder}; });
    EXPECT_FALSE(second.holdsLock());
    EXPECT_EQ(second.issue(), HostInstanceIssue::duplicate(holder));
    // Final for this process: it never retries the lock.
    EXPECT_FALSE(second.refresh());
    EXPECT_FALSE(second.detectIncompatibleCopy());

    // No listed copy matches the lock holder's pid, so the duplicate names nobody.
    HostInstanceCoordinator third(folder, [] { return QList<HostRunningApplication>{copyOf(99999, true)}; });
    EXPECT_EQ(third.issue(), HostInstanceIssue::duplicate(std::nullopt));
}

TEST(HostInstanceCoordinator, AnOlderCopyAtStartMakesThisCopyYield)
{
    const QString folder = supportFolder();
    bool olderRunning = true;
    // An older copy without protocol support, running when the coordinator is built, leaves it
    // without the lock and with a duplicate issue naming that copy, at revision 1.
    HostInstanceCoordinator coordinator(folder, [&] {
        return olderRunning ? QList<HostRunningApplication>{copyOf(50, false)} : QList<HostRunningApplication>();
    });
    EXPECT_FALSE(coordinator.holdsLock());
    EXPECT_EQ(coordinator.issue(), HostInstanceIssue::duplicate(copyOf(50, false)));
    EXPECT_EQ(coordinator.revision(), 1);
    olderRunning = false;
    // Once it has yielded at start, the copy stays yielded even after the older one exits.
    EXPECT_FALSE(coordinator.refresh());
    // The lock was let go at once.
    EXPECT_NO_THROW(HostInstanceLock::acquire(folder));
}

TEST(HostInstanceCoordinator, PausesWhileOlderCopiesRunAndResumesWithANewRevision)
{
    QList<HostRunningApplication> others;
    HostInstanceCoordinator coordinator(supportFolder(), [&] { return others; });
    ASSERT_TRUE(coordinator.isActiveInstance());

    // Of the three, copy 11 is the first lacking protocol support, so it is the one named; copy 10
    // supports it and is passed over.
    others = {copyOf(10, true), copyOf(11, false), copyOf(12, false)};
    EXPECT_TRUE(coordinator.detectIncompatibleCopy());
    EXPECT_EQ(coordinator.issue(), HostInstanceIssue::duplicate(copyOf(11, false)));
    EXPECT_EQ(coordinator.revision(), 1);
    EXPECT_FALSE(coordinator.isActiveInstance());

    others = {copyOf(12, false)};
    EXPECT_TRUE(coordinator.detectIncompatibleCopy());
    EXPECT_EQ(coordinator.issue(), HostInstanceIssue::duplicate(copyOf(12, false)));
    // Naming another blocking copy does not raise the revision; it rose once, when the pause
    // began.
    EXPECT_EQ(coordinator.revision(), 1);
    EXPECT_FALSE(coordinator.refresh());

    others.clear();
    // With no older copy left the coordinator resumes and the revision rises to 2; a second
    // refresh with nothing changed leaves it at 2.
    EXPECT_TRUE(coordinator.refresh());
    EXPECT_EQ(coordinator.revision(), 2);
    EXPECT_TRUE(coordinator.isActiveInstance());
    EXPECT_TRUE(coordinator.refresh());
    EXPECT_EQ(coordinator.revision(), 2);
}

TEST(HostInstanceCoordinator, ALockProblemBecomesAFailure)
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A folder sitting where the lock file goes makes acquiring fail, which the coordinator
    // reports as a failure issue carrying a message and the lock file's path.
    QDir().mkpath(base + QStringLiteral("/x/host-instance.lock"));
    HostInstanceCoordinator coordinator(base + QStringLiteral("/x"), [] { return QList<HostRunningApplication>(); });
    ASSERT_TRUE(coordinator.issue().has_value());
    ASSERT_NE(coordinator.issue()->asFailure(), nullptr);
    EXPECT_FALSE(coordinator.issue()->asFailure()->message.isEmpty());
    EXPECT_EQ(coordinator.issue()->asFailure()->path, base + QStringLiteral("/x/host-instance.lock"));
    EXPECT_FALSE(coordinator.holdsLock());
}
