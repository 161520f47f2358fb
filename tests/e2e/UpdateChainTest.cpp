// An app update for real: the installed development bundle (build 1) finds build 2 in a feed
// served over HTTPS by a local server, downloads and verifies it, holds the Gateway stand-in for
// maintenance, hands over to the installer, which exchanges the apps and relaunches the new
// one, which recovers the Gateway and cleans up. Then the acceptance edition's cycle, which takes
// its verification snapshot inside the maintenance window, and the cycle killed at each step.
#include "BundleChain.h"

#include "common/Preferences.h"
#include "installer/PyloraPaths.h"
#include "installer/UpdateProcess.h"
#include "installer/UpdateSettings.h"
#include "installer/UpdateVerification.h"
#include "platform/AppBundle.h"
#include "platform/GatewayServiceManaging.h"
#include "lifecycle/UpdateMaintenanceGuard.h"
#include "update/UpdateNetwork.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace pylora;
using namespace pylora::test;
using installer::UpdateProcess;
using namespace std::chrono;

namespace {

const QString ReleaseTool = QStringLiteral(PYLORA_RELEASE_TOOL);
const QString DevKeys = QStringLiteral(PYLORA_DEV_KEYS);
const QString Node = QStringLiteral(PYLORA_NODE);
const QString ServerScript = QStringLiteral(PYLORA_UPDATE_SERVER_SCRIPT);
const QString NextVersion = QStringLiteral("1.0.1");
const QString NextBuild = QStringLiteral("2");

// Limits only bound a failure; a loaded machine verifies a bundle (node inside) slowly.
constexpr seconds StartLimit{60};
constexpr seconds CycleLimit{200};

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Runs a tool to its end and gives its output; a failure fails the test.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120'000);
    const QByteArray error = process.readAllStandardError();
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": " << error.toStdString();
    return process.readAllStandardOutput();
}

// The edition a cycle runs. Its bundle identifier chooses the app's name and place, its support
// folder, its login service and its defaults.
struct Edition {
    QString identifier;
    bool acceptance = false;
};
const Edition Release{QStringLiteral("works.vandrelle.pylora.macos"), false};
const Edition Acceptance{QStringLiteral("works.vandrelle.pylora.macos.acceptance"), true};

QString buildIdOf(const QString &bundle)
{
    return QString::fromUtf8(readFile(bundle + QStringLiteral("/Contents/Resources/Gateway/build-id"))).trimmed();
}
QString bundleVersionOf(const QString &bundle)
{
    return platform::AppBundle::at(bundle).stringValue(QStringLiteral("CFBundleVersion")).value_or(QString());
}

// Turns a copy of the development bundle (the release edition) into `edition`'s app: its
// identifier and its login service's definition. The caller signs it again.
void adaptToEdition(const QString &bundle, const Edition &edition)
{
    if (!edition.acceptance)
        return;
    QJsonObject info = QJsonDocument::fromJson(readFile(bundle + QStringLiteral("/Contents/Info.json"))).object();
    info.insert(QStringLiteral("CFBundleIdentifier"), edition.identifier);
    writeFile(bundle + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson());
    const QString releaseDefinition = bundle + QLatin1Char('/') + platform::GatewayServiceDefinition::relativePath(installer::PyloraPaths::agent(false));
    QJsonObject definition = QJsonDocument::fromJson(readFile(releaseDefinition)).object();
    definition.insert(QStringLiteral("Label"), installer::PyloraPaths::agent(true));
    writeFile(bundle + QLatin1Char('/') + platform::GatewayServiceDefinition::relativePath(installer::PyloraPaths::agent(true)),
              QJsonDocument(definition).toJson());
    QFile::remove(releaseDefinition);
}

// The development bundle, with its keys, as a release would ship it.
installer::UpdateKeys keysOf(const QString &bundle)
{
    const platform::AppBundle app = platform::AppBundle::at(bundle);
    return {app.stringValue(QStringLiteral("SUPublicEDKey")).value_or(QString()),
            app.stringValue(QStringLiteral("PyloraAppSigningPublicKey")).value_or(QString())};
}

// Build 2: the development bundle with a version, a build and a Gateway build id of its own,
// signed, packed and offered in a feed by the release tool, as a release is published.
struct NextRelease {
    QString gatewayBuild;
    QByteArray feed;
    QString packagePath; // under the served folder, by the path of its URL
};

NextRelease publishNextRelease(const QString &work, const QString &served, const Edition &edition)
{
    NextRelease next;
    const QString bundle = work + QStringLiteral("/next/Pylora.app");
    QDir().mkpath(QFileInfo(bundle).path());
    runTool(QStringLiteral("cp"), {QStringLiteral("-a"), devBundle(), bundle});
    QJsonObject info = QJsonDocument::fromJson(readFile(bundle + QStringLiteral("/Contents/Info.json"))).object();
    info.insert(QStringLiteral("CFBundleVersion"), NextBuild);
    info.insert(QStringLiteral("CFBundleShortVersionString"), NextVersion);
    writeFile(bundle + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson());
    next.gatewayBuild = QString::fromLatin1(QCryptographicHash::hash(buildIdOf(devBundle()).toLatin1() + NextBuild.toLatin1(),
                                                                     QCryptographicHash::Sha256).toHex());
    writeFile(bundle + QStringLiteral("/Contents/Resources/Gateway/build-id"), next.gatewayBuild.toLatin1() + '\n');
    adaptToEdition(bundle, edition);
    runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("go-w"), bundle});
    runTool(ReleaseTool, {QStringLiteral("sign-bundle"), bundle, DevKeys + QStringLiteral("/app-signing.key")});

    const auto environment = installer::ReleaseEnvironment::current();
    const QString urlPath = QStringLiteral("/linux/stable/") + NextVersion + QLatin1Char('-') + environment.architecture + QStringLiteral(".tar");
    next.packagePath = served + urlPath;
    QDir().mkpath(QFileInfo(next.packagePath).path());
    runTool(ReleaseTool, {QStringLiteral("pack"), bundle, next.packagePath});
    next.feed = runTool(ReleaseTool, {QStringLiteral("feed"), next.packagePath, DevKeys + QStringLiteral("/update.key"),
                                      QStringLiteral("https://") + environment.downloadHost + urlPath, NextVersion, NextBuild,
                                      QStringLiteral("1.0")});
    return next;
}

// A test certificate authority and a server certificate for the update hosts, made now.
struct Certificates {
    QString authority;
    QString certificate;
    QString key;
};

Certificates makeCertificates(const QString &folder, const QStringList &hosts)
{
    Certificates made{folder + QStringLiteral("/ca.pem"), folder + QStringLiteral("/server.pem"), folder + QStringLiteral("/server.key")};
    QStringList names;
    for (const QString &host : hosts)
        names.append(QStringLiteral("DNS:") + host);
    writeFile(folder + QStringLiteral("/san.cnf"), "subjectAltName=" + names.join(QLatin1Char(',')).toLatin1() +
                                                       "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    const QString openssl = QStringLiteral("openssl");
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    runTool(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                         QStringList{QStringLiteral("-keyout"), folder + QStringLiteral("/ca.key"), QStringLiteral("-out"), made.authority,
                                     QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Pylora Update Test CA")});
    runTool(openssl, QStringList{QStringLiteral("req")} + ec +
                         QStringList{QStringLiteral("-keyout"), made.key, QStringLiteral("-out"), folder + QStringLiteral("/server.csr"),
                                     QStringLiteral("-subj"), QStringLiteral("/CN=") + hosts.first()});
    runTool(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), folder + QStringLiteral("/server.csr"),
                      QStringLiteral("-CA"), made.authority, QStringLiteral("-CAkey"), folder + QStringLiteral("/ca.key"),
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), made.certificate, QStringLiteral("-days"),
                      QStringLiteral("2"), QStringLiteral("-extfile"), folder + QStringLiteral("/san.cnf")});
    return made;
}

struct HealthReply {
    bool managed = false;
    QString buildId;
    QString hostId;
    QString instanceId;
};

std::optional<HealthReply> health(quint16 port)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)));
    request.setTransferTimeout(3000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    spinUntil([&] { return reply->isFinished(); }, seconds(10));
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    const QJsonObject runtime = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("runtime")).toObject();
    return HealthReply{runtime.value(QStringLiteral("managed")).toBool(), runtime.value(QStringLiteral("buildId")).toString(),
                       runtime.value(QStringLiteral("hostId")).toString(), runtime.value(QStringLiteral("instanceId")).toString()};
}

// A process's state letter ('R', 'S', 'T' stopped, 'Z' zombie ...); 0 when it is gone.
char processState(qint32 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() ? 0 : stat.at(close + 2);
}

bool gone(qint32 pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

// The running copies of the app and of the installer under this test's home.
QList<qint32> processesRunning(const QString &suffix)
{
    QList<qint32> found;
    const QString home = QDir::homePath() + QLatin1Char('/');
    QList<UpdateProcess> processes;
    // The listing fails when the process table changes under it; a second look settles it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            processes = UpdateProcess::all();
            break;
        } catch (const Error &) {
        }
    }
    for (const UpdateProcess &process : processes) {
        const QString executable = process.executable.section(QStringLiteral(" (deleted)"), 0, 0);
        if (executable.startsWith(home) && executable.endsWith(suffix) && !gone(process.pid))
            found.append(process.pid);
    }
    return found;
}
QList<qint32> appsRunning() { return processesRunning(QStringLiteral("/Contents/MacOS/Pylora")); }

// Everything one cycle needs: the installed bundle and its Gateway (the chain every chain test
// runs, without the test's own models: the app holds them), the served release and the app's
// processes; all of them are stopped on the way out, whatever happened.
class UpdateChain {
public:
    explicit UpdateChain(Edition chosen = Release)
        : edition(std::move(chosen)),
          chain(edition.identifier + QStringLiteral(".json"), {}, BundleChain::Models::Later,
                edition.acceptance ? BundleChain::Edition::Acceptance : BundleChain::Edition::Release)
    {
        served = work.path() + QStringLiteral("/served");
        stopReport = work.path() + QStringLiteral("/stops");
        if (edition.acceptance) {
            adaptToEdition(installedBundle(), edition);
            runTool(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("go-w"), installedBundle()});
            runTool(ReleaseTool, {QStringLiteral("sign-bundle"), installedBundle(), DevKeys + QStringLiteral("/app-signing.key")});
        }
        installCodex();
        next = publishNextRelease(work.path(), served, edition);
        startServer();

        // Automatic updates on, the Gateway wanted: the app updates itself in the background.
        // (The chain's defaults are the app's: named after its bundle identifier.)
        EXPECT_EQ(chain.preferences.filePath(), Preferences::defaultFilePath(edition.identifier));
        chain.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
        chain.preferences.setValue(QStringLiteral("appUpdate.schedule"), QJsonObject{{QStringLiteral("enabled"), true}});

        // The Gateway runs before the app starts, as after a login.
        runTask(chain.service->registerService());
        const bool up = spinUntil([&] { return health(chain.port).has_value(); }, StartLimit);
        EXPECT_TRUE(up) << readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")).toStdString();
        firstInstance = up ? health(chain.port)->instanceId : QString();
    }

    ~UpdateChain()
    {
        for (const QString &suffix : {QStringLiteral("/Contents/MacOS/Pylora"), QStringLiteral("/PyloraUpdateInstaller")}) {
            for (qint32 pid : processesRunning(suffix)) {
                ::kill(pid, SIGCONT);
                ::kill(pid, SIGTERM);
            }
        }
        spinUntil([] { return appsRunning().isEmpty(); }, seconds(10));
        for (qint32 pid : appsRunning())
            ::kill(pid, SIGKILL);
        apps.clear();
        server.kill();
        server.waitForFinished();
        // The chain unregisters the login service as it goes.
    }

    // Starts the installed app hidden (as a login would) or with its window, optionally held at
    // a stop point.
    void startApp(const QString &stopAt = {}, bool hidden = true)
    {
        auto app = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PYLORA_TEST_UPDATE_CA"), certificates.authority);
        environment.insert(QStringLiteral("PYLORA_TEST_UPDATE_SERVER"), QStringLiteral("127.0.0.1:%1").arg(serverPort));
        environment.remove(QStringLiteral("PYLORA_TEST_STOP_AT"));
        for (const QString &key : appEnvironment.keys())
            environment.insert(key, appEnvironment.value(key));
        if (!stopAt.isEmpty()) {
            environment.insert(QStringLiteral("PYLORA_TEST_STOP_AT"), stopAt);
            environment.insert(QStringLiteral("PYLORA_TEST_STOP_REPORT"), stopReport);
        }
        app->setProcessEnvironment(environment);
        app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app->setStandardOutputFile(QProcess::nullDevice());
        app->start(installedBundle() + QStringLiteral("/Contents/MacOS/Pylora"), hidden ? QStringList{QStringLiteral("-j")} : QStringList());
        ASSERT_TRUE(app->waitForStarted());
        apps.push_back(std::move(app));
    }

    // The feed appears once the app has its Gateway in hand, so that the update finds the
    // lifecycle idle, as it is after any start.
    void publishFeedOnceReady()
    {
        // The app logs "ready" only for a Gateway it started; one it found running shows as its
        // first check reaching the server, which holds that request until the feed is there.
        const QString log = supportFolder() + QStringLiteral("/Logs/host-startup.log");
        ASSERT_TRUE(spinUntil([&] { return readFile(log).contains("ready instance=") || serverLog.contains("GET /updates/appcast.xml"); }, StartLimit))
            << readFile(log).toStdString();
        writeFile(served + QStringLiteral("/updates/.appcast.xml"), next.feed);
        ASSERT_TRUE(QFile::rename(served + QStringLiteral("/updates/.appcast.xml"), served + QStringLiteral("/updates/appcast.xml")));
    }

    // The process held at `point`, once it got there.
    std::optional<qint32> stoppedAt(const QString &point)
    {
        std::optional<qint32> pid;
        spinUntil([&] {
            for (const QByteArray &line : readFile(stopReport).split('\n')) {
                if (line.startsWith(point.toLatin1() + ' '))
                    pid = line.mid(point.size() + 1).toInt();
            }
            return pid && processState(*pid) == 'T';
        }, CycleLimit);
        if (pid && processState(*pid) == 'T')
            return pid;
        return std::nullopt;
    }

    QString supportFolder() const { return test::supportFolder(edition.acceptance); }
    QString installedBundle() const { return chain.bundle; }
    std::optional<HealthReply> gateway() const { return health(chain.port); }
    QString record() const { return supportFolder() + QStringLiteral("/app-update.json"); }
    bool runsTheNextBuildAndIsCleanedUp() const
    {
        const auto running = gateway();
        return running && running->buildId == next.gatewayBuild && updateFilesGone();
    }
    bool updateFilesGone() const
    {
        const QStringList left = QDir(supportFolder() + QStringLiteral("/Updates")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QStringList replacements = QDir(QFileInfo(installedBundle()).path())
                                             .entryList({QStringLiteral(".Pylora-update-*")}, QDir::AllEntries | QDir::Hidden);
        return !QFile::exists(record()) && left.isEmpty() && replacements.isEmpty();
    }
    QString maintenancePhase() const
    {
        return QJsonDocument::fromJson(readFile(supportFolder() + QStringLiteral("/update-maintenance.json"))).object().value(QStringLiteral("phase")).toString();
    }
    std::string diagnostics() const
    {
        return (QStringLiteral("\nrecord: ") + QString::fromUtf8(readFile(record())) + QStringLiteral("\nmaintenance: ") +
                QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/update-maintenance.json"))) + QStringLiteral("\nstartup log:\n") +
                QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/Logs/host-startup.log"))) + QStringLiteral("\nserver:\n") +
                QString::fromUtf8(serverLog))
            .toStdString();
    }

    const Edition edition;
    BundleChain chain;
    QTemporaryDir work;
    QString served;
    QString stopReport;
    NextRelease next;
    Certificates certificates;
    QProcess server;
    quint16 serverPort = 0;
    QByteArray serverLog;
    std::vector<std::unique_ptr<QProcess>> apps;
    QString firstInstance;
    // Added to the environment of every app the test starts.
    QProcessEnvironment appEnvironment;

private:
    // The machine has no Codex CLI; the app looks for one whenever it starts the Gateway.
    static void installCodex()
    {
        const QString codex = QDir::homePath() + QStringLiteral("/.local/bin/codex");
        writeFile(codex, "#!/bin/sh\necho codex-cli 0.0.0\n");
        QFile::setPermissions(codex, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void startServer()
    {
        certificates = makeCertificates(work.path(), update::UpdateNetwork::configured().feedHosts);
        QDir().mkpath(served + QStringLiteral("/updates"));
        QObject::connect(&server, &QProcess::readyReadStandardOutput, &server, [this] { serverLog += server.readAllStandardOutput(); });
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(Node, {ServerScript, certificates.certificate, certificates.key, served});
        ASSERT_TRUE(spinUntil([&] { return serverLog.contains('\n'); }, StartLimit));
        ASSERT_TRUE(serverLog.startsWith("listening "));
        serverPort = quint16(serverLog.mid(10, serverLog.indexOf('\n') - 10).toInt());
    }
};

// The state every run must reach: one managing copy of the app, no update hold, the Gateway
// back with the installed bundle's build, and the installed bundle whole.
void expectSoundState(UpdateChain &chain, const QString &build)
{
    std::optional<HealthReply> gateway;
    const bool settled = spinUntil([&] {
        gateway = chain.gateway();
        return gateway && gateway->buildId == buildIdOf(chain.installedBundle()) && !update::isUpdateMaintenanceActive(chain.supportFolder());
    }, CycleLimit);
    EXPECT_TRUE(settled) << chain.diagnostics();
    ASSERT_TRUE(gateway) << chain.diagnostics();
    EXPECT_TRUE(gateway->managed);
    EXPECT_EQ(gateway->hostId, QStringLiteral("host_e2e"));
    EXPECT_EQ(bundleVersionOf(chain.installedBundle()), build);
    try {
        EXPECT_EQ(installer::UpdateFiles::verifyApp(chain.installedBundle(), chain.edition.identifier, build,
                                                    keysOf(chain.installedBundle())),
                  buildIdOf(chain.installedBundle()));
    } catch (const Error &error) {
        ADD_FAILURE() << "the installed app does not verify: " << error.description().toStdString();
    }
    EXPECT_NE(chain.maintenancePhase(), QStringLiteral("prepared"));
    EXPECT_NE(chain.maintenancePhase(), QStringLiteral("stopping"));
    EXPECT_EQ(appsRunning().size(), 1);
}

} // namespace

TEST(UpdateChain, DevelopmentBundleUpdatesItselfToTheNextBuild)
{
    UpdateChain chain;
    ASSERT_FALSE(chain.firstInstance.isEmpty());
    chain.startApp();
    chain.publishFeedOnceReady();

    // The relaunched build 2 recovers the Gateway and removes every update file.
    const bool finished = spinUntil([&] { return chain.runsTheNextBuildAndIsCleanedUp(); }, CycleLimit);
    ASSERT_TRUE(finished) << chain.diagnostics();
    EXPECT_EQ(chain.maintenancePhase(), QStringLiteral("cancelled"));
    expectSoundState(chain, NextBuild);
    EXPECT_NE(chain.gateway()->instanceId, chain.firstInstance);
    // The package was fetched once, whole, from the download host's path.
    EXPECT_EQ(chain.serverLog.count("GET /linux/stable/"), 1) << chain.diagnostics();
}

// The user installs from the sidebar while the settings page holds a device name not applied:
// the app ends for the installer all the same (the draft goes, as on any relaunch), within the
// installer's wait, and cleanly.
TEST(UpdateChain, AnUnappliedSettingsEditDoesNotHoldTheAppAtTheHandOver)
{
    UpdateChain chain;
    ASSERT_FALSE(chain.firstInstance.isEmpty());
    chain.appEnvironment.insert(QStringLiteral("PYLORA_TEST_PRESS_INSTALL_WITH_NAME"), QStringLiteral("改过的名字"));
    chain.startApp({}, false);
    chain.publishFeedOnceReady();

    QProcess &first = *chain.apps.front();
    ASSERT_TRUE(spinUntil([&] { return first.state() == QProcess::NotRunning; }, CycleLimit)) << chain.diagnostics();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);

    const bool finished = spinUntil([&] { return chain.runsTheNextBuildAndIsCleanedUp(); }, CycleLimit);
    ASSERT_TRUE(finished) << chain.diagnostics();
    expectSoundState(chain, NextBuild);
}

namespace {

// The acceptance edition's verification program: builds the snapshot from the request on its
// standard input and records the Gateway's hold as it found it.
const char SnapshotScript[] = R"PY(import hashlib, json, os, sys
request = json.loads(sys.stdin.read())
with open(os.path.join(os.environ['XDG_DATA_HOME'], 'Pylora Acceptance', 'update-maintenance.json')) as f:
    hold = json.load(f)
snapshot = {'snapshotVersion': 2, 'semantics': {'version': 1}, 'appBuild': request['sourceBuild'],
            'writeGate': {'protected': True, 'phase': 'prepared',
                          'operationId': hashlib.sha256(json.dumps(request['operationId']).encode()).hexdigest()},
            'runtime': {'hostId': request['hostId'], 'instanceId': request['instanceId']},
            'request': request, 'hold': hold}
with open(sys.argv[sys.argv.index('--output') + 1], 'w') as f:
    json.dump(snapshot, f)
)PY";

} // namespace

TEST(UpdateChain, AcceptanceEditionTakesItsSnapshotInsideTheMaintenanceWindow)
{
    UpdateChain chain(Acceptance);
    ASSERT_FALSE(chain.firstInstance.isEmpty());
    const QString snapshots = chain.work.path() + QStringLiteral("/snapshots");
    QDir().mkpath(snapshots);
    const QString script = chain.work.path() + QStringLiteral("/snapshot.py");
    writeFile(script, SnapshotScript);
    chain.appEnvironment.insert(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT"), script);
    chain.appEnvironment.insert(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY"), snapshots);
    chain.startApp();
    chain.publishFeedOnceReady();

    const bool finished = spinUntil([&] { return chain.runsTheNextBuildAndIsCleanedUp(); }, CycleLimit);
    ASSERT_TRUE(finished) << chain.diagnostics();
    expectSoundState(chain, NextBuild);

    // One snapshot, of this update, taken while the Gateway held the window prepared for it.
    const QJsonObject hold = QJsonDocument::fromJson(readFile(chain.supportFolder() + QStringLiteral("/update-maintenance.json"))).object();
    const QString operation = hold.value(QStringLiteral("operationId")).toString();
    EXPECT_EQ(QDir(snapshots).entryList(QDir::Files), QStringList{operation + QStringLiteral("-before.json")});
    const QJsonObject snapshot = QJsonDocument::fromJson(readFile(snapshots + QLatin1Char('/') + operation + QStringLiteral("-before.json"))).object();
    const QJsonObject seen = snapshot.value(QStringLiteral("hold")).toObject();
    EXPECT_EQ(seen.value(QStringLiteral("phase")).toString(), QStringLiteral("prepared"));
    EXPECT_EQ(seen.value(QStringLiteral("operationId")).toString(), operation);
    const QJsonObject request = snapshot.value(QStringLiteral("request")).toObject();
    EXPECT_EQ(request.value(QStringLiteral("action")).toString(), QStringLiteral("prepare"));
    EXPECT_EQ(request.value(QStringLiteral("lease")).toString(), seen.value(QStringLiteral("lease")).toString());
    EXPECT_EQ(request.value(QStringLiteral("instanceId")).toString(), chain.firstInstance);
    EXPECT_EQ(request.value(QStringLiteral("sourceBuild")).toString(), QStringLiteral("1"));
    EXPECT_EQ(request.value(QStringLiteral("targetBuild")).toString(), NextBuild);
}

namespace {

struct StopCase {
    const char *point;
    QString buildAfter;  // the installed build once the restarted app settled
    bool packageKept;    // the staged package stays for the user's install
};

// Printed as its point, so that a failure names the case rather than the record's bytes.
void PrintTo(const StopCase &stop, std::ostream *out) { *out << stop.point; }

class UpdateChainKilled : public testing::TestWithParam<StopCase> {};

} // namespace

TEST_P(UpdateChainKilled, RestartReachesASoundState)
{
    const StopCase stop = GetParam();
    UpdateChain chain;
    ASSERT_FALSE(chain.firstInstance.isEmpty());
    chain.startApp(QString::fromLatin1(stop.point));
    chain.publishFeedOnceReady();

    const auto held = chain.stoppedAt(QString::fromLatin1(stop.point));
    ASSERT_TRUE(held) << "never reached " << stop.point << chain.diagnostics();
    ASSERT_EQ(::kill(*held, SIGKILL), 0);
    ASSERT_TRUE(spinUntil([&] { return gone(*held) && appsRunning().isEmpty(); }, StartLimit)) << chain.diagnostics();

    chain.startApp();
    expectSoundState(chain, stop.buildAfter);
    if (stop.packageKept) {
        EXPECT_TRUE(QFile::exists(chain.record()));
    } else {
        EXPECT_TRUE(spinUntil([&] { return chain.updateFilesGone(); }, CycleLimit)) << chain.diagnostics();
    }
}

INSTANTIATE_TEST_SUITE_P(Points, UpdateChainKilled,
                         testing::Values(StopCase{"downloading", QStringLiteral("1"), false},
                                         StopCase{"verifying", QStringLiteral("1"), false},
                                         StopCase{"staged", QStringLiteral("1"), true},
                                         StopCase{"hold-granted", QStringLiteral("1"), false},
                                         StopCase{"stopping", QStringLiteral("1"), false},
                                         StopCase{"stopped", QStringLiteral("1"), false},
                                         StopCase{"before-exchange", QStringLiteral("1"), false},
                                         StopCase{"after-exchange", QStringLiteral("2"), false},
                                         StopCase{"cleaning-up", QStringLiteral("2"), false}),
                         [](const testing::TestParamInfo<StopCase> &info) {
                             QString name = QString::fromLatin1(info.param.point);
                             name.remove(QLatin1Char('-'));
                             return name.toStdString();
                         });
