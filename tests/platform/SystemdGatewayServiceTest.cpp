/*
 * Runs SystemdGatewayService against FakeSystemd, a virtual object serving the systemd Manager
 * name and path on a private D-Bus bus, while the service talks through a separate client
 * connection. The fixture builds an app bundle in a temporary directory, holding a JSON
 * launch-agent definition and an owner-executable launcher, and gives the service a units folder
 * there. Tests compare the exact order of Manager calls and the unit text written. They check the
 * status reported when the launcher moves or the unit is a FIFO or a link, and how unregistering
 * waits for the stop job's JobRemoved signal.
 */
#include "CoroTest.h"
#include "FifoWatchdog.h"
#include "PrivateBus.h"
#include "platform/SystemdGatewayService.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace pylora;
using namespace pylora::platform;
using namespace std::chrono_literals;

namespace {

// The label names the definition file. Unit adds the .service suffix; the fake keys its states by
// that name, and it must be the only entry left in the units folder.
const QString Label = QStringLiteral("works.vandrelle.pylora.gateway");
const QString Unit = Label + QStringLiteral(".service");

// A stand-in for the systemd user manager on the test's private session bus: it answers the
// Manager calls the back end makes, keeps unit-file states, finishes jobs with JobRemoved a
// moment after answering, and records every call.
class FakeSystemd : public QDBusVirtualObject {
public:
    // Keeps the owning connection so jobRemoved can send signals outside handleMessage, for
    // example from the 20 ms timer, where the connection that carried the call is no longer at
    // hand.
    explicit FakeSystemd(QDBusConnection connection) : m_connection(std::move(connection)) {}

    // Every member received, in arrival order, including calls answered by the catch-all branch;
    // the tests compare it against exact sequences.
    QStringList calls;
    // Unit name to unit-file state. A name that is absent makes GetUnitFileState answer with a
    // FileNotFound error instead of a state.
    QMap<QString, QString> unitFileStates;
    // Units started and not yet stopped. StopUnit on a unit found neither here nor in
    // unitFileStates is refused with NoSuchUnit, which the last unregister in the first test must
    // get through.
    QSet<QString> active;
    // When false, StartUnit and StopUnit still answer with a job path, but no JobRemoved ever
    // follows, so a client waiting for the job's end runs into its stop wait.
    bool finishJobs = true;
    bool finishBeforeAnswering = false; // the job's end reaches the client before the call's answer

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        calls.append(member);
        // Both helpers answer on the connection the message arrived on and capture the message by
        // reference, so they only work within this call.
        auto reply = [&](const QList<QVariant> &values = {}) { connection.send(message.createReply(values)); };
        auto error = [&](const char *name, const char *text) {
            connection.send(message.createErrorReply(QLatin1String(name), QLatin1String(text)));
        };
        // Any Properties call, whatever property it names, gets the same fixed string wrapped in a
        // variant.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            reply({QVariant::fromValue(QDBusVariant(QStringLiteral("252")))});
        } else if (member == QLatin1String("GetUnitFileState")) {
            const QString unit = arguments.value(0).toString();
            if (!unitFileStates.contains(unit))
                error("org.freedesktop.DBus.Error.FileNotFound", "No such file or directory");
            else
                reply({unitFileStates.value(unit)});
        } else if (member == QLatin1String("EnableUnitFiles")) {
            for (const QString &unit : arguments.value(0).toStringList())
                unitFileStates.insert(unit, QStringLiteral("enabled"));
            reply({true});
        } else if (member == QLatin1String("DisableUnitFiles")) {
            for (const QString &unit : arguments.value(0).toStringList())
                unitFileStates.remove(unit);
            reply();
        } else if (member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit")) {
            const QString unit = arguments.value(0).toString();
            // Only stopping is checked this way: a stop of a unit that is neither enabled nor
            // started gets the error systemd gives for an unloaded unit, while a start always
            // makes a job.
            if (member == QLatin1String("StopUnit") && !unitFileStates.contains(unit) && !active.contains(unit)) {
                error("org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
                return true;
            }
            // Job ids count up across starts, stops and the extra job the timer adds, so no two
            // jobs share a path.
            const uint id = ++m_jobs;
            if (member == QLatin1String("StartUnit"))
                active.insert(unit);
            else
                active.remove(unit);
            // Sending JobRemoved before the reply means a client hears the end only if it
            // subscribed before calling StopUnit, which the expected order Subscribe, StopUnit,
            // Unsubscribe provides.
            if (finishJobs && finishBeforeAnswering) {
                jobRemoved(id, unit);
                reply({QVariant::fromValue(QDBusObjectPath(jobPath(id)))});
            } else if (finishJobs) {
                reply({QVariant::fromValue(QDBusObjectPath(jobPath(id)))});
                // A subscribed client hears every unit's jobs: another one ends in the same
                // moment, so the client sees two JobRemoved signals back to back.
                QTimer::singleShot(20ms, this, [this, id, unit] {
                    // The foreign job takes a fresh id and another unit's name, so only the second
                    // signal matches both the job path and the unit just answered.
                    jobRemoved(++m_jobs, QStringLiteral("other.service"));
                    jobRemoved(id, unit);
                });
            } else {
                reply({QVariant::fromValue(QDBusObjectPath(jobPath(id)))});
            }
        } else {
            reply(); // Reload, Subscribe, Unsubscribe, ResetFailedUnit
        }
        return true;
    }

private:
    // Job 3 gives /org/freedesktop/systemd1/job/3; the reply and JobRemoved carry the same path,
    // so a client can match the signal to its call.
    static QString jobPath(uint id) { return QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(id); }
    void jobRemoved(uint id, const QString &unit)
    {
        // The arguments follow JobRemoved's order of id, job path, unit name and result, and the
        // result is always done.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/systemd1"),
                                                         QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("JobRemoved"));
        signal << id << QVariant::fromValue(QDBusObjectPath(jobPath(id))) << unit
               << QStringLiteral("done");
        m_connection.send(signal);
    }

    QDBusConnection m_connection;
    uint m_jobs = 0;
};

// Read without setting it: umask() would change it for every thread for a moment.
mode_t processUmask()
{
    // Parses the octal Umask field; a line reading 0022 gives 18 in decimal, that is 022. When the
    // file or the field is missing, 022 is assumed.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 022;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:"))
            return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 022;
}

// Each test gets a fresh bus, bundle and fake. The service is built on demand by service(), so a
// test can change the fake's flags or the files before driving it.
class SystemdGatewayServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without a dbus-daemon the private bus never runs, so every test here is skipped rather
        // than failed.
        if (!m_bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        // Two connections on one bus: one owns the systemd name for the fake, the other is the
        // client handed to the service, so every call and signal really crosses the bus.
        m_connection.emplace(m_bus.connect(QStringLiteral("fake-systemd")));
        m_client.emplace(m_bus.connect(QStringLiteral("client")));
        // The fake is handed the owning connection for its signals. TearDown unregisters the fake
        // before it is destroyed, because it is declared after the connections.
        m_fake = std::make_unique<FakeSystemd>(*m_connection);
        ASSERT_TRUE(m_connection->registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), m_fake.get()));
        ASSERT_TRUE(m_connection->registerService(QStringLiteral("org.freedesktop.systemd1")));

        // The bundle name holds a space, which the ExecStart check later expects to be quoted.
        m_bundle = m_dir.path() + QStringLiteral("/Pylora Acceptance.app");
        QDir().mkpath(m_bundle + QStringLiteral("/Contents/Library/LaunchAgents"));
        // The definition sits at the path GatewayServiceDefinition gives for the label, with
        // KeepAlive and RunAtLoad true. With these values the unit text carries Restart=on-failure
        // and WantedBy. The definition built with two false flags in the last test gets Restart=no
        // and no [Install] section.
        QFile definition(m_bundle + QLatin1Char('/') + GatewayServiceDefinition::relativePath(Label));
        ASSERT_TRUE(definition.open(QIODevice::WriteOnly));
        definition.write(QStringLiteral(R"({"Label": "%1", "Program": "Library/LaunchServices/PyloraGatewayLauncher", "KeepAlive": true, "RunAtLoad": true})")
                             .arg(Label).toUtf8());
        QDir().mkpath(m_bundle + QStringLiteral("/Contents/Library/LaunchServices"));
        // The launcher is an empty file made owner-executable. The first test renames it to turn
        // the status into NotFound.
        QFile launcher(launcherPath());
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        // A skipped SetUp never filled the connection, so there is nothing to unregister.
        if (m_connection) {
            m_connection->unregisterService(QStringLiteral("org.freedesktop.systemd1"));
            m_connection->unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
        }
    }
    QString launcherPath() const { return m_bundle + QStringLiteral("/Contents/Library/LaunchServices/PyloraGatewayLauncher"); }
    std::unique_ptr<SystemdGatewayService> service()
    {
        // The data home holds a percent sign, a space and $HOME, so the unit text has to quote and
        // escape it.
        GatewayServiceConfiguration configuration{m_bundle, Label, m_dir.path() + QStringLiteral("/support"), QStringLiteral("/data/100% $HOME")};
        return std::make_unique<SystemdGatewayService>(configuration, *m_client, m_dir.path() + QStringLiteral("/units"));
    }

    // Declared first, so it is destroyed last, after the connections and the fake that run on it.
    test::PrivateBus m_bus;
    QTemporaryDir m_dir;
    QString m_bundle;
    std::optional<QDBusConnection> m_connection;
    std::optional<QDBusConnection> m_client;
    std::unique_ptr<FakeSystemd> m_fake;
};

TEST_F(SystemdGatewayServiceTest, RegisterWritesTheUnitEnablesAndStartsIt)
{
    auto gateway = service();
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotRegistered);
    test::runTask(gateway->registerService());
    // Registration checks the unit-file state, enables the unit, reloads the manager, clears any
    // failed state, then starts the unit. The status read just before made no Manager call, since
    // only these five were recorded.
    EXPECT_EQ(m_fake->calls, QStringList({QStringLiteral("GetUnitFileState"), QStringLiteral("EnableUnitFiles"), QStringLiteral("Reload"),
                                          QStringLiteral("ResetFailedUnit"), QStringLiteral("StartUnit")}));
    EXPECT_TRUE(m_fake->active.contains(Unit));
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::Enabled);

    QFile unit(gateway->unitPath());
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    // Spaces quoted, "%" and "$" escaped so systemd passes them through literally.
    EXPECT_TRUE(text.contains(QStringLiteral("ExecStart=\"") + launcherPath() + QStringLiteral("\"\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Environment=\"XDG_DATA_HOME=/data/100%% $HOME\"\n"))) << text.toStdString();
    // StartLimitBurst= is matched by its key alone, so its value may change without breaking the
    // test.
    for (const char *line : {"Restart=on-failure\n", "KillMode=control-group\n", "StartLimitBurst=", "WantedBy=default.target\n"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;

    // The launcher gone from the bundle: the registration points nowhere.
    QFile::rename(launcherPath(), launcherPath() + QStringLiteral(".moved"));
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotFound);
    QFile::rename(launcherPath() + QStringLiteral(".moved"), launcherPath());

    m_fake->calls.clear();
    test::runTask(gateway->unregisterService());
    // Unregistering subscribes before StopUnit so the stop job's JobRemoved is heard, unsubscribes
    // once the job is over, then disables the unit and reloads.
    EXPECT_EQ(m_fake->calls, QStringList({QStringLiteral("Subscribe"), QStringLiteral("StopUnit"), QStringLiteral("Unsubscribe"),
                                          QStringLiteral("DisableUnitFiles"), QStringLiteral("Reload")}));
    EXPECT_FALSE(m_fake->active.contains(Unit));
    // The unit file is removed by the service itself; the fake's DisableUnitFiles only drops the
    // state from its map.
    EXPECT_FALSE(QFileInfo::exists(gateway->unitPath()));
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotRegistered);

    // Not loaded at all: unregistering still succeeds.
    test::runTask(gateway->unregisterService());
}

TEST_F(SystemdGatewayServiceTest, StopJobIsWaitedForHoweverItsEndArrives)
{
    auto gateway = service();
    test::runTask(gateway->registerService());

    // Ended before the answer was read: heard through the subscription made beforehand.
    m_fake->finishBeforeAnswering = true;
    gateway->setStopWait(60s); // a missed end would fail only after this
    EXPECT_NO_THROW(test::runTask(gateway->unregisterService()));
    EXPECT_FALSE(m_fake->active.contains(Unit));

    // Never ended: unregistering fails once the wait is over.
    m_fake->finishBeforeAnswering = false;
    // Registering again restores the enabled state and the active unit that the next stop has to
    // find.
    test::runTask(gateway->registerService());
    // With jobs never finishing, the 300 ms stop wait is the only way out, and it surfaces as a
    // GatewayServiceError.
    m_fake->finishJobs = false;
    gateway->setStopWait(300ms);
    EXPECT_THROW(test::runTask(gateway->unregisterService()), GatewayServiceError);
}

// The unit is read by the private-file rule: a FIFO in its place holds nothing up, and a unit
// reached through a link is not ours.
TEST_F(SystemdGatewayServiceTest, AUnitThatIsNotAPlainFileIsNotFound)
{
    auto gateway = service();
    test::runTask(gateway->registerService());
    const QString unitPath = gateway->unitPath();
    QFile written(unitPath);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The registered bytes are kept so the link case can point at an identical unit elsewhere;
    // only where the file lives should make it refused.
    const QByteArray unit = written.readAll();
    written.close();
    const QString elsewhere = m_dir.path() + QStringLiteral("/elsewhere.service");
    struct Case {
        const char *name;
        std::function<void()> place;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(unitPath).constData(), 0600), 0); }},
        {"a link to a unit naming the launcher",
         [&] {
             QFile file(elsewhere);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             file.write(unit);
             file.close();
             ASSERT_TRUE(QFile::link(elsewhere, unitPath));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with nothing at the unit path, since the previous case's FIFO or link
        // is still there.
        QFile::remove(unitPath);
        c.place();
        // Starts from Enabled, so a call that never returns, or one that returns Enabled, leaves
        // the NotFound check failing.
        GatewayServiceStatus status = GatewayServiceStatus::Enabled;
        EXPECT_FALSE(test::blockedOnFifo(unitPath, [&] { status = test::runTask(gateway->status()); }));
        EXPECT_EQ(status, GatewayServiceStatus::NotFound);
    }
    QFile::remove(unitPath);
    // Writing the same bytes back as a regular file brings Enabled back. This shows the refusals
    // above came from the file's kind, not its content.
    QFile file(unitPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(unit);
    file.close();
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::Enabled);
}

// Registering puts its own file in the unit's place, whatever stood there, so that the status
// (which refuses a link) reads what was registered; a link's target is never written.
TEST_F(SystemdGatewayServiceTest, RegisteringReplacesALinkAtTheUnitPathAndLeavesItsTarget)
{
    auto gateway = service();
    const QString unitPath = gateway->unitPath();
    const QString folder = QFileInfo(unitPath).path();
    // The expected bytes come from unitFileText with the same launcher and data home that
    // service() passes, so the whole file written by registration can be compared.
    const auto definition = GatewayServiceDefinition::readForRegistration(m_bundle, Label);
    const QByteArray expected = SystemdGatewayService::unitFileText(definition, launcherPath(), QStringLiteral("/data/100% $HOME"));
    // Read once up front: a new unit is expected to get 0666 with the umask bits cleared, so a
    // umask of 022 gives 0644.
    const mode_t mask = processUmask();
    const QByteArray foreign = QByteArrayLiteral("[Unit]\nDescription=someone else's unit\n");
    struct Case {
        const char *name;
        bool targetExists;
        mode_t targetMode;
    };
    // If registration followed the link, writing to the 0440 target would fail for its owner, and
    // the dangling link would create a target. Each case instead expects the target left exactly
    // as it was.
    const Case cases[] = {
        {"a link to another file", true, 0600},
        {"a link to a read-only file", true, 0440},
        {"a link to nothing", false, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own target folder, so counting its entries afterwards shows that
        // nothing was created beside the target.
        const QString target = m_dir.path() + QStringLiteral("/elsewhere-%1/unit.service").arg(index++);
        QDir().mkpath(QFileInfo(target).path());
        if (c.targetExists) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(foreign);
            file.close();
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.targetMode), 0);
        }
        QDir().mkpath(folder);
        QFile::remove(unitPath);
        // QFile::link makes a symbolic link at the unit path that points to the target.
        ASSERT_TRUE(QFile::link(target, unitPath));

        EXPECT_NO_THROW(test::runTask(gateway->registerService()));

        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(unitPath).constData(), &status), 0);
        // lstat does not follow links, so S_ISREG shows that the link itself was replaced by a
        // regular file.
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // The mode a new unit always had: readable as the umask allows.
        EXPECT_EQ(status.st_mode & 07777, 0666 & ~mask);
        QFile unit(unitPath);
        ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
        EXPECT_EQ(unit.readAll(), expected);
        EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::Enabled);
        // No temporary file left beside the unit.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList(Unit));

        if (c.targetExists) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), foreign);
            struct stat targetStatus {};
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &targetStatus), 0);
            EXPECT_EQ(targetStatus.st_mode & 07777, c.targetMode);
        } else {
            EXPECT_FALSE(QFileInfo::exists(target));
        }
        // One entry where the target existed and none where it did not: the service created
        // nothing in the target's folder.
        EXPECT_EQ(QDir(QFileInfo(target).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                  c.targetExists ? 1 : 0);
    }

    // A unit that is a regular file keeps the mode it has.
    ASSERT_EQ(::chmod(QFile::encodeName(unitPath).constData(), 0640), 0);
    // Registering over an existing regular file keeps its 0640 instead of the mode a new file
    // would get.
    test::runTask(gateway->registerService());
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(unitPath).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(SystemdUnitTextTest, RefusesControlCharacters)
{
    // Built with both flags false, which gives Restart=no and no [Install] section in the text.
    GatewayServiceDefinition definition{Label, QStringLiteral("Library/LaunchServices/PyloraGatewayLauncher"), false, false};
    // A newline in the launcher path would end the ExecStart line and begin a new directive, so
    // unitFileText throws instead of writing it.
    EXPECT_THROW(SystemdGatewayService::unitFileText(definition, QStringLiteral("/opt/a\nExecStartPre=/bin/evil"), QStringLiteral("/d")),
                 GatewayServiceError);
    const QString text = QString::fromUtf8(SystemdGatewayService::unitFileText(definition, QStringLiteral("/opt/a\"b\\c"), QStringLiteral("/d")));
    // Inside the quoted ExecStart, a quote becomes a backslash and a quote, and a backslash
    // becomes two backslashes.
    EXPECT_TRUE(text.contains(QStringLiteral("ExecStart=\"/opt/a\\\"b\\\\c\"\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Restart=no\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("[Install]")));
}

} // namespace
