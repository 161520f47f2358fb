// The idle-sleep mode against a fake logind on a private bus, handed to the launcher as its
// system bus.
#include "LauncherFixture.h"
#include "FakeLogind.h"

#include "CoroTest.h"
#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusUnixFileDescriptor>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace pylora::test;

namespace {

// With a zero timeout this never blocks, and poll reports POLLHUP and POLLERR even though only
// POLLIN is asked for. So a descriptor counts here both when it has data and when its other end
// has been closed.
bool readableOrClosed(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

} // namespace

class IdleSleepMode : public testing::Test {
protected:
    void SetUp() override
    {
        // Tests are skipped rather than failed on machines where the private bus could not be
        // started.
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        connection = bus.connect(QStringLiteral("fake-system-bus"));
    }

    void serveLogind()
    {
        // ExportAllSlots makes FakeLogind's slots callable as D-Bus methods. The object is
        // registered before the name is claimed, so a caller that finds the name also finds the
        // object.
        ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                                  QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    // By default the arguments select the idle-sleep mode. ReportsRefusalAndAbsence relies on this
    // default too.
    void start(QProcess &process, const QStringList &arguments = {QStringLiteral("--prevent-idle-sleep")})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Pointing DBUS_SYSTEM_BUS_ADDRESS at the private bus makes the launcher use it as its
        // system bus. The rest of the environment is inherited unchanged.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PYLORA_LAUNCHER_PATH), arguments);
    }

    QByteArray firstLine(QProcess &process)
    {
        // Waits for a whole line, or stops early if the process has ended. In that case readLine
        // returns whatever output is left, so the caller's comparison fails instead of waiting
        // further.
        spinUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
        return process.readLine();
    }

    pylora::test::PrivateBus bus;
    // A connection with an empty name is not connected; SetUp replaces it with the private bus
    // connection.
    QDBusConnection connection{QString()};
    FakeLogind logind;
};

TEST_F(IdleSleepMode, HoldsTheInhibitorUntilStandardInputCloses)
{
    serveLogind();
    QProcess process;
    start(process);
    ASSERT_EQ(firstLine(process), "ready\n");
    // These are the four arguments FakeLogind recorded from the inhibit call, in the order the
    // launcher sent them.
    EXPECT_EQ(logind.arguments, (QStringList{QStringLiteral("idle:sleep"), QStringLiteral("Pylora"),
                                             QStringLiteral("Pylora remote service"), QStringLiteral("block")}));
    // A negative heldEnd means no descriptor reached the fake.
    ASSERT_GE(logind.heldEnd, 0);
    // Gives the launcher 200 ms in which a premature release would become visible on heldEnd.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(readableOrClosed(logind.heldEnd)) << "the inhibitor was released early";

    process.closeWriteChannel();
    ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    char byte = 0;
    // A read that returns 0 is end-of-file, which means every copy of the other end, including the
    // launcher's, has been closed.
    EXPECT_EQ(::read(logind.heldEnd, &byte, 1), 0) << "the inhibitor is still held";
}

TEST_F(IdleSleepMode, AByteOnStandardInputEndsItToo)
{
    serveLogind();
    QProcess process;
    start(process);
    ASSERT_EQ(firstLine(process), "ready\n");
    // A single byte, with standard input still open, must also end the process with code 0.
    process.write("x");
    ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(IdleSleepMode, ReportsRefusalAndAbsence)
{
    {
        // This block runs before serveLogind, so nothing on the bus owns the logind name yet.
        QProcess process;
        start(process);
        process.closeWriteChannel();
        EXPECT_EQ(firstLine(process), "error:-3\n"); // nobody owns the logind name
        ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
        EXPECT_EQ(process.exitCode(), 1);
    }
    serveLogind();
    // With refuse set, FakeLogind declines the call, and the launcher must report -4 instead of
    // -3.
    logind.refuse = true;
    QProcess process;
    start(process);
    EXPECT_EQ(firstLine(process), "error:-4\n");
    ASSERT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(process.exitCode(), 1);
}

TEST(IdleSleepModeWithoutBus, ReportsAnUnreachableSystemBus)
{
    // The socket path does not exist, so connecting to the system bus fails and the launcher
    // reports -1.
    const LaunchResult result = runLauncher(QStringLiteral(PYLORA_LAUNCHER_PATH), {QStringLiteral("--prevent-idle-sleep")},
                                            [](QProcessEnvironment &environment) {
                                                environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                                                                   QStringLiteral("unix:path=/nonexistent/bus"));
                                            });
    EXPECT_EQ(result.standardOutput, "error:-1\n");
    EXPECT_EQ(result.exitCode, 1);
}

// The launcher becomes the idle-sleep program beside it; without it the mode fails as it does
// without a bus.
TEST(IdleSleepModeWithoutItsProgram, ReportsTheBusAsUnavailable)
{
    // LauncherBundle copies only the launcher into Library/LaunchServices, so no PyloraIdleSleep
    // program sits beside it.
    const LauncherBundle bundle;
    const LaunchResult result = runLauncher(bundle.launcher(), {QStringLiteral("--prevent-idle-sleep")});
    EXPECT_EQ(result.standardOutput, "error:-1\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.standardError.contains("PyloraIdleSleep")) << result.standardError.toStdString();
}

#include "IdleSleepModeTest.moc"
