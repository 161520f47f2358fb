// The real client and health poller against the development Gateway stand-in.
#include "ClientTestSupport.h"

#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/LocalAdminCredentialStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace pylora;
using namespace pylora::gateway;
using namespace pylora::gateway::test;

namespace {

quint16 freePort()
{
    // The probe listens on port 0 so the system picks a free loopback port; the probe closes when
    // it goes out of scope, and only the number is kept for the gateway to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class DevelopmentGateway {
public:
    // Leaves started false and port 0 when no node executable is on the path, which the test turns
    // into a skip.
    DevelopmentGateway()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty())
            return;
        port = freePort();
        // The gateway reads its port from gateway.json in the temporary home that PYLORA_HOME
        // points it at, so each run gets its own configuration and state.
        QFile configuration(home.path() + QStringLiteral("/gateway.json"));
        configuration.open(QIODevice::WriteOnly);
        configuration.write(QStringLiteral(R"({"version": 1, "port": %1})").arg(port).toUtf8());
        configuration.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLORA_HOME"), home.path());
        process.setProcessEnvironment(environment);
        // Gateway errors reach the test's stderr while its standard output is discarded.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(node, {QStringLiteral(PYLORA_SOURCE_DIR "/tools/dev-gateway/gateway.mjs")});
        started = process.waitForStarted(5000);
    }
    // Stops the process in the destructor body, before the home member is destroyed and its
    // directory removed: terminate, then kill if it has not exited within 5 s.
    ~DevelopmentGateway()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir home;
    QProcess process;
    quint16 port = 0;
    bool started = false;
};

} // namespace

TEST(GatewayClientEndToEnd, TalksToTheDevelopmentGateway)
{
    DevelopmentGateway gateway;
    if (!gateway.started)
        GTEST_SKIP() << "node is not available";

    // Waits on the status model's readiness task before any admin call, since the freshly started
    // process may not be listening yet.
    GatewayStatusModel status(gateway.port);
    ASSERT_TRUE(runTask(status.waitUntilReady(20s, 100ms)));
    EXPECT_EQ(status.state(), GatewayStatusModel::State::ready);

    // The credential store reads the token file from the same temporary home; the lambda captures
    // the store by value so it owns its copy.
    const LocalAdminCredentialStore store(gateway.home.path() + QStringLiteral("/local-admin-token"));
    GatewayAdminClient client(GatewayAdminClient::loopbackUrl(gateway.port), {.readCredential = [store] { return store.readToken(); }});

    // A fresh home starts with no devices; the project is created with a non-ASCII name to
    // exercise text encoding.
    EXPECT_TRUE(runTask(client.fetchDevices()).isEmpty());
    const auto project = runTask(client.createProject(QStringLiteral("应用"), QDir::homePath()));
    const auto projects = runTask(client.fetchProjects());
    ASSERT_EQ(projects.projects.size(), 1);
    EXPECT_EQ(projects.projects.first(), project);

    // The pairing grant is limited to the one project just created, and is later checked on the
    // resulting device.
    const auto grant = DeviceGrantSelection::make(DeviceGrantScope::projects, {project.id});
    const auto code = runTask(client.createPairing(QStringLiteral("ws://127.0.0.1:%1/v1/session").arg(gateway.port), grant));
    EXPECT_GT(code.expirationDate, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(runTask(client.fetchPairingStatus(code.pairingId)).status, PairingStatus::State::pending);

    // Play the iPhone that scans the code, then see the new device.
    runTask(client.send(QStringLiteral("v1/local/dev/pairings/") + GatewayAdminClient::pathSegment(code.pairingId) + "/use", "POST",
                        QByteArray(R"({"name": "测试 iPhone"})")));
    // After the development-only use endpoint, the pairing reports used and its deviceId names the
    // single new device, which carries the submitted name and the project grant.
    const auto used = runTask(client.fetchPairingStatus(code.pairingId));
    EXPECT_EQ(used.status, PairingStatus::State::used);
    const auto devices = runTask(client.fetchDevices());
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.first().name, "测试 iPhone");
    EXPECT_EQ(devices.first().deviceGrant.projectIds, QStringList{project.id});
    EXPECT_EQ(used.deviceId, devices.first().id);

    // An identifier that tries to climb out of its segment stays one segment.
    const auto error = errorOf<GatewayAdminError>(client.deleteDevice(QStringLiteral("../projects/") + project.id));
    // The request fails with a server error, and the project list still holding one entry shows
    // the project was not deleted.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), GatewayAdminError::Kind::server);
    EXPECT_EQ(runTask(client.fetchProjects()).projects.size(), 1);

    const auto diagnostics = runTask(client.fetchDiagnostics());
    EXPECT_EQ(diagnostics.serverVersion, expectedGatewayVersion);
    ASSERT_TRUE(diagnostics.runtime);
    // The runtime section is present but not managed for a gateway the test launched itself.
    EXPECT_FALSE(diagnostics.runtime->managed);

    // A wrong token is refused by the Gateway.
    GatewayAdminClient stranger(GatewayAdminClient::loopbackUrl(gateway.port), {.readCredential = [] { return testToken; }});
    // Only the presence of an error is checked, not its kind.
    EXPECT_TRUE(errorOf<GatewayAdminError>(stranger.fetchDevices()));
}
