// Copies of the app on the session bus: launches and quits, the show-window notice, how a
// copy is described from its bundle, and a second start revealing the running copy. Runs under
// dbus-run-session.
#include "ShellFixture.h"

#include "app/HostAppDelegate.h"
#include "app/HostInstanceCoordinator.h"
#include "platform/RunningCopies.h"
#include "platform/WakeMonitor.h"

#include "CoroTest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace pylora;

namespace {

QString helperPath() { return QStringLiteral(PYLORA_BINARY_DIR "/tests/app/pylora-test-copy"); }

// The helper installed as the executable of a bundle, so that /proc/<pid>/exe lies inside it.
QString installBundle(const QString &root, const QByteArray &info)
{
    const QString bundle = root + QStringLiteral("/Pylora.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile::copy(helperPath(), bundle + QStringLiteral("/Contents/MacOS/Pylora"));
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Pylora"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(bundle + QStringLiteral("/Contents/Info.json"));
    file.open(QIODevice::WriteOnly);
    file.write(info);
    return bundle;
}

bool waitForLine(QProcess &process, const QByteArray &line)
{
    bool seen = false;
    test::spinUntil([&] {
        while (!seen && process.canReadLine())
            seen = process.readLine().trimmed() == line;
        return seen;
    }, std::chrono::seconds(30));
    return seen;
}

struct Helper {
    QProcess process;
    explicit Helper(const QString &program, const QString &bundleIdentifier, const QStringList &more = {})
    {
        process.setProgram(program);
        process.setArguments(QStringList{bundleIdentifier} + more);
        process.start();
    }
    ~Helper()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

TEST(RunningCopies, NamesAndPids)
{
    const QString id = QStringLiteral("works.vandrelle.pylora.macos");
    EXPECT_EQ(platform::RunningCopies::busName(id, 4211), QStringLiteral("works.vandrelle.pylora.macos.instance4211"));
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance4211")), 4211);
    // The other edition's copies are not this edition's.
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.acceptance.instance4211")), std::nullopt);
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance")), std::nullopt);
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance42x")), std::nullopt);
}

TEST(RunningCopies, SeesCopiesComeAndGoAndAsksThemToShowThemselves)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString id = QStringLiteral("test.pylora.t") + QUuid::createUuid().toString(QUuid::Id128);
    const QString bundle = installBundle(qEnvironmentVariable("HOME"),
                                         R"({"CFBundleShortVersionString":"1.4.2","CFBundleVersion":"318","PyloraSingleInstanceProtocol":1})");
    const QString executable = QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Pylora")).canonicalFilePath();

    // One copy already running when this one starts.
    Helper earlier(executable, id);
    ASSERT_TRUE(waitForLine(earlier.process, "ready"));

    platform::RunningCopies copies(id, QDBusConnection::sessionBus());
    test::runTask(copies.start());
    ASSERT_EQ(copies.copies().size(), 1);
    const auto first = copies.copies().first();
    EXPECT_EQ(first.processIdentifier, qint32(earlier.process.processId()));
    EXPECT_EQ(first.executablePath, executable);
    const auto described = app::HostRunningApplication::describe(first);
    EXPECT_EQ(described.bundleURL, QDir(bundle).canonicalPath());
    EXPECT_EQ(described.version, QStringLiteral("1.4.2（318）"));
    EXPECT_TRUE(described.supportsSingleInstance);

    // A launch, then the notice for one copy only.
    int changes = 0;
    QObject::connect(&copies, &platform::RunningCopies::copiesChanged, [&] { ++changes; });
    Helper later(helperPath(), id);
    ASSERT_TRUE(test::spinUntil([&] { return copies.copies().size() == 2; }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(app::HostRunningApplication::describe(copies.copies().at(1)).bundleURL, std::nullopt);
    ASSERT_TRUE(waitForLine(later.process, "ready"));

    copies.postShowMainWindow(first.processIdentifier);
    EXPECT_TRUE(waitForLine(earlier.process, "shown"));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(later.process.canReadLine());

    // A quit.
    earlier.process.kill();
    ASSERT_TRUE(test::spinUntil([&] { return copies.copies().size() == 1; }));
    EXPECT_EQ(copies.copies().first().processIdentifier, qint32(later.process.processId()));
}

TEST(RunningCopies, ASecondStartOfTheSameProgramRevealsTheCopyHoldingTheLock)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString id = QStringLiteral("test.pylora.t") + QUuid::createUuid().toString(QUuid::Id128);
    const QString bundle = installBundle(qEnvironmentVariable("HOME"),
                                         R"({"CFBundleShortVersionString":"1.4.2","CFBundleVersion":"318","PyloraSingleInstanceProtocol":1})");
    const QString executable = QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Pylora")).canonicalFilePath();
    test::ShellFixture f(false);

    // The managing copy: it holds host-instance.lock in the shared support folder.
    Helper running(executable, id, {f.folder});
    ASSERT_TRUE(waitForLine(running.process, "ready"));
    const qint32 runningPid = qint32(running.process.processId());

    platform::RunningCopies copies(id, QDBusConnection::sessionBus());
    test::runTask(copies.start());
    ASSERT_EQ(copies.copies().size(), 1);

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
    EXPECT_FALSE(start(QFileInfo(helperPath()).canonicalFilePath())->reopenRunningCopy());

    // The same program: the holder is asked to show its window.
    EXPECT_TRUE(start(executable)->reopenRunningCopy());
    EXPECT_TRUE(waitForLine(running.process, "shown"));
    EXPECT_EQ(quits, 0); // quitting is main's business

    // Notices reach the holder in order, so one from the other program would have shown by now.
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(running.process.canReadLine());
}

TEST(WakeMonitor, FiresOnTheEndOfSleepOnly)
{
    // logind lives on the system bus; the session bus stands in for it here.
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    platform::WakeMonitor monitor(bus);
    int wakes = 0;
    QObject::connect(&monitor, &platform::WakeMonitor::woke, [&] { ++wakes; });
    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        bus.send(signal);
    }
    EXPECT_TRUE(test::spinUntil([&] { return wakes > 0; }, std::chrono::seconds(5)));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(wakes, 1);
}
