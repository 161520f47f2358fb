#pragma once

// What every chain test sets up: free ports, the support folder, a copy of the development
// bundle, the Gateway stand-in run by node, and (BundleChain) the lifecycle and status models as
// the app holds them over that bundle.
#include "CoroTest.h"

#ifdef PYLORA_DEV_BUNDLE
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "platform/NetworkPathMonitor.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::test {

// Chain tests run eight at a time and each starts Gateways on ports it picked beforehand, so a
// port found by binding port 0 and letting go may be found by another test in the same moment.
// Each test process therefore claims a block of ports of its own, held through a lock file for
// its whole life, below the range the kernel hands out for port 0 (32768 and up), and takes its
// ports from that block in turn.
inline constexpr int PortBlockFirst = 20000;
inline constexpr int PortBlockSize = 40;
inline constexpr int PortBlockCount = 300;

// The index of a block no other living process holds, or -1. The lock stays held until the
// process ends. Plain system calls only, so that a forked child may call it too.
inline int claimPortBlock()
{
    const char *folder = "/tmp/pylora-test-ports";
    if (::mkdir(folder, 0777) == 0)
        ::chmod(folder, 01777); // shared by every user's test runs
    for (int block = 0; block < PortBlockCount; ++block) {
        char path[64];
        std::snprintf(path, sizeof path, "%s/%d", folder, block);
        const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return block; // the descriptor stays open: the claim lasts as long as the process
        ::close(fd);
    }
    return -1;
}

inline quint16 freePort()
{
    static const int block = claimPortBlock();
    static int next = 0;
    if (block >= 0) {
        // Skips a port that something outside the tests holds.
        for (int tried = 0; tried < PortBlockSize; ++tried) {
            const auto port = quint16(PortBlockFirst + block * PortBlockSize + next++ % PortBlockSize);
            QTcpServer server;
            if (server.listen(QHostAddress::LocalHost, port))
                return port;
        }
    }
    ADD_FAILURE() << "no port block could be claimed under /tmp/pylora-test-ports";
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The support folder of the release edition, or of the acceptance edition.
inline QString supportFolder(bool acceptance = false)
{
    return qEnvironmentVariable("XDG_DATA_HOME") + (acceptance ? QStringLiteral("/Pylora Acceptance") : QStringLiteral("/Pylora"));
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The app's support folder, made as the app makes it (only its user may enter).
inline QString prepareSupportFolder(const QString &folder = supportFolder())
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

// The Gateway's configuration: `host_e2e` on `port`, with `extra` members on top.
inline void writeGatewayConfiguration(const QString &folder, quint16 port, const QJsonObject &extra = {})
{
    QJsonObject configuration{{QStringLiteral("version"), 1}, {QStringLiteral("hostId"), QStringLiteral("host_e2e")},
                              {QStringLiteral("port"), port}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        configuration.insert(it.key(), it.value());
    QFile file(folder + QStringLiteral("/gateway.json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(configuration).toJson());
}

// What runs the stand-in: a node and the stand-in's script.
struct StandInProgram {
    QString node;
    QString script;
};

#ifdef PYLORA_DEV_BUNDLE
inline QString devBundle() { return QStringLiteral(PYLORA_DEV_BUNDLE); }
// The bundle's own node and stand-in, as its launcher runs them.
inline StandInProgram bundleStandIn()
{
    const QString gateway = devBundle() + QStringLiteral("/Contents/Resources/Gateway");
    return {gateway + QStringLiteral("/bin/node"), gateway + QStringLiteral("/gateway.mjs")};
}
// A copy of the development bundle at `target`, unless one is there already.
inline void copyDevBundle(const QString &target)
{
    QDir().mkpath(QFileInfo(target).path());
    if (!QFileInfo::exists(target)) {
        EXPECT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), devBundle(), target}), 0);
    }
}
#endif
#ifdef PYLORA_NODE
// The system's node and the stand-in's source: no bundle needed.
inline StandInProgram sourceStandIn()
{
    return {QStringLiteral(PYLORA_NODE), QStringLiteral(PYLORA_SOURCE_DIR "/tools/dev-gateway/gateway.mjs")};
}
#endif

// The Gateway stand-in run by node with `support` as its home (PYLORA_HOME) and the environment
// switches given; the test writes its configuration first.
struct GatewayStandIn {
    QString support;
    QProcess process;

    GatewayStandIn(const StandInProgram &program, const QString &supportFolder, const QMap<QString, QString> &switches = {})
        : support(supportFolder)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLORA_HOME"), support);
        for (auto it = switches.begin(); it != switches.end(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program.node, {program.script});
    }
    ~GatewayStandIn() { stop(); }
    GatewayStandIn(const GatewayStandIn &) = delete;
    GatewayStandIn &operator=(const GatewayStandIn &) = delete;

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    }
    QString tokenPath() const { return support + QStringLiteral("/local-admin-token"); }
    QByteArray token() const { return readFile(tokenPath()).trimmed(); }
    // The token is written before the port listens: a test that calls the Gateway waits for both.
    bool waitUntilListening(quint16 port, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        return spinUntil(
            [&] {
                if (!QFile::exists(tokenPath()))
                    return false;
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(200);
            },
            limit);
    }
};

#ifdef PYLORA_DEV_BUNDLE
// The lifecycle and status models as the app holds them, over a copy of the development bundle
// in ~/Applications: the login service's session back end starts the bundle's launcher, which
// runs the Gateway stand-in. The machine has no Codex CLI, so the Gateway's configuration is
// written here and preparing hands back what is on disk unless a test says otherwise.
struct BundleChain {
    using Adjust = std::function<void(lifecycle::GatewayLifecycleModel::Setup &)>;

    // When the models are made: at once, or once the test has changed the bundle (makeModels;
    // a test that runs the app itself over the chain never makes them).
    enum class Models { Now, Later };
    // The edition whose app is installed: its bundle's name, support folder and login service.
    enum class Edition { Release, Acceptance };

    const bool acceptance;
    QString bundle;
    quint16 port = freePort();
    Preferences preferences;
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    std::unique_ptr<lifecycle::GatewayLifecycleModel> lifecycle;
    std::unique_ptr<gateway::GatewayStatusModel> status;

    static lifecycle::ManagedGatewayConfigurationStore store(bool acceptance = false) { return {supportFolder(acceptance), acceptance}; }

    // `preferencesName` keeps each test's defaults apart; `adjust` changes the lifecycle's setup
    // before the model is made (another prepare step, a relay enrollment).
    explicit BundleChain(const QString &preferencesName, Adjust adjust = {}, Models models = Models::Now, Edition edition = Edition::Release)
        : acceptance(edition == Edition::Acceptance),
          bundle(QDir::homePath() + (acceptance ? QStringLiteral("/Applications/Pylora Acceptance.app") : QStringLiteral("/Applications/Pylora.app"))),
          preferences(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Pylora/") + preferencesName), m_adjust(std::move(adjust))
    {
        copyDevBundle(bundle);
        prepareSupportFolder(supportFolder(acceptance));
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = QStringLiteral("host_e2e");
        configuration.codexExecutable = QStringLiteral("/usr/bin/true");
        configuration.codexVersion = QStringLiteral("codex-cli 0.0.0");
        configuration.deviceName = QStringLiteral("测试主机");
        configuration.port = port;
        store(acceptance).save(configuration);

        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, acceptance));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
        if (models == Models::Now)
            makeModels();
    }
    void makeModels()
    {
        lifecycle::GatewayLifecycleModel::Setup setup{store(acceptance), &preferences, bundle, lifecycle::GatewayStartupPolicy{30, 0.5, 0, 600, 2},
                                                     [] { return true; }, [] { return false; }};
        setup.service = service;
        setup.prepare = [file = store(acceptance).filePath(QStringLiteral("gateway.json"))](std::optional<lifecycle::GatewayNetworkSettings>,
                                                                                             Cancellation) {
            return readConfiguration(file);
        };
        setup.makePathMonitor = [] { return std::unique_ptr<platform::NetworkPathMonitor>(); };
        if (m_adjust)
            m_adjust(setup);
        lifecycle = std::make_unique<lifecycle::GatewayLifecycleModel>(std::move(setup));
        status = std::make_unique<gateway::GatewayStatusModel>(port);
    }
    // A test's own models go first (its destructor runs before this one).
    ~BundleChain()
    {
        spinFor(std::chrono::milliseconds(50));
        if (lifecycle)
            runTask(lifecycle->suspendManagement());
        lifecycle.reset();
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }
    BundleChain(const BundleChain &) = delete;
    BundleChain &operator=(const BundleChain &) = delete;

private:
    static QCoro::Task<lifecycle::ManagedGatewayConfiguration> readConfiguration(QString file)
    {
        co_return lifecycle::ManagedGatewayConfiguration::decode(readFile(file));
    }

    Adjust m_adjust;
};
#endif

} // namespace pylora::test
