// Copies of the app on the session bus: launches and quits and the show-window notice. Runs
// under dbus-run-session.
#include "platform/RunningCopies.h"

#include "CoroTest.h"
#include "TestCopies.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUuid>


#include <gtest/gtest.h>

using namespace pylora;

// busName appends .instance and the pid to the id. Parsing accepts only that exact prefix followed
// by a run of digits, so a longer id with an extra segment is rejected.
TEST(RunningCopies, BusNamesCarryThePidAndOnlyThisEditionsNamesGiveOneBack)
{
    const QString id = QStringLiteral("works.vandrelle.pylora.macos");
    EXPECT_EQ(platform::RunningCopies::busName(id, 4211), QStringLiteral("works.vandrelle.pylora.macos.instance4211"));
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance4211")), 4211);
    // The other edition's copies are not this edition's.
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.acceptance.instance4211")), std::nullopt);
    // An empty digit run, or characters after the digits, give no pid.
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance")), std::nullopt);
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance42x")), std::nullopt);
}

TEST(RunningCopies, SeesCopiesComeAndGoAndAsksThemToShowThemselves)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // A random id keeps copies from other runs off this test's bus names.
    const QString id = QStringLiteral("test.pylora.t") + QUuid::createUuid().toString(QUuid::Id128);
    const QString bundle = test::installTestCopyBundle(qEnvironmentVariable("HOME"),
                                         R"({"CFBundleShortVersionString":"1.4.2","CFBundleVersion":"318","PyloraSingleInstanceProtocol":1})");
    // The canonical path is what RunningCopies must report for the earlier copy, which runs from
    // inside the installed bundle.
    const QString executable = QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Pylora")).canonicalFilePath();

    // One copy already running when this one starts.
    test::ChildProcess earlier(executable, {id});
    // Waiting for ready means the earlier copy is already on the bus when start() scans, so the
    // scan finds it rather than a later arrival.
    ASSERT_TRUE(test::waitForLine(earlier.process, "ready"));

    platform::RunningCopies copies(id, QDBusConnection::sessionBus());
    // runTask drives start() to completion, so the initial list is filled by the next line.
    test::runTask(copies.start());
    ASSERT_EQ(copies.copies().size(), 1);
    const auto first = copies.copies().first();
    EXPECT_EQ(first.processIdentifier, qint32(earlier.process.processId()));
    EXPECT_EQ(first.executablePath, executable);

    // A launch, then the notice for one copy only.
    int changes = 0;
    QObject::connect(&copies, &platform::RunningCopies::copiesChanged, [&] { ++changes; });
    test::ChildProcess later(test::testCopyPath(), {id});
    // The new copy is appended after the earlier one and raises copiesChanged exactly once.
    ASSERT_TRUE(test::spinUntil([&] { return copies.copies().size() == 2; }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(copies.copies().at(1).executablePath, QFileInfo(test::testCopyPath()).canonicalFilePath());
    // Once ready, the later copy could react to a notice, so its silence below shows none reached
    // it.
    ASSERT_TRUE(test::waitForLine(later.process, "ready"));

    // The notice targets one pid, so only the earlier copy may print shown.
    copies.postShowMainWindow(first.processIdentifier);
    EXPECT_TRUE(test::waitForLine(earlier.process, "shown"));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(later.process.canReadLine());

    // A quit.
    earlier.process.kill();
    // Killing the earlier copy removes its bus name; the list must shrink to the later copy alone.
    ASSERT_TRUE(test::spinUntil([&] { return copies.copies().size() == 1; }));
    EXPECT_EQ(copies.copies().first().processIdentifier, qint32(later.process.processId()));
}
