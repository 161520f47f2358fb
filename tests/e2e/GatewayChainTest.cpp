// The whole chain for real: the login service's session back end starts the development
// bundle's launcher, which execs node running the Gateway stand-in.
#include "CoroTest.h"

#include "installer/UpdateProcess.h"
#include "installer/UpdateVerification.h"
#include "platform/AppBundle.h"
#include "common/Preferences.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/GatewayStartupError.h"
#include "lifecycle/GatewayStartupSupport.h"
#include "platform/NetworkPathMonitor.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace pylora;
using namespace pylora::test;
using installer::UpdateProcess;

namespace {

const QString DevBundle = QStringLiteral(PYLORA_DEV_BUNDLE);

// Waits end as soon as what they wait for happens; the limits only bound a failure, and are
// generous because a loaded machine starts node and the launcher slowly.
constexpr std::chrono::seconds RequestLimit{15};
constexpr std::chrono::seconds StartLimit{60};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// A copy of the development bundle in the test's ~/Applications (links kept as links).
QString installBundle()
{
    const QString target = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    QDir().mkpath(QFileInfo(target).path());
    EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), DevBundle, target}), 0);
    return target;
}

QString supportFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Pylora"); }

void writeConfiguration(quint16 port)
{
    QDir().mkpath(supportFolder());
    QFile::setPermissions(supportFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(supportFolder() + QStringLiteral("/gateway.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("hostId"), QStringLiteral("host_e2e")},
                                         {QStringLiteral("codexExecutable"), QStringLiteral("/usr/bin/true")},
                                         {QStringLiteral("codexVersion"), QStringLiteral("codex-cli 0.0.0")},
                                         {QStringLiteral("port"), port}})
                   .toJson());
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
    QString bundle = installBundle();
    quint16 port = freePort();
    Preferences preferences{qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/lifecycle-e2e.json")};
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> model;

    LifecycleChain()
    {
        writeConfiguration(port);
        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
        lifecycle::ManagedGatewayConfigurationStore store(supportFolder(), false);
        lifecycle::GatewayLifecycleModel::Setup setup{store, &preferences, bundle, lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        // The machine has no Codex CLI: the prepared configuration is the one written above.
        setup.prepare = [store](std::optional<lifecycle::GatewayNetworkSettings>, Cancellation) -> QCoro::Task<lifecycle::ManagedGatewayConfiguration> {
            co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(store.filePath(QStringLiteral("gateway.json"))));
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        setup.pollInterval = std::chrono::milliseconds(200);
        model = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
    }
    ~LifecycleChain()
    {
        if (model)
            runTask(model->suspendManagement());
        model.reset();
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }

    QString instanceId() const { return model->connectedRuntime() ? model->connectedRuntime()->instanceId : QString(); }
    bool ready() const { return model->gatewayReachable() && model->startupPhase() == QStringLiteral("已就绪"); }
    QString startupLog() const { return QString::fromUtf8(readFile(supportFolder() + QStringLiteral("/Logs/host-startup.log"))); }
};

bool groupGone(qint32 group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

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
