// Copies found on the session bus as the shell sees them: described from their bundles, and a
// second start revealing the copy holding the instance lock. Runs under dbus-run-session.
#include "ShellFixture.h"

#include "app/HostAppDelegate.h"
#include "app/HostInstanceCoordinator.h"
#include "platform/RunningCopies.h"

#include "CoroTest.h"
#include "TestCopies.h"

#include <QDBusConnection>
#include <QUuid>


#include <gtest/gtest.h>

using namespace pylora;

namespace {

QString lockHolderPath() { return QStringLiteral(PYLORA_BINARY_DIR "/tests/app/pylora-test-lock-holder"); }

} // namespace

TEST(HostRunningCopies, ASecondStartOfTheSameProgramRevealsTheCopyHoldingTheLock)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString id = QStringLiteral("test.pylora.t") + QUuid::createUuid().toString(QUuid::Id128);
    const QString bundle = test::installTestCopyBundle(qEnvironmentVariable("HOME"),
                                         R"({"CFBundleShortVersionString":"1.4.2","CFBundleVersion":"318","PyloraSingleInstanceProtocol":1})");
    const QString executable = QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Pylora")).canonicalFilePath();
    test::ShellFixture f(false);

    // The managing copy: it holds host-instance.lock in the shared support folder.
    test::ChildProcess running(lockHolderPath(), {f.folder, executable, id});
    ASSERT_TRUE(test::waitForLine(running.process, "ready"));
    const qint32 runningPid = qint32(running.process.processId());

    platform::RunningCopies copies(id, QDBusConnection::sessionBus());
    test::runTask(copies.start());
    ASSERT_EQ(copies.copies().size(), 1);
    const auto described = app::HostRunningApplication::describe(copies.copies().first());
    EXPECT_EQ(described.bundleURL, QDir(bundle).canonicalPath());
    EXPECT_EQ(described.version, QStringLiteral("1.4.2（318）"));
    EXPECT_TRUE(described.supportsSingleInstance);
    // A copy whose executable lies in no bundle has none.
    EXPECT_EQ(app::HostRunningApplication::describe(platform::RunningCopy{runningPid, QFileInfo(test::testCopyPath()).canonicalFilePath()}).bundleURL,
              std::nullopt);

    int quits = 0;
    auto start = [&](const QString &ownExecutable) {
        app::HostAppDelegate::Setup setup;
        setup.environment = f.environment();
        setup.copies = &copies;
        setup.executablePath = ownExecutable;
        setup.quit = [&] { ++quits; };
        auto delegate = std::make_unique<app::HostAppDelegate>(setup);
        EXPECT_EQ(delegate->models(), nullptr);
        const auto *duplicate = delegate->issue() ? delegate->issue()->asDuplicate() : nullptr;
        EXPECT_TRUE(duplicate && duplicate->application && duplicate->application->processIdentifier == runningPid);
        return delegate;
    };

    // Another program finds the same holder, but its start is no reopen: nothing is posted.
    EXPECT_FALSE(start(QFileInfo(test::testCopyPath()).canonicalFilePath())->reopenRunningCopy());

    // The same program: the holder is asked to show its window.
    EXPECT_TRUE(start(executable)->reopenRunningCopy());
    EXPECT_TRUE(test::waitForLine(running.process, "shown"));
    EXPECT_EQ(quits, 0); // quitting is main's business

    // Notices reach the holder in order, so one from the other program would have shown by now.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(running.process.canReadLine());
}
