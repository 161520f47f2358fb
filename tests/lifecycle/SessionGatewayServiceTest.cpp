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
#include <iostream>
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

// A launcher whose Gateway is the subreaper stand-in: alone in its group, it ends a moment after
// SIGTERM; with "lingering-child" its child leaves for a session of its own then and lingers;
// with "detaching-child" it starts a child in a session of its own then.
QByteArray gatewayLauncher(const QString &gatewayArguments)
{
    return QStringLiteral(R"(#!/bin/sh
out="$XDG_DATA_HOME/launcher"
mkdir -p "$out"
exec "%1" gateway "$out" %2
)")
        .arg(QStringLiteral(PYLORA_SUBREAPER), gatewayArguments)
        .toUtf8();
}

// A launcher whose Gateway, once told to (a file "go"), runs the app stand-in as a command of its
// remote user's: in its session and group, carrying its mark. The app's output and exit status
// land beside the pid files.
QByteArray launcherRunningTheApp(const QStringList &appArguments)
{
    return QStringLiteral(R"(#!/bin/sh
out="$XDG_DATA_HOME/launcher"
mkdir -p "$out"
sleep 300 &
echo $! > "$out/child"
setsid sleep 300 &
echo $! > "$out/escaped"
echo $$ > "$out/pid"
while [ ! -e "$out/go" ]; do sleep 0.05; done
"%1" > "$out/app.out"
echo $? > "$out/app.status"
wait
)")
        .arg(appArguments.join(QStringLiteral("\" \"")))
        .toUtf8();
}

// The launcher a registration started is stopped through its record wherever the app stands:
// inside a pid namespace whose pid 1 came from outside (where /proc gives 0 as every outside
// group), below the launcher itself, or started again after it died before the record named
// the launcher. Nothing else is signalled: not a stranger that took the number of the
// launcher's group once our members were gone (the kernel gives a freed number at once to a
// process that asks for it, as a busy machine can by chance; with the stop held between its
// proof and its signal, that happens inside the window every time), nor any process of the
// app's own session and group, whatever it carries. Without pidfds nothing is signalled at all.
// What the Gateway starts while it is being stopped is stopped as well. The app itself lives on.
// A stop that this leaves with the launcher running, as when the Gateway itself runs the app,
// fails and keeps the record, so that a stop from elsewhere ends it.
TEST_F(SessionGatewayServiceTest, ARegistrationsProcessesAreStoppedWhereverTheAppStandsAndNoOthers)
{
    // Stopping a registration ends every process carrying its mark: one of this test's own.
    const QString mark = QString::fromStdString(system::newMark());
    // Runs the app stand-in with `steps`; its output, one line a step.
    const auto runApp = [&](const QString &program, const QStringList &prefix, const QStringList &steps,
                            const std::function<void(QProcess &)> &prepare = {}) {
        QProcess app;
        app.setProgram(program);
        app.setArguments(prefix + QStringList{m_bundle, m_dir.path() + QStringLiteral("/support"), m_dataHome} + steps);
        if (prepare)
            prepare(app);
        app.start();
        app.waitForFinished(60000);
        return QString::fromUtf8(app.readAllStandardOutput());
    };
    const auto oks = [](int count) { return QStringLiteral("ok\n").repeated(count); };
    const QString appPath = QStringLiteral(PYLORA_SESSION_APP);
    const QString subreaper = QStringLiteral(PYLORA_SUBREAPER);
    const QStringList inNamespace{QStringLiteral("-p"), QStringLiteral("-f"), QStringLiteral("--mount-proc"), QStringLiteral("sh"),
                                  QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\"; exit $?")};
    const QStringList appArguments{appPath, m_bundle, m_dir.path() + QStringLiteral("/support"), m_dataHome};
    const QStringList pidFiles{QStringLiteral("pid"), QStringLiteral("child"), QStringLiteral("escaped")};
    // The app killed the moment its launcher runs; the launcher's processes.
    const auto killedMidRegistration = [&]() {
        const QString report = m_dir.path() + QStringLiteral("/stopped");
        QFile::remove(report);
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLORA_TEST_STOP_AT"), QStringLiteral("session-launcher-started"));
        environment.insert(QStringLiteral("PYLORA_TEST_STOP_REPORT"), report);
        app.setProcessEnvironment(environment);
        app.start(appPath, {m_bundle, m_dir.path() + QStringLiteral("/support"), m_dataHome, QStringLiteral("register")});
        EXPECT_TRUE(test::spinUntil([&] { return QFileInfo(report).size() > 0; }, 60s));
        app.kill();
        app.waitForFinished();
        QList<pid_t> pids;
        for (const QString &file : pidFiles)
            pids.append(launcherFile(file));
        return pids;
    };

    // Where the scene needs a pid namespace: none, one, or one whose ns_last_pid it may set.
    enum class Needs { Nothing, Namespace, Strangers };
    struct Scene {
        const char *name;
        // Runs the scene; gives the app's output and the launcher's processes it must have stopped.
        std::function<std::pair<QString, QList<pid_t>>()> run;
        QString output;
        Needs needs = Needs::Nothing;
        QByteArray launcher = LauncherScript;
    };
    const QString record = m_dir.path() + QStringLiteral("/support/gateway-service.json");
    const QStringList registerThenUnregister{QStringLiteral("register"), QStringLiteral("wait-launcher"), QStringLiteral("unregister"),
                                             QStringLiteral("launcher-gone")};
    // Held: the app stops itself between the stop's first proof and its signal, and its subreaper
    // ends the Gateway's group meanwhile, so the stranger takes the number inside that window.
    const QStringList held{QStringLiteral("hold"), m_dataHome + QStringLiteral("/launcher/pid")};
    const auto holdAtTheFirstSignal = [](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLORA_TEST_STOP_AT"), QStringLiteral("session-stop-signal"));
        process.setProcessEnvironment(environment);
    };
    // The app under a subreaper that makes a stranger take the first pid it reaps: the Gateway's.
    const auto strangerTakesTheGatewaysPid = [&](bool hold) {
        return [&, hold]() -> std::pair<QString, QList<pid_t>> {
            const QStringList subreaperActions = QStringList{subreaper, QStringLiteral("stranger")} + (hold ? held : QStringList())
                + QStringList{QStringLiteral("run"), appPath};
            return {runApp(QStringLiteral("unshare"), inNamespace + subreaperActions, registerThenUnregister,
                           hold ? std::function<void(QProcess &)>(holdAtTheFirstSignal) : nullptr),
                    {}};
        };
    };
    // A job of the app's session, led by the marked shell that adopted the launcher, takes the
    // freed number.
    const auto jobTakesTheGatewaysPid = [&](bool hold) {
        return [&, hold]() -> std::pair<QString, QList<pid_t>> {
            QProcess session;
            if (hold)
                holdAtTheFirstSignal(session);
            session.start(QStringLiteral("unshare"),
                          inNamespace + QStringList{subreaper, QStringLiteral("setsid"), QStringLiteral("run")} + appArguments
                              + QStringList{QStringLiteral("register"), QStringLiteral("wait-launcher"), QStringLiteral(";"),
                                            QStringLiteral("mark-from"), record, QStringLiteral("stranger-job")}
                              + (hold ? held : QStringList()) + QStringList{QStringLiteral("run")} + appArguments
                              + QStringList{QStringLiteral("wait-launcher"), QStringLiteral("unregister"), QStringLiteral("launcher-gone")});
            session.waitForFinished(60000);
            return {QString::fromUtf8(session.readAllStandardOutput()), {}};
        };
    };
    // The Gateway runs the app, which unregisters from inside the Gateway's session; then the app
    // started the usual way unregisters.
    const auto appRunByTheGateway = [&]() -> std::pair<QString, QList<pid_t>> {
        QString output = runApp(appPath, {}, {QStringLiteral("register")});
        QList<pid_t> pids;
        for (const QString &file : pidFiles)
            pids.append(launcherFile(file));
        QFile go(m_dataHome + QStringLiteral("/launcher/go"));
        EXPECT_TRUE(go.open(QIODevice::WriteOnly));
        go.close();
        launcherFile(QStringLiteral("app.status"));
        QFile appOutput(m_dataHome + QStringLiteral("/launcher/app.out"));
        if (appOutput.open(QIODevice::ReadOnly))
            output += QString::fromUtf8(appOutput.readAll());
        output += QFileInfo::exists(record) ? QStringLiteral("record kept\n") : QStringLiteral("record gone\n");
        output += runApp(appPath, {}, {QStringLiteral("unregister")});
        return {output, pids};
    };
    const QString stopFailed = QStringLiteral("unregister: 无法停止后台服务进程，请稍后重试。\nrecord kept\n");
    // Registers and unregisters in two runs of the app; gives the processes that carry the
    // registration's mark once the stop has returned, beside those the launcher named.
    const auto markedAfterTheStop = [&]() -> std::pair<QString, QList<pid_t>> {
        QString output = runApp(appPath, {}, {QStringLiteral("register"), QStringLiteral("wait-launcher")});
        QFile file(record);
        const QString registered = file.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("mark")).toString()
            : QString();
        EXPECT_FALSE(registered.isEmpty());
        output += runApp(appPath, {}, {QStringLiteral("unregister")});
        QList<pid_t> pids{launcherFile(QStringLiteral("pid")), launcherFile(QStringLiteral("detached"))};
        for (const UpdateProcess &process : UpdateProcess::all()) {
            if (!registered.isEmpty() && QString::fromStdString(system::processMark(process.pid)) == registered)
                pids.append(process.pid);
        }
        return {output, pids};
    };
    const Scene scenes[] = {
        {"a live launcher, the app inside a pid namespace",
         [&]() -> std::pair<QString, QList<pid_t>> {
             return {runApp(QStringLiteral("unshare"), inNamespace + QStringList{appPath}, registerThenUnregister), {}};
         },
         oks(4), Needs::Namespace},
        {"a stranger takes the number of the Gateway's group as the Gateway ends", strangerTakesTheGatewaysPid(false),
         oks(4) + QStringLiteral("self untouched\nstranger untouched\n"), Needs::Strangers, gatewayLauncher(QString())},
        {"a stranger takes the number of the Gateway's group while its child lingers in a session of its own",
         strangerTakesTheGatewaysPid(false), oks(4) + QStringLiteral("self untouched\nstranger untouched\n"), Needs::Strangers,
         gatewayLauncher(QStringLiteral("lingering-child"))},
        {"a stranger takes the number of the Gateway's group between the stop's proof and its signal", strangerTakesTheGatewaysPid(true),
         oks(4) + QStringLiteral("self untouched\nstranger untouched\n"), Needs::Strangers, gatewayLauncher(QString())},
        {"a stranger takes the number of the Gateway's group between the stop's proof and its signal, while its child lingers",
         strangerTakesTheGatewaysPid(true), oks(4) + QStringLiteral("self untouched\nstranger untouched\n"), Needs::Strangers,
         gatewayLauncher(QStringLiteral("lingering-child"))},
        {"the Gateway starts a child in a session of its own as it ends", markedAfterTheStop, oks(3), Needs::Nothing,
         gatewayLauncher(QStringLiteral("detaching-child"))},
        {"the app's session is led by a subreaper that adopted the launcher and carries the registration's mark, beside a job",
         [&]() -> std::pair<QString, QList<pid_t>> {
             QProcess session;
             session.start(subreaper, QStringList{QStringLiteral("setsid"), QStringLiteral("run")} + appArguments
                                          + QStringList{QStringLiteral("register"), QStringLiteral("wait-launcher"), QStringLiteral(";"),
                                                        QStringLiteral("mark-from"), m_dir.path() + QStringLiteral("/support/gateway-service.json"),
                                                        QStringLiteral("job"), QStringLiteral("run")}
                                          + appArguments + QStringList{QStringLiteral("unregister"), QStringLiteral("launcher-gone")});
             session.waitForFinished(60000);
             QList<pid_t> pids;
             for (const QString &file : pidFiles)
                 pids.append(launcherFile(file));
             return {QString::fromUtf8(session.readAllStandardOutput()), pids};
         },
         oks(4) + QStringLiteral("self untouched\njob untouched\n")},
        {"a job of the app's session, led by the marked shell that adopted the launcher, takes the number of the Gateway's group as the "
         "Gateway ends",
         jobTakesTheGatewaysPid(false), oks(5) + QStringLiteral("self untouched\njob untouched\n"), Needs::Strangers, gatewayLauncher(QString())},
        {"a job of the app's session, led by the marked shell that adopted the launcher, takes the number of the Gateway's group between "
         "the stop's proof and its signal",
         jobTakesTheGatewaysPid(true), oks(5) + QStringLiteral("self untouched\njob untouched\n"), Needs::Strangers, gatewayLauncher(QString())},
        {"the Gateway runs the app in the Gateway's group", appRunByTheGateway, oks(1) + stopFailed + oks(1), Needs::Nothing,
         launcherRunningTheApp(appArguments + QStringList{QStringLiteral("unregister")})},
        {"the Gateway runs the app as a job of its session", appRunByTheGateway, oks(2) + stopFailed + oks(1), Needs::Nothing,
         launcherRunningTheApp(appArguments + QStringList{QStringLiteral("own-group"), QStringLiteral("unregister")})},
        {"the app below the launcher, in a session of its own as a terminal there gives it",
         [&]() -> std::pair<QString, QList<pid_t>> {
             QDir().mkpath(m_dataHome + QStringLiteral("/launcher"));
             const QString output = m_dataHome + QStringLiteral("/launcher/app.out");
             QProcess launcher;
             launcher.setChildProcessModifier([] { ::setsid(); });
             QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
             environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataHome);
             environment.insert(QLatin1String(system::MarkVariable), mark);
             launcher.setProcessEnvironment(environment);
             launcher.start(QStringLiteral("sh"),
                            {QStringLiteral("-c"),
                             QStringLiteral(R"(out="$XDG_DATA_HOME/launcher"
sleep 300 & echo $! > "$out/child"
setsid sleep 300 & echo $! > "$out/escaped"
echo $$ > "$out/pid"
setsid "$0" "$@" > "$out/app.out"
wait)"),
                             appPath, m_bundle, m_dir.path() + QStringLiteral("/support"), m_dataHome, QStringLiteral("record-parent"),
                             QStringLiteral("unregister"), QStringLiteral("launcher-gone")});
             launcher.waitForFinished(60000);
             test::spinUntil([&] { return QFile(output).size() >= 9; }, 30s);
             QList<pid_t> pids;
             for (const QString &file : pidFiles)
                 pids.append(launcherFile(file));
             QFile file(output);
             return {file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString(), pids};
         },
         oks(3)},
        {"the app died before naming its launcher; the next start unregisters",
         [&]() -> std::pair<QString, QList<pid_t>> {
             const QList<pid_t> pids = killedMidRegistration();
             return {runApp(appPath, {}, {QStringLiteral("unregister")}), pids};
         },
         oks(1)},
        {"the app died before naming its launcher; the next start registers anew",
         [&]() -> std::pair<QString, QList<pid_t>> {
             const QList<pid_t> pids = killedMidRegistration();
             QFile::remove(m_dataHome + QStringLiteral("/launcher/pid"));
             QString output = runApp(appPath, {}, {QStringLiteral("register")});
             const pid_t restarted = launcherFile(QStringLiteral("pid"));
             EXPECT_FALSE(pids.contains(restarted));
             EXPECT_TRUE(running(restarted));
             output += runApp(appPath, {}, {QStringLiteral("unregister")});
             return {output, pids};
         },
         oks(2)},
        {"a kernel without pidfds: the stop signals nothing, fails and keeps the record",
         [&]() -> std::pair<QString, QList<pid_t>> {
             QString output = runApp(appPath, {}, {QStringLiteral("register"), QStringLiteral("wait-launcher"), QStringLiteral("no-pidfds"),
                                                   QStringLiteral("unregister")});
             output += QFileInfo::exists(record) ? QStringLiteral("record kept\n") : QStringLiteral("record gone\n");
             QList<pid_t> pids;
             for (const QString &file : pidFiles)
                 pids.append(launcherFile(file));
             const bool untouched = std::all_of(pids.begin(), pids.end(), running);
             output += untouched ? QStringLiteral("launcher untouched\n") : QStringLiteral("launcher hit\n");
             output += runApp(appPath, {}, {QStringLiteral("unregister")});
             return {output, pids};
         },
         oks(3) + stopFailed + QStringLiteral("launcher untouched\n") + oks(1)},
    };
    const auto namespaceRuns = [&](const QStringList &command) {
        return QProcess::execute(QStringLiteral("unshare"), inNamespace + command) == 0;
    };
    const bool namespaces = namespaceRuns({QStringLiteral("true")});
    const bool strangers = namespaces
        && namespaceRuns({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo 300 > /proc/sys/kernel/ns_last_pid")});
    for (const Scene &scene : scenes) {
        SCOPED_TRACE(scene.name);
        if ((scene.needs == Needs::Namespace && !namespaces) || (scene.needs == Needs::Strangers && !strangers)) {
            std::cout << "skipped: this machine gives no private pid namespace"
                      << (scene.needs == Needs::Strangers ? " whose ns_last_pid may be set" : "")
                      << " (unshare -p -f --mount-proc failed): " << scene.name << std::endl;
            continue;
        }
        QDir(m_dataHome + QStringLiteral("/launcher")).removeRecursively();
        writeLauncher(scene.launcher);
        const auto [output, pids] = scene.run();
        EXPECT_EQ(output.toStdString(), scene.output.toStdString());
        for (const pid_t pid : pids) {
            EXPECT_GT(pid, 1);
            EXPECT_FALSE(running(pid)) << pid;
            if (pid > 1 && running(pid))
                ::kill(pid, SIGKILL);
        }
        EXPECT_FALSE(QFileInfo::exists(record));
    }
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
