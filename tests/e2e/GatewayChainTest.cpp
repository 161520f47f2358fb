// The whole chain for real: the login service's session back end starts the development
// bundle's launcher, which execs node running the Gateway stand-in.
#include "BundleChain.h"

#include "installer/UpdateProcess.h"
#include "installer/UpdateVerification.h"
#include "platform/AppBundle.h"
#include "common/Preferences.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/GatewayStartupError.h"
#include "lifecycle/GatewayStartupSupport.h"
#include "platform/NetworkPathMonitor.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

using namespace pylora;
using namespace pylora::test;
using installer::UpdateProcess;

namespace {

// Waits end as soon as what they wait for happens; the limits only bound a failure, and are
// generous because a loaded machine starts node and the launcher slowly.
constexpr std::chrono::seconds RequestLimit{15};
constexpr std::chrono::seconds StartLimit{60};

// A copy of the development bundle in the test's ~/Applications (links kept as links).
QString installBundle()
{
    const QString target = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    copyDevBundle(target);
    return target;
}

void writeConfiguration(quint16 port)
{
    writeGatewayConfiguration(prepareSupportFolder(), port,
                              {{QStringLiteral("codexExecutable"), QStringLiteral("/usr/bin/true")},
                               {QStringLiteral("codexVersion"), QStringLiteral("codex-cli 0.0.0")}});
}

struct HttpReply {
    int status = 0;
    QJsonObject body;
};

std::optional<HttpReply> get(quint16 port, const QString &path, const QByteArray &token = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path)));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    request.setTransferTimeout(int(std::chrono::milliseconds(RequestLimit).count()));
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (!spinUntil([&] { return reply->isFinished(); }, 2 * RequestLimit))
        return std::nullopt;
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        return std::nullopt;
    return HttpReply{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     QJsonDocument::fromJson(reply->readAll()).object()};
}

std::optional<HttpReply> waitForHealth(quint16 port)
{
    std::optional<HttpReply> health;
    spinUntil([&] { return (health = get(port, QStringLiteral("v1/health"))).has_value(); }, StartLimit);
    return health;
}

bool accepting(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(int(std::chrono::milliseconds(RequestLimit).count()));
}

// Unregisters on the way out, so that a failed assertion leaves no Gateway running.
struct RegisteredService {
    std::unique_ptr<lifecycle::SessionGatewayService> service;
    ~RegisteredService()
    {
        try {
            if (service)
                runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }
};

UpdateProcess processRecord()
{
    const QJsonObject object = QJsonDocument::fromJson(readFile(supportFolder() + QStringLiteral("/gateway-process.json"))).object();
    return UpdateProcess::decode(json::ObjectReader(object));
}

} // namespace

// Another test process's Gateway never answers on a port this one picked: its ports come from a
// block no other living test process holds, outside the range port 0 is given from.
TEST(ChainPorts, EachTestProcessTakesItsPortsFromABlockOfItsOwn)
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    ASSERT_TRUE(range.open(QIODevice::ReadOnly));
    const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
    ASSERT_EQ(bounds.size(), 2);
    QSet<quint16> ports;
    for (int i = 0; i < 3; ++i) {
        const quint16 port = freePort();
        EXPECT_TRUE(port < bounds[0].toInt() || port > bounds[1].toInt()) << port;
        ports.insert(port);
    }
    ASSERT_EQ(ports.size(), 3);
    const int ownBlock = (*ports.begin() - PortBlockFirst) / PortBlockSize;

    // Other test processes, here forked children, claim blocks while this one holds its own.
    constexpr int Others = 6;
    int report[2], release[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t children[Others];
    for (pid_t &child : children) {
        child = ::fork();
        if (child == 0) {
            ::close(release[1]); // the claim ends once the test closes its end
            const int block = claimPortBlock();
            (void)!::write(report[1], &block, sizeof block);
            char byte;
            (void)!::read(release[0], &byte, 1); // holds the claim until the test lets go
            ::_exit(0);
        }
    }
    ::close(report[1]);
    ::close(release[0]);
    QSet<int> blocks{ownBlock};
    for (int i = 0; i < Others; ++i) {
        int block = -1;
        ASSERT_EQ(::read(report[0], &block, sizeof block), ssize_t(sizeof block));
        EXPECT_GE(block, 0);
        EXPECT_FALSE(blocks.contains(block)) << block;
        blocks.insert(block);
    }
    ::close(release[1]);
    ::close(report[0]);
    for (const pid_t child : children)
        ::waitpid(child, nullptr, 0);
}

TEST(GatewayChain, LoginServiceRunsTheLauncherWhichBecomesTheGateway)
{
    const QString bundle = installBundle();
    const quint16 port = freePort();
    writeConfiguration(port);

    // The development bundle holds everything the app checks before it registers the service,
    // and is signed like a release with the keys its Info.json names.
    EXPECT_NO_THROW(lifecycle::verifyBundledResources(bundle, false));
    const platform::AppBundle app = platform::AppBundle::at(bundle);
    const installer::UpdateKeys keys{app.stringValue(QStringLiteral("SUPublicEDKey")).value_or(QString()),
                                     app.stringValue(QStringLiteral("PyloraAppSigningPublicKey")).value_or(QString())};
    EXPECT_EQ(keys.update.size(), 44);
    EXPECT_EQ(keys.appSigning.size(), 44);
    EXPECT_NE(keys.update, keys.appSigning);
    try {
        EXPECT_EQ(installer::UpdateFiles::verifyApp(bundle, app.bundleIdentifier(), QStringLiteral("1"), keys),
                  lifecycle::readBundledBuildIdentifier(bundle));
    } catch (const Error &error) {
        ADD_FAILURE() << "the development bundle does not verify: " << error.what();
    }

    const auto configuration = lifecycle::gatewayServiceConfiguration(bundle, false);
    ASSERT_EQ(configuration.supportFolder, supportFolder());
    RegisteredService registered{lifecycle::makeSessionGatewayService(configuration)};
    auto &service = registered.service;
    service->setTerminationGrace(std::chrono::milliseconds(2000));
    runTask(service->registerService());
    EXPECT_EQ(runTask(service->status()), platform::GatewayServiceStatus::Enabled);

    // Health answers with the managed identity of this bundle's build.
    const auto health = waitForHealth(port);
    ASSERT_TRUE(health) << readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")).toStdString();
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body.value(QStringLiteral("serverVersion")).toString(), QStringLiteral("0.5.2"));
    const QJsonObject runtime = health->body.value(QStringLiteral("runtime")).toObject();
    const QString buildId = QString::fromUtf8(readFile(bundle + QStringLiteral("/Contents/Resources/Gateway/build-id"))).trimmed();
    EXPECT_EQ(buildId.size(), 64);
    EXPECT_EQ(lifecycle::readBundledBuildIdentifier(bundle), buildId);
    EXPECT_EQ(runtime.value(QStringLiteral("managed")).toBool(), true);
    EXPECT_EQ(runtime.value(QStringLiteral("buildId")).toString(), buildId);
    EXPECT_EQ(runtime.value(QStringLiteral("hostId")).toString(), QStringLiteral("host_e2e"));

    // The admin API answers with the token the Gateway wrote; the identity is the same there.
    const QByteArray token = readFile(supportFolder() + QStringLiteral("/local-admin-token")).trimmed();
    const auto diagnostics = get(port, QStringLiteral("v1/local/diagnostics"), token);
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(diagnostics->status, 200);
    EXPECT_EQ(diagnostics->body.value(QStringLiteral("runtime")).toObject(), runtime);

    // The lifecycle's probe finds this Gateway and its identity.
    const auto instance = runTask(lifecycle::probeRunningGateway(port, RequestLimit));
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->health.serverVersion, QStringLiteral("0.5.2"));
    ASSERT_TRUE(instance->runtime);
    EXPECT_TRUE(instance->runtime->managed);
    EXPECT_EQ(instance->runtime->buildId, buildId);
    EXPECT_EQ(instance->runtime->hostId, QStringLiteral("host_e2e"));
    EXPECT_EQ(instance->runtime->instanceId, runtime.value(QStringLiteral("instanceId")).toString());

    // The process record describes the running Gateway: the launcher's pid, now node.
    const UpdateProcess record = processRecord();
    EXPECT_EQ(record.pid, record.group);
    EXPECT_EQ(record.executable, bundle + QStringLiteral("/Contents/Resources/Gateway/bin/node"));
    const auto running = UpdateProcess::inspect(record.pid);
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->isSameProcess(record));
    // The runtime itself lies inside the bundle, as in a release.
    EXPECT_EQ(running->executable, record.executable);
    EXPECT_TRUE(readFile(QStringLiteral("/proc/%1/cmdline").arg(record.pid)).contains("gateway.mjs"));
    const QList<UpdateProcess> tree = UpdateProcess::owned(record);

    // Unregistering stops the whole tree and frees the port.
    runTask(service->unregisterService());
    EXPECT_EQ(runTask(service->status()), platform::GatewayServiceStatus::NotRegistered);
    // Stopped processes may linger briefly as zombies until the init process reaps them.
    const auto treeGone = [&] {
        return std::none_of(tree.begin(), tree.end(), [](const UpdateProcess &member) { return member.isAlive(); })
            && ::kill(-record.group, 0) != 0 && errno == ESRCH;
    };
    EXPECT_TRUE(spinUntil(treeGone, RequestLimit));
    EXPECT_FALSE(accepting(port));
    EXPECT_FALSE(runTask(lifecycle::probeRunningGateway(port, RequestLimit)));
}

TEST(GatewayChain, BadBuildIdentifierStopsTheLaunchAfterTheRecord)
{
    const QString bundle = installBundle();
    writeConfiguration(freePort());
    QFile buildId(bundle + QStringLiteral("/Contents/Resources/Gateway/build-id"));
    ASSERT_TRUE(buildId.open(QIODevice::WriteOnly | QIODevice::Truncate));
    buildId.write("not-a-build-id\n");
    buildId.close();

    // Started as the login service starts it: a clean environment, a session of its own.
    QProcess launcher;
    QProcessEnvironment environment;
    for (const QString &entry : lifecycle::SessionGatewayService::launcherEnvironment(qEnvironmentVariable("XDG_DATA_HOME")))
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    launcher.setProcessEnvironment(environment);
    launcher.setChildProcessModifier([] { ::setsid(); });
    launcher.start(bundle + QStringLiteral("/Contents/Library/LaunchServices/PyloraGatewayLauncher"), QStringList());
    ASSERT_TRUE(launcher.waitForStarted());
    const qint64 pid = launcher.processId();
    ASSERT_TRUE(launcher.waitForFinished(int(std::chrono::milliseconds(StartLimit).count())));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 127);

    const UpdateProcess record = processRecord();
    EXPECT_EQ(record.pid, qint32(pid));
    EXPECT_EQ(record.group, record.pid);
    EXPECT_EQ(readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")),
              "Gateway launch failed: build-id is missing or invalid.\n");
    EXPECT_FALSE(QFile::exists(supportFolder() + QStringLiteral("/local-admin-token")));
}

namespace {

// The lifecycle model over the session back end and the development bundle, as the app runs
// it, with short pauses so that recovery shows within a test.
struct LifecycleChain {
    BundleChain chain{QStringLiteral("lifecycle-e2e.json"), [](lifecycle::GatewayLifecycleModel::Setup &setup) {
                          // The prepared configuration is the one on disk, with the network
                          // settings being saved.
                          setup.prepare = [](std::optional<lifecycle::GatewayNetworkSettings> settings,
                                             Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
                              const auto store = BundleChain::store();
                              auto configuration =
                                  lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
                              if (settings) {
                                  configuration.deviceName = settings->deviceName;
                                  configuration.port = settings->port;
                                  store.save(configuration);
                              }
                              co_return configuration;
                          };
                          setup.isUpdateMaintenanceActive = [] { return update::isUpdateMaintenanceActive(supportFolder()); };
                          // The development bundle is signed with the keys its own Info.json names.
                          const platform::AppBundle app = platform::AppBundle::at(setup.bundlePath);
                          const installer::UpdateKeys keys{app.stringValue(QStringLiteral("SUPublicEDKey")).value_or(QString()),
                                                           app.stringValue(QStringLiteral("PyloraAppSigningPublicKey")).value_or(QString())};
                          setup.verifyApp = [keys](QString app, QString bundleID, QString build) {
                              return installer::UpdateFiles::verifyApp(app, bundleID, build, keys);
                          };
                          setup.pollInterval = std::chrono::milliseconds(200);
                      }};
    QString &bundle = chain.bundle;
    quint16 &port = chain.port;
    Preferences &preferences = chain.preferences;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> &model = chain.lifecycle;

    QString instanceId() const { return model->connectedRuntime() ? model->connectedRuntime()->instanceId : QString(); }
    bool ready() const { return model->gatewayReachable() && model->startupPhase() == QStringLiteral("已就绪"); }
    QString startupLog() const { return QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/Logs/host-startup.log"))); }
};

// Members waiting to be reaped have ended, as the launcher and the installer count them.
bool groupGone(qint32 group) { return !UpdateProcess::groupIsRunning(group); }

} // namespace

TEST(GatewayLifecycleChain, EnableLeadsToReadyAndRestartGivesANewInstance)
{
    LifecycleChain chain;
    runTask(chain.model->enable());
    ASSERT_TRUE(chain.ready()) << chain.model->startupPhase().toStdString() << " " << chain.model->errorMessage().toStdString();
    EXPECT_EQ(chain.model->state(), platform::GatewayServiceStatus::Enabled);
    EXPECT_FALSE(chain.model->isRunningOtherBuild());
    const QString first = chain.instanceId();
    EXPECT_FALSE(first.isEmpty());
    EXPECT_TRUE(chain.startupLog().contains(QStringLiteral("ready instance=") + first));

    EXPECT_TRUE(runTask(chain.model->restart())) << readFile(supportFolder() + QStringLiteral("/Logs/gateway.stderr.log")).toStdString()
                                                 << chain.startupLog().toStdString();
    EXPECT_TRUE(chain.ready());
    EXPECT_FALSE(chain.instanceId().isEmpty());
    EXPECT_NE(chain.instanceId(), first);
}

// A home prepared as scripts/run-dev prepares its own, and the Gateway registered as it
// registers it: the app adopts that Gateway without looking for a Codex CLI, but its restart
// (the overview's 重启) looks for one, and on a machine without one finds the stand-in that the
// same installation step put there.
TEST(GatewayLifecycleChain, RestartInARunHomeFindsTheCodexStandIn)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral(PYLORA_DEV_CODEX_INSTALL), {QDir::homePath()}), 0);
    BundleChain chain(
        QStringLiteral("run-home-e2e.json"),
        [](lifecycle::GatewayLifecycleModel::Setup &setup) {
            setup.prepare = {}; // the app's own: gateway.json written from what the Codex lookup finds
        },
        BundleChain::Models::Later);
    runTask(chain.service->registerService());
    chain.makeModels();
    const auto instanceId = [&] { return chain.lifecycle->connectedRuntime() ? chain.lifecycle->connectedRuntime()->instanceId : QString(); };

    ASSERT_TRUE(waitForHealth(chain.port));
    ASSERT_TRUE(runTask(chain.lifecycle->ensureRunning(false, false))) << chain.lifecycle->errorMessage().toStdString();
    const QString first = instanceId();
    EXPECT_TRUE(runTask(chain.lifecycle->restart())) << chain.lifecycle->errorMessage().toStdString();
    EXPECT_TRUE(chain.lifecycle->gatewayReachable());
    EXPECT_FALSE(instanceId().isEmpty());
    EXPECT_NE(instanceId(), first);
}

TEST(GatewayLifecycleChain, DisableLeavesNoProcess)
{
    LifecycleChain chain;
    runTask(chain.model->enable());
    ASSERT_TRUE(chain.ready()) << chain.model->errorMessage().toStdString();
    const UpdateProcess record = processRecord();
    const QList<UpdateProcess> tree = UpdateProcess::owned(record);

    runTask(chain.model->disable());
    EXPECT_EQ(chain.model->startupPhase(), QStringLiteral("已停用"));
    EXPECT_EQ(chain.model->state(), platform::GatewayServiceStatus::NotRegistered);
    EXPECT_FALSE(chain.model->gatewayReachable());
    EXPECT_TRUE(spinUntil([&] {
        return groupGone(record.group) &&
               std::none_of(tree.begin(), tree.end(), [](const UpdateProcess &member) { return member.isAlive(); });
    }, RequestLimit));
    EXPECT_FALSE(accepting(chain.port));
}

TEST(GatewayLifecycleChain, ThreeKilledGatewaysPauseRecovery)
{
    LifecycleChain chain;
    runTask(chain.model->enable());
    ASSERT_TRUE(chain.ready()) << chain.model->errorMessage().toStdString();
    chain.model->startMonitoring();
    const QString limitText = lifecycle::GatewayStartupError::recoveryLimit().description();
    QString killed;
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE(kill);
        // Kill the Gateway that answers now, once the model knows it.
        ASSERT_TRUE(spinUntil([&] { return chain.ready() && chain.instanceId() != killed; }, StartLimit))
            << chain.model->startupPhase().toStdString() << " " << chain.model->errorMessage().toStdString();
        killed = chain.instanceId();
        ASSERT_EQ(::kill(-processRecord().group, SIGKILL), 0);
    }
    // Two automatic starts brought it back; the third is over the budget and pauses recovery.
    ASSERT_TRUE(spinUntil([&] { return chain.preferences.boolValue(QStringLiteral("gateway.recoveryPaused")).value_or(false); }, StartLimit));
    EXPECT_EQ(chain.model->errorMessage(), limitText);
    EXPECT_TRUE(spinUntil([&] { return chain.model->startupPhase() == QStringLiteral("自动恢复已暂停"); }, StartLimit))
        << chain.model->startupPhase().toStdString();
    EXPECT_EQ(chain.model->errorMessage(), limitText);
    EXPECT_FALSE(chain.model->gatewayReachable());
    EXPECT_TRUE(chain.startupLog().contains(QStringLiteral("error=recoveryLimit")));
}

TEST(GatewayLifecycleChain, PortSaveMovesTheGateway)
{
    LifecycleChain chain;
    runTask(chain.model->enable());
    ASSERT_TRUE(chain.ready()) << chain.model->errorMessage().toStdString();
    const quint16 previous = chain.port;
    const quint16 next = freePort();
    ASSERT_NE(next, previous);

    EXPECT_TRUE(runTask(chain.model->saveNetworkSettings(QStringLiteral("Desk"), next)));
    EXPECT_EQ(chain.model->port(), next);
    EXPECT_TRUE(chain.ready()) << chain.model->startupPhase().toStdString() << " " << chain.model->errorMessage().toStdString();
    const auto health = waitForHealth(next);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body.value(QStringLiteral("runtime")).toObject().value(QStringLiteral("instanceId")).toString(), chain.instanceId());
    EXPECT_FALSE(accepting(previous));
}

namespace {

struct ChainUpdate : lifecycle::UpdateInstallation {
    bool committed = false;
    void ensureAutomaticInstallAllowed() override {}
    void setInstallationCommitted(bool value) override { committed = value; }
};

// An update of the installed development bundle (build 1) to build 2, staged and ready.
installer::MacUpdateTransaction stagedUpdate(const QString &bundle)
{
    const auto environment = installer::ReleaseEnvironment::current();
    installer::MacUpdateTransaction t;
    t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    t.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    t.release = installer::MacUpdateRelease{QStringLiteral("1.4.0"), QStringLiteral("2"), QStringLiteral("1.0"),
                                            QUrl(QStringLiteral("https://") + environment.downloadHost + QStringLiteral("/linux/stable/1.4.0-")
                                                 + environment.architecture + QStringLiteral(".tar")),
                                            1000, installer::encodeBase64(QByteArray(64, 'x')), QStringLiteral("notes")};
    t.sha256 = QString(64, QLatin1Char('a'));
    t.gatewayBuild = QString(64, QLatin1Char('b'));
    t.sourceBuild = QStringLiteral("1");
    t.destination = installer::MacUpdateTransaction::destinationURL(bundle);
    t.bundleID = QStringLiteral("works.vandrelle.pylora.macos");
    return t;
}

} // namespace

TEST(GatewayLifecycleChain, StopForUpdateThenResume)
{
    LifecycleChain chain;
    runTask(chain.model->enable());
    ASSERT_TRUE(chain.ready()) << chain.model->errorMessage().toStdString();
    const QString before = chain.instanceId();
    const UpdateProcess record = processRecord();
    const auto staged = stagedUpdate(chain.bundle);
    staged.save(supportFolder());

    ChainUpdate update;
    const auto stopped = runTask(chain.model->stopGatewayForUpdate(staged, update));
    EXPECT_EQ(stopped.phase, installer::MacUpdateTransaction::Phase::Stopped);
    EXPECT_EQ(stopped.previousInstance, before);
    EXPECT_EQ(stopped.gatewayGroup, record.group);
    EXPECT_TRUE(std::any_of(stopped.processes.begin(), stopped.processes.end(), [&](const UpdateProcess &p) { return p.isSameProcess(record); }));
    EXPECT_TRUE(update.committed);
    EXPECT_TRUE(groupGone(record.group));
    EXPECT_FALSE(accepting(chain.port));
    EXPECT_EQ(chain.model->state(), platform::GatewayServiceStatus::NotRegistered);
    // The stand-in's window is committed, and holds every lifecycle operation off.
    const QString windowPath = supportFolder() + QStringLiteral("/update-maintenance.json");
    const QJsonObject window = QJsonDocument::fromJson(readFile(windowPath)).object();
    EXPECT_EQ(window.value(QStringLiteral("phase")).toString(), QStringLiteral("stopping"));
    EXPECT_EQ(window.value(QStringLiteral("operationId")).toString(), stopped.operationID);
    EXPECT_TRUE(update::isUpdateMaintenanceActive(supportFolder()));
    EXPECT_FALSE(runTask(chain.model->ensureRunning(true, false)));

    // The app relaunched without the bundle replaced.
    EXPECT_EQ(runTask(chain.model->resumeAfterUpdate()), QStringLiteral("App 未替换，已取消安装。"));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(windowPath)).object().value(QStringLiteral("phase")).toString(), QStringLiteral("cancelled"));
    EXPECT_FALSE(update::isUpdateMaintenanceActive(supportFolder()));
    EXPECT_FALSE(chain.model->managementSuspended());
    EXPECT_EQ(chain.model->startupPhase(), QStringLiteral("正在恢复"));

    // Its caller starts the Gateway again: a new instance of the same build.
    EXPECT_TRUE(runTask(chain.model->ensureRunning(true, false))) << chain.model->errorMessage().toStdString();
    EXPECT_TRUE(chain.ready());
    EXPECT_NE(chain.instanceId(), before);
}
