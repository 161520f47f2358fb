#include "CoroTest.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "installer/UpdateProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <unistd.h>

using namespace pylora;
using namespace pylora::platform;
using installer::UpdateProcess;
using lifecycle::SessionGatewayService;

namespace {

using namespace std::chrono_literals;

const QString Label = QStringLiteral("works.vandrelle.pylora.gateway");

// A fake launcher: records its environment and pid, starts a child that leaves the process
// group (a new session) and one that stays, and waits. With IGNORE_TERM it survives SIGTERM.
const QByteArray LauncherScript = R"(#!/bin/sh
out="$XDG_DATA_HOME/launcher"
mkdir -p "$out"
env > "$out/env"
[ -n "$IGNORE_TERM" ] && trap '' TERM
sleep 300 &
echo $! > "$out/child"
setsid sleep 300 &
echo $! > "$out/escaped"
echo $$ > "$out/pid"
wait
)";

// A launcher with a child in its group. A later start refuses while that child lives, as the
// launcher refuses beside a live member of the recorded group; otherwise it stays.
const QByteArray GroupScript = R"(#!/bin/sh
out="$XDG_DATA_HOME/launcher"
mkdir -p "$out"
if [ -s "$out/pid" ]; then
    state=$(sed 's/.*) //; s/ .*//' "/proc/$(cat "$out/child")/stat" 2>/dev/null)
    if [ -n "$state" ] && [ "$state" != Z ]; then echo > "$out/refused"; exit 127; fi
    echo $$ > "$out/restarted"
    exec sleep 300
fi
[ -n "$IGNORE_TERM" ] && trap '' TERM
sleep 300 &
echo $! > "$out/child"
echo $$ > "$out/pid"
wait
)";

class SessionGatewayServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_bundle = m_dir.path() + QStringLiteral("/Pylora.app");
        m_dataHome = m_dir.path() + QStringLiteral("/data");
        writeDefinition(QStringLiteral(R"({"Label": "%1", "Program": "Library/LaunchServices/PyloraGatewayLauncher",
                                           "KeepAlive": true, "RunAtLoad": true})").arg(Label).toUtf8());
        writeLauncher(LauncherScript);
    }

    void writeDefinition(const QByteArray &json)
    {
        QDir().mkpath(m_bundle + QStringLiteral("/Contents/Library/LaunchAgents"));
        QFile file(m_bundle + QLatin1Char('/') + GatewayServiceDefinition::relativePath(Label));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    QString launcherPath() const { return m_bundle + QStringLiteral("/Contents/Library/LaunchServices/PyloraGatewayLauncher"); }
    void writeLauncher(const QByteArray &script)
    {
        QDir().mkpath(QFileInfo(launcherPath()).path());
        QFile file(launcherPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(script);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::unique_ptr<SessionGatewayService> service()
    {
        GatewayServiceConfiguration configuration{m_bundle, Label, m_dir.path() + QStringLiteral("/support"), m_dataHome};
        auto service = lifecycle::makeSessionGatewayService(configuration);
        service->setTerminationGrace(400ms);
        return service;
    }

    // The pid the fake launcher wrote into `name`, once it is there.
    pid_t launcherFile(const QString &name)
    {
        const QString path = m_dataHome + QStringLiteral("/launcher/") + name;
        test::spinUntil([&] { return QFileInfo(path).size() > 0; }, 30s);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return file.readAll().trimmed().toInt();
    }
    static bool running(pid_t pid)
    {
        return UpdateProcess::inspect(pid).has_value(); // an unreaped zombie cannot be described
    }

    QTemporaryDir m_dir;
    QString m_bundle;
    QString m_dataHome;
};

TEST_F(SessionGatewayServiceTest, RegisterStartsDetachedLauncherAndUnregisterStopsItsTree)
{
    qputenv("PYLORA_TEST_MARKER", "app-only");
    auto gateway = service();
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotRegistered);

    test::runTask(gateway->registerService());
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::Enabled);
    EXPECT_EQ(gateway->lastKnownStatus(), GatewayServiceStatus::Enabled);
    EXPECT_EQ(QFileInfo(gateway->recordPath()).permissions() & 0x0077, 0);

    const pid_t launcher = launcherFile(QStringLiteral("pid"));
    const pid_t child = launcherFile(QStringLiteral("child"));
    const pid_t escaped = launcherFile(QStringLiteral("escaped"));
    ASSERT_GT(launcher, 1);
    ASSERT_GT(child, 1);
    ASSERT_GT(escaped, 1);
    const auto entry = UpdateProcess::inspect(launcher);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->parent, getpid()); // not our child: it outlives the app
    EXPECT_EQ(getsid(launcher), launcher);
    EXPECT_EQ(entry->group, launcher);

    QFile environment(m_dataHome + QStringLiteral("/launcher/env"));
    ASSERT_TRUE(environment.open(QIODevice::ReadOnly));
    const QByteArray variables = environment.readAll();
    EXPECT_TRUE(variables.contains("XDG_DATA_HOME=" + m_dataHome.toUtf8() + "\n"));
    for (const char *name : {"\nHOME=", "\nUSER=", "\nLANG=", "\nPATH="})
        EXPECT_TRUE(("\n" + variables).contains(name)) << name;
    EXPECT_FALSE(variables.contains("PYLORA_TEST_MARKER"));
    EXPECT_FALSE(variables.contains("XDG_CONFIG_HOME"));

    // Registering again while it runs keeps the same launcher.
    test::runTask(gateway->registerService());
    EXPECT_TRUE(running(launcher));

    test::runTask(gateway->unregisterService());
    EXPECT_FALSE(running(launcher));
    EXPECT_FALSE(running(child));
    EXPECT_FALSE(running(escaped));
    EXPECT_FALSE(QFileInfo::exists(gateway->recordPath()));
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotRegistered);

    // Not registered: unregistering again succeeds.
    test::runTask(gateway->unregisterService());
}

TEST_F(SessionGatewayServiceTest, LauncherIgnoringTerminationIsKilled)
{
    writeLauncher("#!/bin/sh\nexport IGNORE_TERM=1\n" + LauncherScript.mid(LauncherScript.indexOf('\n') + 1));
    auto gateway = service();
    test::runTask(gateway->registerService());
    const pid_t launcher = launcherFile(QStringLiteral("pid"));
    const pid_t child = launcherFile(QStringLiteral("child"));
    ASSERT_GT(launcher, 1);
    test::runTask(gateway->unregisterService());
    EXPECT_FALSE(running(launcher));
    EXPECT_FALSE(running(child));
}

TEST_F(SessionGatewayServiceTest, UnregisterEndsTheGroupOfALauncherThatDied)
{
    struct Case {
        const char *name;
        QByteArray prefix;
    };
    const Case cases[] = {
        {"the child ends on SIGTERM", {}},
        {"the child ignores SIGTERM", "export IGNORE_TERM=1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_dataHome + QStringLiteral("/launcher")).removeRecursively();
        writeLauncher("#!/bin/sh\n" + c.prefix + GroupScript.mid(GroupScript.indexOf('\n') + 1));
        auto gateway = service();
        test::runTask(gateway->registerService());
        const pid_t launcher = launcherFile(QStringLiteral("pid"));
        const pid_t child = launcherFile(QStringLiteral("child"));
        ASSERT_GT(launcher, 1);
        ASSERT_GT(child, 1);
        // The Gateway, its group's leader, dies (killed for lack of memory) and leaves its child.
        ::kill(launcher, SIGKILL);
        ASSERT_TRUE(test::spinUntil([&] { return !running(launcher); }, 30s));
        const auto member = UpdateProcess::inspect(child);
        ASSERT_TRUE(member && member->group == launcher);

        test::runTask(gateway->unregisterService());
        EXPECT_FALSE(running(child));
        EXPECT_FALSE(UpdateProcess::groupIsRunning(launcher));
        EXPECT_FALSE(QFileInfo::exists(gateway->recordPath()));

        // The next registration starts afresh.
        test::runTask(gateway->registerService());
        const QString refused = m_dataHome + QStringLiteral("/launcher/refused");
        const QString restartedPath = m_dataHome + QStringLiteral("/launcher/restarted");
        ASSERT_TRUE(test::spinUntil([&] { return QFileInfo::exists(refused) || QFileInfo(restartedPath).size() > 0; }, 30s));
        EXPECT_FALSE(QFileInfo::exists(refused));
        const pid_t restarted = launcherFile(QStringLiteral("restarted"));
        EXPECT_TRUE(running(restarted));
        test::runTask(gateway->unregisterService());
        EXPECT_FALSE(running(restarted));
        if (running(child)) // left behind by a failure above
            ::kill(child, SIGKILL);
    }
}

// A record may name the app itself: its own pid and start time, leading a group of its own as
// when started from a shell. The app is no launcher; it and its children live on.
TEST_F(SessionGatewayServiceTest, ARecordNamingTheAppItselfLeavesTheAppRunning)
{
    ASSERT_TRUE(::setpgid(0, 0) == 0 || ::getpgrp() == ::getpid());
    static std::atomic<int> terminations{0};
    struct sigaction counting {}, previous{};
    counting.sa_handler = [](int) { ++terminations; };
    ASSERT_EQ(::sigaction(SIGTERM, &counting, &previous), 0);
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    const auto self = UpdateProcess::inspect(::getpid());
    ASSERT_TRUE(self && self->group == ::getpid());

    auto gateway = service();
    QDir().mkpath(QFileInfo(gateway->recordPath()).path());
    QFile::setPermissions(QFileInfo(gateway->recordPath()).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile bootId(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    ASSERT_TRUE(bootId.open(QIODevice::ReadOnly));
    QFile record(gateway->recordPath());
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QJsonDocument(QJsonObject{{QStringLiteral("label"), Label},
                                           {QStringLiteral("launcher"), launcherPath()},
                                           {QStringLiteral("pid"), self->pid},
                                           {QStringLiteral("started"), qint64(self->started)},
                                           {QStringLiteral("microseconds"), qint64(self->microseconds)},
                                           {QStringLiteral("boot"), QString::fromLatin1(bootId.readAll().trimmed())}})
                     .toJson());
    record.close();
    record.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    test::runTask(gateway->unregisterService());
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(child.state(), QProcess::Running);
    EXPECT_FALSE(QFileInfo::exists(gateway->recordPath()));
    ::sigaction(SIGTERM, &previous, nullptr);
    child.kill();
    child.waitForFinished();
}

TEST_F(SessionGatewayServiceTest, MissingDefinitionOrLauncherIsNotFound)
{
    auto gateway = service();
    test::runTask(gateway->registerService());
    ASSERT_GT(launcherFile(QStringLiteral("pid")), 1);

    // A registration whose launcher no longer exists.
    QFile::rename(launcherPath(), launcherPath() + QStringLiteral(".moved"));
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotFound);
    QFile::rename(launcherPath() + QStringLiteral(".moved"), launcherPath());
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::Enabled);

    // A definition that names another label, or a program outside the bundle.
    for (const QByteArray &definition : {QByteArray(R"({"Label": "other", "Program": "Library/LaunchServices/PyloraGatewayLauncher"})"),
                                         QByteArray(R"({"Label": "works.vandrelle.pylora.gateway", "Program": "../../bin/sh"})"),
                                         QByteArray("not json")}) {
        writeDefinition(definition);
        EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotFound) << definition.constData();
        EXPECT_THROW(test::runTask(gateway->registerService()), GatewayServiceError);
    }
    test::runTask(gateway->unregisterService());
    EXPECT_EQ(test::runTask(gateway->status()), GatewayServiceStatus::NotFound);
}

} // namespace
