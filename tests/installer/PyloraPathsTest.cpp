/*
 * Checks the edition names, agent labels and state folder paths, and the install lock. The state
 * folder follows XDG_DATA_HOME with links resolved, and falls back below the home folder when that
 * value is unset or relative. The lock creates its folder with mode 0700 and excludes a second
 * holder until released. It refuses a link placed where its lock file goes.
 */
#include "installer/MacUpdateError.h"
#include "installer/PyloraPaths.h"
#include "installer/UpdateInstallLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::installer;

TEST(PyloraPathsTest, WithoutABundleTheProgramIsTheReleaseEdition)
{
    EXPECT_FALSE(PyloraPaths::isAcceptance());
    EXPECT_EQ(PyloraPaths::name(), QStringLiteral("Pylora"));
    EXPECT_EQ(PyloraPaths::agent(), QStringLiteral("works.vandrelle.pylora.gateway"));
    EXPECT_EQ(PyloraPaths::name(true), QStringLiteral("Pylora Acceptance"));
    EXPECT_EQ(PyloraPaths::agent(true), QStringLiteral("works.vandrelle.pylora.gateway.acceptance"));
}

// A linked XDG_DATA_HOME is reported by its resolved path, not the link's.
TEST(PyloraPathsTest, StateFolderFollowsXdgDataHomeWithLinksResolved)
{
    const QString home = qEnvironmentVariable("HOME");
    const QString real = home + QStringLiteral("/real-data");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString link = home + QStringLiteral("/linked-data");
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);

    qputenv("XDG_DATA_HOME", link.toUtf8());
    EXPECT_EQ(PyloraPaths::state(), real + QStringLiteral("/Pylora"));
    EXPECT_EQ(PyloraPaths::state(true), real + QStringLiteral("/Pylora Acceptance"));

    // Unset or relative: the default below the home folder, even before it exists.
    for (const char *value : {"", "relative/data"}) {
        qputenv("XDG_DATA_HOME", value);
        EXPECT_EQ(PyloraPaths::state(), home + QStringLiteral("/.local/share/Pylora"));
    }
    QDir(home + QStringLiteral("/.local")).removeRecursively();
    // Fully unset, not just empty, still gives the default for the acceptance edition.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(PyloraPaths::state(true), home + QStringLiteral("/.local/share/Pylora Acceptance"));
}

// A second holder is refused even within this same process, and releasing the first lets the lock
// be taken again.
TEST(UpdateInstallLockTest, ExcludesEveryOtherHolderUntilReleased)
{
    QTemporaryDir dir;
    const QString state = dir.path() + QStringLiteral("/new/state");
    std::optional<UpdateInstallLock> first;
    // The missing "new/state" folders are created by the lock itself.
    first.emplace(state);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(state).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    try {
        UpdateInstallLock second(state);
        ADD_FAILURE() << "a second holder got the lock";
    } catch (const MacUpdateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("安装助手仍在运行，请等待安装结束。"));
    }
    const int descriptor = first->descriptor();
    first.reset();
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1); // closed with the instance
    UpdateInstallLock again(state);
}

TEST(UpdateInstallLockTest, RefusesALinkInPlaceOfTheLockFile)
{
    QTemporaryDir dir;
    const QString state = dir.path() + QStringLiteral("/state");
    ASSERT_TRUE(QDir().mkpath(state));
    ::chmod(QFile::encodeName(state).constData(), 0700);
    const QString target = dir.path() + QStringLiteral("/elsewhere");
    ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(state + QStringLiteral("/update-installer.lock")).constData());
    try {
        UpdateInstallLock lock(state);
        ADD_FAILURE() << "the lock followed a link";
    } catch (const PosixError &error) {
        // Opening fails with EACCES, and the target check below shows no file was created through
        // the link.
        EXPECT_EQ(error.code(), EACCES);
    }
    EXPECT_FALSE(QFileInfo::exists(target));
}
