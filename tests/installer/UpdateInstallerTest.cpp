/*
 * End-to-end tests of the update installer. Each test stages a whole update under the home folder
 * and saves its record in phase Stopped. It then runs the installer through the fake installed app
 * (runApp), directly from the test as a stranger (runInstaller), or in-process with pipes and a
 * recorded relaunch (UpdateInstallerRunTest). Results are read back from the record in the state
 * folder, the installed app's build, the transcript of lines the installer sent to the app, and
 * the marker the relaunched app writes. Tests that loop resave or restage before every case, since
 * a run changes the record and the folders.
 */
#include "UpdateFixtures.h"

#include "installer/MacUpdateTransaction.h"
#include "installer/PackageArchive.h"
#include "installer/PyloraPaths.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateInstallLock.h"
#include "installer/UpdateInstaller.h"
#include "installer/UpdateVerification.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pylora;
using namespace pylora::installer;
using Phase = MacUpdateTransaction::Phase;

namespace {

// Two distinct 64-character Gateway build ids for the old and the new app; one tampering case uses
// a third made of 'e'.
const QString OldGatewayBuild(64, QLatin1Char('c'));
const QString NewGatewayBuild(64, QLatin1Char('d'));

// An unopenable file reads as empty, so a missing transcript or marker compares as an empty array.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The old file is removed first because QFile::copy does not overwrite an existing file; the copy
// is then made 0755.
void copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(from, to)) << to.toStdString();
    ::chmod(QFile::encodeName(to).constData(), 0755);
}

// Gives an empty string when Info.json is missing or not JSON, so a comparison against "120" or
// "140" then fails.
QString buildOf(const QString &bundle)
{
    return QJsonDocument::fromJson(readAll(bundle + QStringLiteral("/Contents/Info.json"))).object()
        .value(QStringLiteral("CFBundleVersion")).toString();
}

// Polls every 20 ms and gives up with false once more than the given time, 60 s by default, has
// passed without the condition holding.
bool waitUntil(const std::function<bool()> &condition, int milliseconds = 60'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// A child process that runs `executable --wait` until killed.
struct WaitingProcess {
    // Stays -1 only if fork is never reached; the destructor kills and reaps whatever pid holds.
    pid_t pid = -1;
    explicit WaitingProcess(const QString &executable)
    {
        const QByteArray path = QFile::encodeName(executable);
        // After a failed execl the child leaves with status 127 through _exit, so it skips the
        // exit handlers it copied from the test process.
        pid = ::fork();
        if (pid == 0) {
            ::execl(path.constData(), path.constData(), "--wait", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Until the exec shows, the child is still a copy of the test.
        EXPECT_TRUE(waitUntil([&] { const auto p = UpdateProcess::inspect(pid); return p && p->executable == executable; }))
            << "never became " << executable.toStdString();
    }
    // SIGKILL cannot be caught, and waitpid reaps the child so it does not linger as a zombie.
    ~WaitingProcess()
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A whole staged update as the app leaves it for the installer: the installed old app
// (build 120) that contains the installer, a signed package of the new app (build 140), its
// candidate and the replacement beside the installed app, and the transaction in phase stopped.
class UpdateInstallerTest : public testing::Test {
protected:
    // Secures the state folder before stage() creates the transaction's folders inside it.
    void SetUp() override
    {
        home = QDir::homePath();
        state = PyloraPaths::state(false);
        UpdateFiles::secureDirectory(state);
        destination = home + QStringLiteral("/Applications/Pylora.app");
        stage();
    }

    // Copies the fake app executable and the installer into the bundle, writes the Gateway build
    // id with a trailing newline, and signs last so every copied file exists when signing runs.
    // Only build "140" gets version 1.4.0; any other build gets 1.2.0.
    void makeApp(const QString &path, const QString &build, const QString &gatewayBuild)
    {
        const QJsonObject info{
            {QStringLiteral("CFBundleIdentifier"), test::ReleaseID},
            {QStringLiteral("CFBundleShortVersionString"), build == QLatin1String("140") ? "1.4.0" : "1.2.0"},
            {QStringLiteral("CFBundleVersion"), build},
            {QStringLiteral("SUPublicEDKey"), signing.update.publicKey},
            {QStringLiteral("PyloraAppSigningPublicKey"), signing.appSigning.publicKey},
        };
        test::writeFile(path + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson());
        copyExecutable(QStringLiteral(FAKE_APP_PATH), UpdateInstaller::appExecutable(path));
        copyExecutable(QStringLiteral(INSTALLER_PATH), installerIn(path));
        test::writeFile(path + QStringLiteral("/Contents/Resources/Gateway/build-id"), gatewayBuild.toUtf8() + '\n');
        release::signBundle(path, signing.appSigning.secretKey);
    }

    // The installed app's copy of this path is the one runApp and runInstaller start.
    static QString installerIn(const QString &bundle)
    {
        return bundle + QStringLiteral("/Contents/Library/LaunchServices/PyloraUpdateInstaller");
    }

    // Each staging draws fresh uppercase UUIDs for id and operationID. It builds the old app at
    // destination and the new app under home/build, then packs and signs the new one. Copies of
    // the new app become the candidate and the replacement, and the record is saved last.
    void stage()
    {
        record = MacUpdateTransaction{};
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        record.destination = MacUpdateTransaction::destinationURL(destination);
        record.bundleID = test::ReleaseID;
        record.sourceBuild = QStringLiteral("120");
        record.gatewayBuild = NewGatewayBuild;
        record.desiredRunning = true;
        record.phase = Phase::Stopped;

        makeApp(destination, QStringLiteral("120"), OldGatewayBuild);
        const QString built = home + QStringLiteral("/build/Pylora.app");
        makeApp(built, QStringLiteral("140"), NewGatewayBuild);
        UpdateFiles::secureDirectory(record.directory(state));
        release::packBundle(built, record.package(state));
        const auto signature = release::signPackage(record.package(state), signing.update.secretKey);
        record.release = MacUpdateRelease{QStringLiteral("1.4.0"), QStringLiteral("140"), QStringLiteral("1.0"),
                                          QUrl(QStringLiteral("https://updates.example.test/linux/stable/1.4.0-")
                                               + buildArchitecture() + QStringLiteral(".tar")),
                                          signature.size, signature.signature, QString()};
        // The digest comes from verifying the freshly signed package, so the record and the
        // package on disk agree until a test tampers with one.
        record.sha256 = UpdateFiles::verifyPackage(record.package(state), record.release, signing.keys());
        PackageArchive::copyTree(built, record.candidate(state));
        PackageArchive::copyTree(built, record.replacement());
        record.save(state);
    }

    // Reads with the same host, architecture and version as the in-process options; it throws when
    // the record cannot be read, which settled turns into "not yet".
    MacUpdateTransaction outcome() const
    {
        return MacUpdateTransaction::read(state, {QStringLiteral("updates.example.test"), buildArchitecture(), QVersionNumber(6, 1)});
    }

    // Starts the installed app, which starts the installer and plays `script`; returns when the
    // app has quit (for scripts other than "install", after the installer has ended too).
    void runApp(const QString &script)
    {
        // The fake app takes the installer path, state folder, script, transcript and marker paths
        // from these variables. Its output is forwarded to the test log, and the test fails unless
        // it exits 0 within 60 s.
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLORA_FAKE_APP_INSTALLER"), installerIn(destination));
        environment.insert(QStringLiteral("PYLORA_FAKE_APP_STATE"), state);
        environment.insert(QStringLiteral("PYLORA_FAKE_APP_SCRIPT"), script);
        environment.insert(QStringLiteral("PYLORA_FAKE_APP_TRANSCRIPT"), transcriptPath());
        environment.insert(QStringLiteral("PYLORA_FAKE_APP_MARKER"), markerPath());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.setProgram(UpdateInstaller::appExecutable(destination));
        app.start();
        ASSERT_TRUE(app.waitForFinished(60'000));
        ASSERT_EQ(app.exitCode(), 0);
    }

    // Runs the installer directly, from the test rather than from the app.
    int runInstaller(const QStringList &arguments, QByteArray *output = nullptr,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        // Closing the write channel at once gives the installer end of input on stdin, so a run
        // waiting for a command does not block.
        QProcess installer;
        installer.setProcessEnvironment(environment);
        installer.start(installerIn(destination), arguments);
        installer.closeWriteChannel();
        EXPECT_TRUE(installer.waitForFinished(60'000));
        if (output)
            *output = installer.readAllStandardOutput();
        return installer.exitCode();
    }

    // Waits for the run to leave its outcome (and, where owed, the relaunch).
    MacUpdateTransaction settled(bool relaunched)
    {
        // A read error during a rewrite counts as "not yet", as does any phase other than
        // Installed, Failed or Cancelled. When a relaunch is owed, the marker must also end in a
        // newline.
        EXPECT_TRUE(waitUntil([&] {
            try {
                const Phase phase = outcome().phase;
                if (phase != Phase::Installed && phase != Phase::Failed && phase != Phase::Cancelled)
                    return false;
            } catch (const std::exception &) {
                return false;
            }
            // The relaunched app creates the marker before it writes its line: only the line's
            // end says the note is whole.
            return !relaunched || marker().endsWith('\n');
        }));
        return outcome();
    }

    QString transcriptPath() const { return home + QStringLiteral("/transcript"); }
    QString markerPath() const { return home + QStringLiteral("/marker"); }
    QByteArray transcript() const { return readAll(transcriptPath()); }
    QByteArray marker() const { return readAll(markerPath()); }

    // Each fixture instance generates new key pairs, so keys never carry over between tests.
    test::UpdateSigning signing;
    QString home;
    QString state;
    QString destination;
    MacUpdateTransaction record;
};

} // namespace

// Every argument list other than the state folder itself, including that folder reached through a
// link, must exit with UsageStatus. Such a run must print nothing, create no install lock and
// leave the record's bytes unchanged.
TEST_F(UpdateInstallerTest, CommandLineChecksExitWithUsageAndTouchNothing)
{
    const QString linkedData = home + QStringLiteral("/data-link");
    // The link points at the real XDG_DATA_HOME, so linkedData/Pylora reaches the state folder by
    // another path.
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")), linkedData));
    QProcessEnvironment throughLink = QProcessEnvironment::systemEnvironment();
    throughLink.insert(QStringLiteral("XDG_DATA_HOME"), linkedData);

    const QByteArray before = readAll(state + QStringLiteral("/app-update.json"));
    struct Case {
        const char *name;
        QStringList arguments;
        // Cases that give no environment run with the test's own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    };
    const Case cases[] = {
        {"no argument", {}},
        {"two arguments", {state, state}},
        {"empty argument", {QString()}},
        {"another folder", {home + QStringLiteral("/Pylora")}},
        {"support folder through a link", {linkedData + QStringLiteral("/Pylora")}},
        {"support folder through a link, as configured", {linkedData + QStringLiteral("/Pylora")}, throughLink},
    };
    for (const Case &c : cases) {
        QByteArray output;
        EXPECT_EQ(runInstaller(c.arguments, &output, c.environment), UpdateInstaller::UsageStatus) << c.name;
        EXPECT_TRUE(output.isEmpty()) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(state + QStringLiteral("/update-installer.lock")));
    EXPECT_EQ(readAll(state + QStringLiteral("/app-update.json")), before);
}

// While the test holds the install lock, the installer exits 0, prints nothing and leaves the
// record as it was.
TEST_F(UpdateInstallerTest, BusyInstallLockEndsTheRunSilently)
{
    const QByteArray before = readAll(state + QStringLiteral("/app-update.json"));
    UpdateInstallLock held(state);
    QByteArray output;
    EXPECT_EQ(runInstaller({state}, &output), 0);
    EXPECT_TRUE(output.isEmpty());
    EXPECT_EQ(readAll(state + QStringLiteral("/app-update.json")), before);
}

// Started by the test instead of the installed app, the installer sends no "ready" and leaves the
// record and the installed build untouched.
TEST_F(UpdateInstallerTest, RunNotStartedByTheInstalledAppRecordsNothing)
{
    const QByteArray before = readAll(state + QStringLiteral("/app-update.json"));
    QByteArray output;
    EXPECT_EQ(runInstaller({state}, &output), 0);
    EXPECT_TRUE(output.isEmpty()) << "no \"ready\" for a stranger";
    EXPECT_EQ(readAll(state + QStringLiteral("/app-update.json")), before);
    EXPECT_EQ(buildOf(destination), QStringLiteral("120"));
}

// Each script other than "install" must end as Cancelled with only "ready" sent and no relaunch.
// Resaving the record and removing the transcript makes each script start from Stopped with an
// empty transcript.
TEST_F(UpdateInstallerTest, AnythingButInstallCancelsWithoutRelaunch)
{
    for (const char *script : {"close", "wrong", "silent"}) {
        record.save(state);
        QFile::remove(transcriptPath());
        runApp(QString::fromLatin1(script));
        const MacUpdateTransaction result = settled(false);
        EXPECT_EQ(result.phase, Phase::Cancelled) << script;
        EXPECT_EQ(result.detail, QStringLiteral("安装已取消。")) << script;
        EXPECT_EQ(transcript(), QByteArray("ready\n")) << script;
        EXPECT_FALSE(QFileInfo::exists(markerPath())) << script;
        EXPECT_EQ(buildOf(destination), QStringLiteral("120")) << script;
    }
}

TEST_F(UpdateInstallerTest, GatewayStillRunningCancelsBeforeReady)
{
    WaitingProcess gateway(QStringLiteral(FAKE_APP_PATH));
    // The transaction lists the live child as a process still to exit, so the installer finds it
    // running and cancels.
    record.processes = {*UpdateProcess::inspect(gateway.pid)};
    record.save(state);
    runApp(QStringLiteral("install"));
    const MacUpdateTransaction result = settled(false);
    EXPECT_EQ(result.phase, Phase::Cancelled);
    EXPECT_EQ(result.detail, QStringLiteral("旧 Gateway 或子进程仍在退出，尚未替换 App。"));
    // "<eof>" instead of "ready" shows the installer cancelled before telling the app it was
    // ready.
    EXPECT_EQ(transcript(), QByteArray("<eof>\n"));
    EXPECT_FALSE(QFileInfo::exists(markerPath()));
}

// The test holds the operation lock exclusively for the whole run, closing it only after settled.
// The installer gets through "ready" and "committed", then fails and relaunches the old app with
// "-n" and its path.
TEST_F(UpdateInstallerTest, HeldOperationLockFailsAndRelaunchesTheOldApp)
{
    const QByteArray lockPath = QFile::encodeName(state + QStringLiteral("/gateway-operation.lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    runApp(QStringLiteral("install"));
    const MacUpdateTransaction result = settled(true);
    ::close(lock);
    EXPECT_EQ(result.phase, Phase::Failed);
    EXPECT_EQ(result.detail, QStringLiteral("Gateway 管理操作仍在进行，安装已取消。"));
    EXPECT_EQ(transcript(), QByteArray("ready\ncommitted\n"));
    EXPECT_EQ(buildOf(destination), QStringLiteral("120"));
    const QString executable = UpdateInstaller::appExecutable(destination);
    EXPECT_EQ(QString::fromUtf8(marker()), QStringLiteral("relaunched %1 -n %2\n").arg(executable, destination));
}

// Each tampering happens after staging; every case must fail with its own message, keep build 120
// installed and relaunch the old app.
TEST_F(UpdateInstallerTest, TamperedFilesFailTheInstallAndKeepTheOldApp)
{
    struct Case {
        const char *name;
        std::function<void()> tamper;
        QString detail;
    };
    const Case cases[] = {
        {"package changed",
         [&] { QFile f(record.package(state)); f.open(QIODevice::ReadWrite); f.seek(100); f.write("x"); },
         QStringLiteral("更新包签名无效，原服务保持运行。")},
        {"candidate changed",
         [&] { test::writeFile(record.candidate(state) + QStringLiteral("/Contents/Resources/Gateway/build-id"), NewGatewayBuild.toUtf8() + "\n\n"); },
         QStringLiteral("Developer ID 或 App 内容校验失败。")},
        {"replacement with an extra file",
         [&] { test::writeFile(record.replacement() + QStringLiteral("/Contents/MacOS/extra"), "x"); },
         QStringLiteral("Developer ID 或 App 内容校验失败。")},
        {"replacement of another Gateway build",
         [&] {
             // The replacement is rebuilt and re-signed correctly, but with a Gateway build that
             // differs from record.gatewayBuild, so only the Gateway build check fails.
             QDir(record.replacement()).removeRecursively();
             makeApp(record.replacement(), QStringLiteral("140"), QString(64, QLatin1Char('e')));
         },
         QStringLiteral("Gateway 构建校验失败。")},
    };
    for (const Case &c : cases) {
        // Clears the updates folder, the installed app and the previous marker, so stage() starts
        // fresh and no earlier relaunch counts.
        QDir(state + QStringLiteral("/Updates")).removeRecursively();
        QDir(home + QStringLiteral("/Applications")).removeRecursively();
        QFile::remove(markerPath());
        stage();
        c.tamper();
        runApp(QStringLiteral("install"));
        const MacUpdateTransaction result = settled(true);
        EXPECT_EQ(result.phase, Phase::Failed) << c.name;
        EXPECT_EQ(result.detail, c.detail) << c.name;
        EXPECT_EQ(buildOf(destination), QStringLiteral("120")) << c.name;
        EXPECT_TRUE(marker().startsWith("relaunched ")) << c.name;
    }
}

TEST_F(UpdateInstallerTest, ExchangesTheAppsAndRelaunchesTheNewOne)
{
    record.automatic = true;
    record.save(state);
    // Left by an installer killed during its exchange probe.
    for (const QString &probe : record.exchangeProbes())
        QDir().mkpath(probe);
    runApp(QStringLiteral("install"));
    const MacUpdateTransaction result = settled(true);
    EXPECT_EQ(result.phase, Phase::Installed);
    EXPECT_FALSE(result.detail);
    EXPECT_EQ(transcript(), QByteArray("ready\ncommitted\n"));
    EXPECT_EQ(buildOf(destination), QStringLiteral("140"));
    // The exchange swaps the two bundles, so the replacement path now holds build 120.
    EXPECT_EQ(buildOf(record.replacement()), QStringLiteral("120")) << "the old app waits beside it for the clean-up";
    for (const QString &probe : record.exchangeProbes())
        EXPECT_FALSE(QFileInfo::exists(probe)) << probe.toStdString();
    const QString executable = UpdateInstaller::appExecutable(destination);
    // With automatic set, the relaunch arguments expected are "-n -g -j" followed by the app's
    // path.
    EXPECT_EQ(QString::fromUtf8(marker()), QStringLiteral("relaunched %1 -n -g -j %2\n").arg(executable, destination));
    EXPECT_NO_THROW(UpdateFiles::verifyApp(destination, test::ReleaseID, QStringLiteral("140"), signing.keys()));
    // The install lock is free again for the relaunched app.
    EXPECT_NO_THROW(UpdateInstallLock{state});
}

// The run in-process, with the wait for the app shortened and the relaunch recorded.
class UpdateInstallerRunTest : public UpdateInstallerTest {
protected:
    // Two close-on-exec pipes: the installer reads commands from input[0] and writes to output[1],
    // while the test writes to input[1] and reads output[0]. The app wait is cut to 300 ms, the
    // parent is fixed to the given process, and a relaunch is only appended to relaunches.
    UpdateInstaller::Options options(const UpdateProcess &parent)
    {
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        UpdateInstaller::Options result;
        result.input = input[0];
        result.output = output[1];
        result.appExitWait = std::chrono::milliseconds(300);
        result.parent = [parent] { return parent; };
        result.relaunch = [this](const MacUpdateTransaction &t) { relaunches.append(t); };
        result.releaseEnvironment = {QStringLiteral("updates.example.test"), buildArchitecture(), QVersionNumber(6, 1)};
        result.keys = signing.keys();
        return result;
    }
    // Closes whichever pipe ends are still open; OriginChecksEndTheRunWithoutARecord also calls it
    // between cases.
    void TearDown() override
    {
        for (int fd : {input[0], input[1], output[0], output[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // Closing the test's copy of the write end first lets read return 0 once the output is
    // drained, instead of blocking forever.
    QByteArray readOutput()
    {
        ::close(output[1]);
        output[1] = -1;
        QByteArray bytes;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(output[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    QList<MacUpdateTransaction> relaunches;
};

TEST_F(UpdateInstallerRunTest, AppThatDoesNotQuitFailsAndIsRelaunchedBeside)
{
    WaitingProcess app(UpdateInstaller::appExecutable(destination));
    UpdateInstaller installer(options(*UpdateProcess::inspect(app.pid)));
    // The command is already waiting in the pipe when run starts; the 8 bytes include the newline.
    ASSERT_EQ(::write(input[1], "INSTALL\n", 8), 8);
    EXPECT_EQ(installer.run({state}), 0);
    EXPECT_EQ(readOutput(), QByteArray("ready\ncommitted\n"));
    const MacUpdateTransaction result = outcome();
    EXPECT_EQ(result.phase, Phase::Failed);
    EXPECT_EQ(result.detail, QStringLiteral("App 没有退出，安装已取消。"));
    ASSERT_EQ(relaunches.size(), 1);
    EXPECT_EQ(relaunches.first().relaunchArguments(), (QStringList{"-n", destination}));
    EXPECT_EQ(buildOf(destination), QStringLiteral("120"));
}

// The installer runs on a thread. Once it has sent "ready", the record is replaced by a folder, so
// the write after INSTALL fails. It must then never send "committed" and never relaunch.
TEST_F(UpdateInstallerRunTest, NoRelaunchWhenInstallingCannotBeRecorded)
{
    WaitingProcess app(UpdateInstaller::appExecutable(destination));
    UpdateInstaller installer(options(*UpdateProcess::inspect(app.pid)));
    std::thread run([&] { installer.run({state}); });
    char ready[6] = {};
    // The read blocks until all six bytes of "ready\n" arrive, so the record is swapped only after
    // the installer has read it.
    ASSERT_EQ(::read(output[0], ready, sizeof ready), 6);
    // The record can no longer be replaced: a folder now stands in its place.
    const QString recordPath = state + QStringLiteral("/app-update.json");
    QFile::remove(recordPath);
    QDir().mkdir(recordPath);
    ASSERT_EQ(::write(input[1], "INSTALL\n", 8), 8);
    run.join();
    EXPECT_EQ(readOutput(), QByteArray()) << "never \"committed\": the app keeps running";
    EXPECT_FALSE(installer.relaunchRequested());
    EXPECT_TRUE(relaunches.isEmpty()) << "no second copy beside the running app";
}

// Each case saves a changed record or names a foreign parent, and gives the installer end of
// input. Each must end with exit 0, no output, the record's bytes unchanged, no accepted
// transaction and no relaunch.
TEST_F(UpdateInstallerRunTest, OriginChecksEndTheRunWithoutARecord)
{
    WaitingProcess installedApp(UpdateInstaller::appExecutable(destination));
    WaitingProcess stranger(QStringLiteral(FAKE_APP_PATH));
    struct Case {
        const char *name;
        std::function<void(MacUpdateTransaction &)> change;
        pid_t parent;
    };
    const Case cases[] = {
        {"not stopped yet", [](MacUpdateTransaction &t) { t.phase = Phase::Ready; }, installedApp.pid},
        {"already installed", [](MacUpdateTransaction &t) { t.phase = Phase::Installed; }, installedApp.pid},
        {"acceptance edition in the release folder",
         [&](MacUpdateTransaction &t) {
             t.bundleID = test::AcceptanceID;
             t.destination = MacUpdateTransaction::destinationURL(home + QStringLiteral("/Applications/Pylora Acceptance.app"));
         },
         installedApp.pid},
        {"started by another program", [](MacUpdateTransaction &) {}, stranger.pid},
    };
    for (const Case &c : cases) {
        MacUpdateTransaction changed = record;
        c.change(changed);
        changed.save(state);
        const QByteArray before = readAll(state + QStringLiteral("/app-update.json"));
        // options() opens new pipes for this case; the previous case's pipes were closed at the
        // end of its iteration.
        UpdateInstaller installer(options(*UpdateProcess::inspect(c.parent)));
        ::close(input[1]);
        input[1] = -1;
        // End of input lets run return even if it were to wait for a command.
        EXPECT_EQ(installer.run({state}), 0) << c.name;
        EXPECT_EQ(readOutput(), QByteArray()) << c.name;
        EXPECT_EQ(readAll(state + QStringLiteral("/app-update.json")), before) << c.name;
        EXPECT_FALSE(installer.acceptedTransaction()) << c.name;
        EXPECT_TRUE(relaunches.isEmpty()) << c.name;
        TearDown();
        // Reset to -1 so the fixture's own TearDown, run once the test ends, does not close these
        // descriptors again.
        input[0] = input[1] = output[0] = output[1] = -1;
    }
}

namespace {

// The state letter of a process ('T' stopped, 'Z' zombie ...); 0 once it is gone.
char processState(pid_t pid)
{
    // The state letter follows the last ')' and one space; searching from the end handles a
    // command name that itself contains ')' or spaces.
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() ? char(0) : stat.at(close + 2);
}

} // namespace

// Killed on either side of the exchange, the installer leaves a whole app in each place, the
// record in "installing" for the relaunched app's recovery, both locks free and no relaunch.
TEST_F(UpdateInstallerTest, KilledAroundTheExchangeLeavesBothAppsWhole)
{
#ifndef PYLORA_TEST_HOOKS
    // GTEST_SKIP returns from the test, so the code below runs only in a build with the hooks.
    GTEST_SKIP() << "stop points exist only in the test build";
#endif
    const struct {
        const char *point;
        QString installed;
        QString beside;
    } cases[] = {
        {"before-exchange", QStringLiteral("120"), QStringLiteral("140")},
        {"after-exchange", QStringLiteral("140"), QStringLiteral("120")},
    };
    // The installer writes "<point> <pid>" into this file when it stops itself at the named point.
    const QString report = home + QStringLiteral("/stops");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.point);
        // Removes the previous case's replacement and update folder so stage() starts from
        // nothing.
        QDir(record.replacement()).removeRecursively();
        QDir(record.directory(state)).removeRecursively();
        for (const QString &file : {transcriptPath(), markerPath(), report})
            QFile::remove(file);
        stage();

        // The stop point is read by the installer the app starts.
        qputenv("PYLORA_TEST_STOP_AT", c.point);
        qputenv("PYLORA_TEST_STOP_REPORT", QFile::encodeName(report));
        // The stop variables are set only around runApp, so the app and the installer it starts
        // inherit them, but later runs in this process do not.
        runApp(QStringLiteral("install"));
        qunsetenv("PYLORA_TEST_STOP_AT");
        qunsetenv("PYLORA_TEST_STOP_REPORT");
        pid_t held = 0;
        ASSERT_TRUE(waitUntil([&] {
            const QByteArray line = readAll(report).trimmed();
            // The pid is parsed after the point name and one separator; the line does not count
            // until it begins with this case's point.
            held = line.startsWith(c.point) ? line.mid(qsizetype(qstrlen(c.point)) + 1).toInt() : 0;
            // 'T' means stopped, so the kill arrives exactly at the stop point.
            return held > 0 && processState(held) == 'T';
        })) << "the installer never got there";
        // SIGKILL gives the installer no chance to clean up, which is the case the test checks.
        ASSERT_EQ(::kill(held, SIGKILL), 0);
        // A zombie counts as gone because the app started the installer, so this test is not its
        // parent and cannot reap it.
        ASSERT_TRUE(waitUntil([&] { return processState(held) == 0 || processState(held) == 'Z'; }));

        // The record stays in Installing for the relaunched app's recovery, and each place must
        // hold a whole, verifiable app of the expected build.
        EXPECT_EQ(outcome().phase, Phase::Installing);
        EXPECT_EQ(buildOf(destination), c.installed);
        EXPECT_EQ(buildOf(record.replacement()), c.beside);
        EXPECT_NO_THROW(UpdateFiles::verifyApp(destination, test::ReleaseID, c.installed, signing.keys()));
        EXPECT_NO_THROW(UpdateFiles::verifyApp(record.replacement(), test::ReleaseID, c.beside, signing.keys()));
        EXPECT_NO_THROW(UpdateInstallLock{state});
        // Opened without O_CREAT, so the operation lock file must already exist; the non-blocking
        // flock succeeds only if no one still holds it.
        const int operation = ::open(QFile::encodeName(state + QStringLiteral("/gateway-operation.lock")).constData(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(operation, 0);
        EXPECT_EQ(::flock(operation, LOCK_EX | LOCK_NB), 0);
        ::close(operation);
        EXPECT_TRUE(marker().isEmpty()) << "relaunched after a kill";
    }
}
