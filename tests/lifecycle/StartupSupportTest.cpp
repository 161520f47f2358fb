/*
 * Tests the Gateway startup support code against real temporary files, real sockets and a fake
 * Gateway. GatewayStartupLog is checked for its stamped line format, owner-only permissions,
 * rotation at RotationSize and not blocking on a FIFO. Bundle verification is checked for which
 * resource it names first, and the installation-location check for which places and app names it
 * accepts. probeRunningGateway is run to completion through test::runTask, and each outcome is
 * sorted into a found instance, no Gateway, a port conflict or a transient connection error.
 */
#include "CoroTest.h"
#include "FakeGateway.h"
#include "FifoWatchdog.h"
#include "LogCapture.h"
#include "gateway_client/GatewayAdminError.h"
#include "installer/PyloraPaths.h"
#include "lifecycle/GatewayStartupError.h"
#include "lifecycle/GatewayStartupSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono_literals;

namespace {

// Creates any missing parent folders and truncates an existing file, then sets the permissions
// after writing, so an executable or read-only mode never gets in the way of the write. An ASSERT
// failure here returns only from this helper, but it still marks the test as failed.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.setPermissions(permissions);
}

TEST(StartupLogTest, AppendsStampedLinesAndRotatesAboveTwoMiB)
{
    QTemporaryDir dir;
    const GatewayStartupLog log{dir.path() + QStringLiteral("/Pylora/Logs")};
    log.append(QStringLiteral("checking status=1"));
    QFile file(log.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray line = file.readAll();
    file.close();
    // The \A and \z anchors require the file to hold exactly one line: a UTC timestamp to the
    // second, one space, the message and a newline.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ checking status=1\\n\\z"))
                    .match(QString::fromUtf8(line)).hasMatch())
        << line.constData();
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(log.directory).constData(), &info), 0);
    // Only the permission bits are compared, so the folder must be owner-only (0700) and the file
    // owner read/write (0600).
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(log.filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Exactly 2 MiB stays; one byte more moves to ".1", replacing an older generation.
    writeFile(log.filePath(), QByteArray(GatewayStartupLog::RotationSize, 'x'));
    writeFile(log.filePath() + QStringLiteral(".1"), "old");
    log.append(QStringLiteral("a"));
    // Each appended line is 23 bytes: a 20-character timestamp, a space, the one-letter message
    // and a newline. A file of exactly RotationSize bytes therefore grows by 23 instead of
    // rotating.
    EXPECT_EQ(QFileInfo(log.filePath()).size(), GatewayStartupLog::RotationSize + 23);
    log.append(QStringLiteral("b"));
    // The over-size file from the previous step is now ".1", so the "old" content is gone and a
    // fresh 23-byte file holds only "b".
    EXPECT_EQ(QFileInfo(log.filePath() + QStringLiteral(".1")).size(), GatewayStartupLog::RotationSize + 23);
    EXPECT_EQ(QFileInfo(log.filePath()).size(), 23);

    // A folder that cannot be created is only reported.
    writeFile(dir.path() + QStringLiteral("/blocker"), "file");
    // The log path sits beneath a regular file, so the folder cannot be created. The test passes
    // as long as append returns normally.
    GatewayStartupLog{dir.path() + QStringLiteral("/blocker/Logs")}.append(QStringLiteral("lost"));
}

// Appending never stops the caller: something other than a file in the log's place (here a
// FIFO nobody reads, which a plain open would wait on forever) is reported once and left alone.
TEST(StartupLogTest, AFifoInPlaceOfTheLogIsReportedOnceAndTheCallerCarriesOn)
{
    QTemporaryDir dir;
    const GatewayStartupLog log{dir.path() + QStringLiteral("/Pylora/Logs")};
    QDir().mkpath(log.directory);
    ASSERT_EQ(::mkfifo(QFile::encodeName(log.filePath()).constData(), 0600), 0);

    // Holds what is logged under the pylora.lifecycle category, so the exact equality below also
    // fails if the problem is reported twice.
    const test::LogCapture capture("pylora.lifecycle", test::LogCapture::Output::Quiet);
    EXPECT_FALSE(test::blockedOnFifo(log.filePath(), [&] { log.append(QStringLiteral("checking status=1")); }))
        << "the append hung on the FIFO";
    EXPECT_EQ(capture.text(), QStringLiteral("Gateway startup log could not be written: 文件不是普通文件。"));
    struct stat info {};
    // lstat looks at the FIFO itself rather than a link target, which shows that append neither
    // removed nor replaced it.
    ASSERT_EQ(::lstat(QFile::encodeName(log.filePath()).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

class BundleTest : public testing::Test {
protected:
    // Builds a complete bundle tree in a temporary folder. The launcher and node get the owner
    // execute bit, and build-id holds 64 characters followed by a newline.
    void SetUp() override
    {
        const QString label = installer::PyloraPaths::agent(false);
        writeFile(path(QStringLiteral("Contents/Library/LaunchAgents/") + label + QStringLiteral(".json")), "{}");
        writeFile(path(QStringLiteral("Contents/Library/LaunchServices/PyloraGatewayLauncher")), "", executable);
        writeFile(path(QStringLiteral("Contents/Resources/Gateway/bin/node")), "", executable);
        writeFile(path(QStringLiteral("Contents/Resources/Gateway/gateway.mjs")), "");
        writeFile(path(QStringLiteral("Contents/Resources/Gateway/native/pylora_crypto.node")), "");
        writeFile(path(QStringLiteral("Contents/Resources/Gateway/build-id")), QByteArray(64, 'a') + "\n");
    }
    QString bundle() const { return m_dir.path() + QStringLiteral("/Pylora.app"); }
    QString path(const QString &relative) const { return bundle() + QLatin1Char('/') + relative; }
    // Returns the resource named by a MissingResource error, or nullopt when verification passes.
    // An error of another kind fails the EXPECT, and other exception types propagate to the test.
    std::optional<QString> missing(bool acceptance = false) const
    {
        try {
            verifyBundledResources(bundle(), acceptance);
        } catch (const GatewayStartupError &error) {
            EXPECT_EQ(error.kind(), GatewayStartupError::Kind::MissingResource);
            return error.resourceName();
        }
        return std::nullopt;
    }

    static constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QTemporaryDir m_dir;
};

TEST_F(BundleTest, VerifiesResourcesInOrder)
{
    EXPECT_EQ(missing(), std::nullopt);
    // SetUp writes only the agent file for agent(false), so acceptance mode stops at its own
    // missing agent file.
    EXPECT_EQ(missing(true), QStringLiteral("works.vandrelle.pylora.gateway.acceptance.json"));
    // The trailing newline is not part of the identifier that comes back.
    EXPECT_EQ(readBundledBuildIdentifier(bundle()), QString(64, QLatin1Char('a')));

    QFile::setPermissions(path(QStringLiteral("Contents/Resources/Gateway/bin/node")), QFile::ReadOwner);
    QFile::remove(path(QStringLiteral("Contents/Resources/Gateway/native/pylora_crypto.node")));
    // node has lost its execute bit and the crypto module is gone at the same time. Only node is
    // named, which shows that node is checked first and that a non-executable file counts as
    // missing.
    EXPECT_EQ(missing(), QStringLiteral("node"));
    QFile::setPermissions(path(QStringLiteral("Contents/Resources/Gateway/bin/node")), executable);
    EXPECT_EQ(missing(), QStringLiteral("pylora_crypto.node"));
    EXPECT_EQ(GatewayStartupError::missingResource(QStringLiteral("node")).description(),
              QStringLiteral("App 中的 node 缺失或不可执行，请重新构建或安装 Pylora。"));

    QFile::remove(path(QStringLiteral("Contents/Resources/Gateway/build-id")));
    EXPECT_EQ(readBundledBuildIdentifier(bundle()), std::nullopt);
    writeFile(path(QStringLiteral("Contents/Resources/Gateway/build-id")), "\xff\xfe");
    // A missing file and content that is not a valid identifier both read as nullopt rather than
    // as an error.
    EXPECT_EQ(readBundledBuildIdentifier(bundle()), std::nullopt);
}

TEST(InstallationLocationTest, AcceptsOnlyTheInstalledPlaces)
{
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Applications/Pylora.app"));
    QDir().mkpath(home + QStringLiteral("/Downloads/Pylora.app"));
    // The link points into home/Applications, and the table below expects it to be accepted like
    // its target.
    QFile::link(home + QStringLiteral("/Applications/Pylora.app"), home + QStringLiteral("/Pylora-link.app"));
    // Every rejected case expects this one shared text.
    const QString problem = installationProblemText();
    struct Case {
        QString bundle;
        bool readOnly;
        QString appName;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("/opt/Pylora.app"), false, QStringLiteral("Pylora"), std::nullopt},
        {QStringLiteral("/opt/Pylora.app/"), false, QStringLiteral("Pylora"), std::nullopt},
        {QStringLiteral("/opt/Pylora.app"), true, QStringLiteral("Pylora"), problem},
        {QStringLiteral("/opt/Pylora.app"), false, QStringLiteral("Pylora Acceptance"), problem},
        {QStringLiteral("/opt/Pylora Acceptance.app"), false, QStringLiteral("Pylora Acceptance"), std::nullopt},
        {home + QStringLiteral("/Applications/Pylora.app"), false, QStringLiteral("Pylora"), std::nullopt},
        {home + QStringLiteral("/Pylora-link.app"), false, QStringLiteral("Pylora"), std::nullopt},
        {home + QStringLiteral("/Downloads/Pylora.app"), false, QStringLiteral("Pylora"), problem},
        {QStringLiteral("/usr/local/Pylora.app"), false, QStringLiteral("Pylora"), problem},
    };
    // The table shows /opt is accepted, with or without a trailing slash, while /usr/local and
    // Downloads are not. A read-only volume is rejected, and the bundle's file name must match
    // appName.
    for (const Case &testCase : cases)
        EXPECT_EQ(installationLocationProblem(testCase.bundle, home, testCase.readOnly, testCase.appName), testCase.expected)
            << testCase.bundle.toStdString() << " " << testCase.appName.toStdString();
    // The test binary lies in no bundle.
    EXPECT_EQ(currentInstallationProblem(), problem);
}

class ProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The probe reads this 64-byte token and sends it as a bearer token on the diagnostics
        // request.
        writeFile(installer::PyloraPaths::state() + QStringLiteral("/local-admin-token"), QByteArray(64, 't'));
        m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, health(1));
        m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), 200, diagnostics(true));
    }
    static QByteArray health(int protocol)
    {
        // %1 is filled with the protocol version, so health(2) differs from the default only in
        // that field.
        return QStringLiteral(R"({"status": "ok", "protocolVersion": %1, "serverVersion": "1.0.0", "appServer": "ready",
                                  "codexVersion": "codex-cli 1", "compatibility": "ok"})").arg(protocol).toUtf8();
    }
    static QByteArray diagnostics(bool withRuntime)
    {
        QByteArray body = R"({"protocolVersion": 1, "serverVersion": "1.0.0", "codexVersion": "codex-cli 1", "appServer": "ready",
                              "compatibility": "ok", "recentErrors": [])";
        if (withRuntime)
            body += R"(, "runtime": {"managed": true, "buildId": null, "instanceId": "i1", "hostId": "host_1"})";
        return body + "}";
    }
    // Generous budgets: an answering fake ends the probe at once, also on a loaded machine.
    std::optional<GatewayRunningInstance> probe(std::chrono::milliseconds timeout = 20s)
    {
        // Drives the coroutine to completion, so an exception thrown inside the probe reaches the
        // caller.
        return test::runTask(probeRunningGateway(m_gateway.port(), timeout));
    }
    std::exception_ptr probeFailure(std::chrono::milliseconds timeout = 20s)
    {
        try {
            probe(timeout);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // A null pointer and any exception other than a GatewayStartupError both count as no conflict.
    static bool isPortConflict(std::exception_ptr failure)
    {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const GatewayStartupError &error) {
            return error.kind() == GatewayStartupError::Kind::PortConflict;
        } catch (...) {
        }
        return false;
    }

    test::FakeGateway m_gateway;
};

TEST_F(ProbeTest, FindsTheGatewayAndItsIdentity)
{
    const auto instance = probe();
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->health.serverVersion, QStringLiteral("1.0.0"));
    ASSERT_TRUE(instance->runtime);
    EXPECT_EQ(instance->runtime->instanceId, QStringLiteral("i1"));
    EXPECT_FALSE(instance->runtime->buildId);
    ASSERT_EQ(m_gateway.requestsTo(QStringLiteral("v1/health")).size(), 1);
    // The health check goes out without credentials, while the diagnostics call carries the token
    // from the state file.
    EXPECT_FALSE(m_gateway.requestsTo(QStringLiteral("v1/health")).first().headers.contains("authorization"));
    EXPECT_EQ(m_gateway.requestsTo(QStringLiteral("v1/local/diagnostics")).first().headers.value("authorization"),
              "Bearer " + QByteArray(64, 't'));

    // Registering the route again replaces its reply. Without a runtime object, the instance is
    // still found but carries no identity.
    m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), 200, diagnostics(false));
    const auto anonymous = probe();
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->runtime);
}

TEST_F(ProbeTest, SomethingElseOnThePortIsAConflict)
{
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"health 404", [&] { m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 404, health(1)); }},
        {"not JSON", [&] { m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, "<html>"); }},
        {"protocol 2", [&] { m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, health(2)); }},
        {"token refused", [&] { m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), 401, R"({"error": {"message": "no", "code": "unauthorized"}})"); }},
        {"no token", [&] { QFile::remove(installer::PyloraPaths::state() + QStringLiteral("/local-admin-token")); }},
    };
    for (const auto &[name, arrange] : cases) {
        // Restores the token and both default routes, so each case differs from a working Gateway
        // in exactly one respect.
        SetUp();
        arrange();
        EXPECT_TRUE(isPortConflict(probeFailure())) << name;
    }
}

TEST_F(ProbeTest, NothingListeningFindsNoGatewayAndASlowReplyIsATimeoutNotAConflict)
{
    QTcpServer reserved;
    ASSERT_TRUE(reserved.listen(QHostAddress::LocalHost));
    const quint16 port = reserved.serverPort();
    // The port was free a moment ago and now has no listener, so the probe finds no Gateway and
    // returns nullopt rather than throwing.
    reserved.close();
    EXPECT_EQ(test::runTask(probeRunningGateway(port, 20s)), std::nullopt);

    // A health reply that uses the whole budget is a time-out, not a conflict.
    m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), test::FakeGateway::Reply{200, health(1), 600ms, {}});
    const auto failure = probeFailure(300ms);
    EXPECT_TRUE(isTransientConnectionError(failure));
    EXPECT_FALSE(isPortConflict(failure));
    // So is a diagnostics read that the admin client ends at the probe's deadline.
    m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, health(1));
    m_gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/diagnostics"), test::FakeGateway::Reply{200, diagnostics(true), 600ms, {}});
    const auto late = probeFailure(300ms);
    EXPECT_TRUE(isTransientConnectionError(late));
    EXPECT_FALSE(isPortConflict(late));
    // Only connection-level failures count as transient: neither the startup time-out error nor a
    // 404 transport error does.
    EXPECT_FALSE(isTransientConnectionError(std::make_exception_ptr(GatewayStartupError::timedOut())));
    EXPECT_FALSE(isTransientConnectionError(std::make_exception_ptr(gateway::GatewayTransportError(QNetworkReply::ContentNotFoundError))));
}

TEST(ProbeBodyTest, AHealthBodyThatStallsOrBreaksOffIsNoConflict)
{
    // A slow Gateway may get its headers out and then stall, or die half-way through the body.
    for (const bool closes : {false, true}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, closes] {
            QTcpSocket *socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, closes] {
                socket->readAll();
                // The headers promise 400 bytes of body, but only a short fragment of JSON is ever
                // sent.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"status\": \"ok\", ");
                // Closed once the client has taken what was sent, so it sees a body end short
                // rather than a connection that broke before the reply.
                if (closes)
                    QTimer::singleShot(100ms, socket, [socket] { socket->disconnectFromHost(); });
            });
        });
        // Qt calls a reply cut off like this complete only now and then (after it has sent the
        // request again on a new connection), so the cut-off listener is asked many times.
        for (int attempt = 0; attempt < (closes ? 30 : 1); ++attempt) {
            std::exception_ptr failure;
            try {
                // A stall only has to outlast 500 ms to show up as a time-out. A cut-off gets 20 s
                // so that Qt's resend to a new connection can finish.
                test::runTask(probeRunningGateway(server.serverPort(), closes ? 20s : 500ms));
            } catch (...) {
                failure = std::current_exception();
            }
            // ASSERT stops at the first attempt that is not transient, and the message names which
            // mode and attempt failed.
            ASSERT_TRUE(isTransientConnectionError(failure)) << (closes ? "cut off, attempt " : "stalled, attempt ") << attempt + 1;
        }
    }
}

} // namespace
