/*
 * Drives GatewayManagementModel's diagnostic export and app-server restart against the fixture's
 * fake Gateway. ExportFixture gives the model a temporary support folder that holds the admin
 * token file and an empty Logs folder for the local fallback. Each test registers a canned reply
 * per method and path on f.server, starts an operation on the model, drives it with f.run, and
 * then checks the result together with the model's flags and error messages.
 */
#include "ManagementFixture.h"
#include "management/LocalDiagnosticLogExporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace pylora::management::test {

namespace {

// 64 hex digits, written as the admin token file.
const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A model whose local export reads a temporary support folder holding the admin token.
struct ExportFixture : ManagementFixture {
    QTemporaryDir support;

    // The token file is written before the model is built from a setup that points at this folder.
    ExportFixture()
    {
        QDir().mkpath(support.path() + QStringLiteral("/Logs"));
        write(QStringLiteral("local-admin-token"), token.toUtf8());
        auto s = setup(server.port());
        s.diagnostics.supportFolder = support.path();
        s.diagnostics.homePath = QStringLiteral("/home/lin");
        s.diagnostics.appVersion = QStringLiteral("1.0");
        s.diagnostics.appBuild = QStringLiteral("7");
        model = std::make_unique<GatewayManagementModel>(s);
    }
    // Owner-only permissions are set after the write; a failed open's ASSERT_TRUE returns from
    // this helper only.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(support.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

} // namespace

// The Gateway's own export goes through the same redaction as the local one.
TEST(ManagementDiagnostics, GatewayExportIsRedacted)
{
    ExportFixture f;
    // The body carries a home path, a bearer value and the admin token in upper case, and all
    // three must come out masked.
    f.server.on("GET", "v1/local/diagnostics/export", 200,
                QByteArray("log /home/lin/Logs/a Authorization: Bearer xyz admin ") + token.toUpper().toUtf8());
    // true asks the Gateway first; fellBackToLocal being false shows its reply was used.
    const auto result = f.run(f.model->exportDiagnostics(true));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->fellBackToLocal);
    EXPECT_EQ(result->text, QStringLiteral("log [HOME_PATH] Authorization: Bearer [REDACTED] admin [REDACTED]"));
}

// A secret value of 24,000 characters (enough to run a per-character pattern out of JIT stack)
// neither leaks nor stops the masking of what follows it.
TEST(ManagementDiagnostics, GatewayExportWithALongSecretStaysMasked)
{
    ExportFixture f;
    // The same long-value text as the redaction tests, now arriving as the Gateway's reply.
    const QByteArray body = "{\"body\":{\"token\":\"" + QByteArray(24000, 'a') + "\"}}\nAuthorization: Bearer " + token.toUtf8()
                            + "\nopen /home/lin/.ssh/id_ed25519\nCookie: sid=abc123def\n";
    f.server.on("GET", "v1/local/diagnostics/export", 200, body);
    const auto result = f.run(f.model->exportDiagnostics(true));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->fellBackToLocal);
    EXPECT_EQ(result->text, QStringLiteral("{\"body\":{\"token\":\"[REDACTED]\"}}\nAuthorization: Bearer [REDACTED]\n"
                                           "open [HOME_PATH]\nCookie: [REDACTED]\n"));
}

// An export larger than 1 MiB keeps the Gateway's first lines as well as its last ones.
TEST(ManagementDiagnostics, ALargeGatewayExportKeepsItsHeadAndTail)
{
    ExportFixture f;
    // Over 2 MiB of 100-byte lines after a first line that holds a home path, then a distinct last
    // line.
    QByteArray body = "gateway 0.5.2 started in /home/lin/app\n";
    const QByteArray line = QByteArray(99, 'x') + '\n';
    while (body.size() < 2 * 1024 * 1024)
        body += line;
    body += "last event\n";
    f.server.on("GET", "v1/local/diagnostics/export", 200, body);
    const auto result = f.run(f.model->exportDiagnostics(true));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->text.startsWith(QStringLiteral("gateway 0.5.2 started in [HOME_PATH]\n")));
    EXPECT_TRUE(result->text.endsWith(QStringLiteral("x\nlast event\n")));
    // Exactly one omission marker: the text is cut once, between head and tail.
    EXPECT_EQ(result->text.count(QStringLiteral("--- 已省略中间 ")), 1);
    // The bounds leave room for the marker and for cuts at line ends.
    EXPECT_LE(result->text.toUtf8().size(), 1024 * 1024 + 100);
    EXPECT_GT(result->text.toUtf8().size(), 1024 * 1024 - 200);
}

// An unreachable Gateway gives the local log, says so, and shows no error.
TEST(ManagementDiagnostics, FallbackIsLocalAndSaysSo)
{
    ExportFixture f;
    // write puts the file under Logs; the token in it must come out masked.
    f.write(QStringLiteral("Logs/gateway.diagnostics.log"), "line token=" + token.toUtf8() + "\n");
    // A 500 from the Gateway leads to the local fallback.
    f.server.on("GET", "v1/local/diagnostics/export", 500, errorBody(QStringLiteral("坏了")));
    const auto result = f.run(f.model->exportDiagnostics(true));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->fellBackToLocal);
    EXPECT_TRUE(result->text.startsWith(QStringLiteral("Pylora diagnostics\n")));
    EXPECT_TRUE(result->text.endsWith(QStringLiteral("--- gateway.diagnostics.log ---\nline token=[REDACTED]\n")));
    // The Gateway's failure is not reported as an export error, and the busy flag is cleared.
    EXPECT_EQ(f.model->exportErrorMessage(), QString());
    EXPECT_FALSE(f.model->isExportingDiagnostics());

    // false reads the local log directly.
    const auto local = f.run(f.model->exportDiagnostics(false));
    ASSERT_TRUE(local.has_value());
    EXPECT_FALSE(local->fellBackToLocal) << "asked for the local log: nothing fell back";
}

// Restart and export each keep their own outcome: neither clears nor takes over the other's.
TEST(ManagementDiagnostics, RestartAndExportReportTheirOwnOutcome)
{
    ExportFixture f;
    // A FIFO in the log's place makes the local export fail and set its error message.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.support.path() + QStringLiteral("/Logs/gateway.diagnostics.log")).constData(), 0600), 0);
    EXPECT_FALSE(f.run(f.model->exportDiagnostics(false)).has_value());
    const QString exportError = f.model->exportErrorMessage();
    EXPECT_FALSE(exportError.isEmpty());

    f.server.on("POST", "v1/local/app-server/restart", 500, errorBody(QStringLiteral("重启被拒绝")));
    f.run(f.model->restartAppServer());
    EXPECT_EQ(f.model->restartErrorMessage(), QStringLiteral("重启被拒绝"));
    EXPECT_EQ(f.model->exportErrorMessage(), exportError) << "a restart leaves the export's failure";

    // With the FIFO gone and no log left, the local export succeeds.
    QFile::remove(f.support.path() + QStringLiteral("/Logs/gateway.diagnostics.log"));
    ASSERT_TRUE(f.run(f.model->exportDiagnostics(false)).has_value());
    EXPECT_EQ(f.model->restartErrorMessage(), QStringLiteral("重启被拒绝")) << "an export leaves the restart's failure";
}

TEST(ManagementDiagnostics, RestartReReadsDiagnosticsAndRunsOnce)
{
    ExportFixture f;
    // The restart reply is held back 100 ms, so the second restart call comes while the first is
    // still in flight.
    f.server.on("POST", "v1/local/app-server/restart", FakeGateway::Reply{200, jsonBytes({{"status", "restarting"}}), 100ms, {}});
    f.server.on("GET", "v1/local/diagnostics", 200, diagnosticsBody(QStringLiteral("starting")));
    // Started but not yet driven; the second call below runs first.
    auto first = f.model->restartAppServer();
    f.run(f.model->restartAppServer());
    f.run(std::move(first));
    // Only one POST reached the fake Gateway, and the model re-read diagnostics after the restart.
    EXPECT_EQ(f.count("POST", "v1/local/app-server/restart"), 1);
    ASSERT_TRUE(f.model->diagnostics().has_value());
    EXPECT_EQ(f.model->diagnostics()->appServer, QStringLiteral("starting"));
    EXPECT_FALSE(f.model->isRestartingAppServer());

    // A second export while one runs returns nothing and leaves the first one's flag.
    f.server.on("GET", "v1/local/diagnostics/export", FakeGateway::Reply{200, "text", 100ms, {}});
    // The delayed reply keeps this export running while a second one is tried.
    auto exporting = f.model->exportDiagnostics(true);
    EXPECT_FALSE(f.run(f.model->exportDiagnostics(true)).has_value());
    EXPECT_TRUE(f.model->isExportingDiagnostics());
    EXPECT_EQ(f.run(std::move(exporting))->text, QStringLiteral("text"));
}

} // namespace pylora::management::test
