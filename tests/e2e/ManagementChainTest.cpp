// The management model against the development Gateway stand-in run by node: the diagnostics
// export while the Gateway answers and after it is gone, and the App Server restart.
#include "BundleChain.h"

#include "gateway_client/LocalAdminCredentialStore.h"
#include "management/GatewayManagementModel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::test;

namespace {

constexpr std::chrono::seconds StartLimit{60};

bool answersHealth(quint16 port)
{
    QNetworkAccessManager manager;
    // The reply is held so it is deleted when the function returns, and it is declared after the
    // manager so it is destroyed first.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/health").arg(port)))));
    spinUntil([&] { return reply->isFinished(); }, std::chrono::seconds(5));
    // The wait can time out after five seconds, so an unfinished reply counts as not healthy, just
    // like a reply with an error.
    return reply->isFinished() && reply->error() == QNetworkReply::NoError;
}

// The stand-in in a private support folder, with the environment switches given.
struct StandIn {
    // The declaration order matters: support and port are set up before node, whose constructor
    // uses both.
    QTemporaryDir support;
    quint16 port = freePort();
    GatewayStandIn node;

    explicit StandIn(const QMap<QString, QString> &switches = {})
        : node(sourceStandIn(), (writeGatewayConfiguration(prepareSupportFolder(support.path()), port), support.path()), switches)
    {
        EXPECT_TRUE(spinUntil([&] { return answersHealth(port); }, StartLimit)) << "the stand-in did not come up";
    }

    void stop() { node.stop(); }

    std::unique_ptr<management::GatewayManagementModel> model() const
    {
        management::GatewayManagementModel::Setup setup;
        setup.port = port;
        // Management is always permitted, so no action is blocked for lack of rights.
        setup.canManage = [] { return true; };
        const QString tokenPath = support.path() + QStringLiteral("/local-admin-token");
        // The token is read from the file each time a credential is needed, from the same path
        // that token() reads.
        setup.clientOptions.readCredential = [tokenPath] { return gateway::LocalAdminCredentialStore(tokenPath).readToken(); };
        setup.diagnostics.supportFolder = support.path();
        // The real home path is passed so that the exports can be checked for its replacement by
        // [HOME_PATH].
        setup.diagnostics.homePath = QDir::homePath();
        return std::make_unique<management::GatewayManagementModel>(setup);
    }

    QString token() const
    {
        QFile file(support.path() + QStringLiteral("/local-admin-token"));
        // Yields an empty string when the token file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }
};

// What no export may carry, whichever way it was made.
void expectRedacted(const QString &text, const QString &token)
{
    // An empty token would make the leak check below fail on every text, so this stops the check
    // early with a clearer failure.
    ASSERT_FALSE(token.isEmpty());
    EXPECT_FALSE(text.contains(token, Qt::CaseInsensitive)) << "the admin token leaked";
    // The trailing slash limits the match to paths inside the home folder.
    EXPECT_FALSE(text.contains(QDir::homePath() + QLatin1Char('/'))) << "the home path leaked";
    EXPECT_FALSE(text.contains(QStringLiteral("s\\\"q"))) << "the tail of an escaped secret leaked";
    EXPECT_TRUE(text.contains(QStringLiteral("Bearer [REDACTED]")));
    EXPECT_TRUE(text.contains(QStringLiteral("[HOME_PATH]")));
}

} // namespace

TEST(ManagementChain, ExportsOnlineAndOfflineAreRedacted)
{
    StandIn gateway;
    auto model = gateway.model();
    const QString token = gateway.token();

    const auto online = runTask(model->exportDiagnostics(true));
    ASSERT_TRUE(online.has_value());
    EXPECT_FALSE(online->fellBackToLocal);
    EXPECT_TRUE(online->text.startsWith(QStringLiteral("Pylora Gateway diagnostics"))) << online->text.toStdString();
    expectRedacted(online->text, token);

    gateway.stop();
    const auto offline = runTask(model->exportDiagnostics(true));
    ASSERT_TRUE(offline.has_value());
    EXPECT_TRUE(offline->fellBackToLocal);
    EXPECT_TRUE(offline->text.startsWith(QStringLiteral("Pylora diagnostics\n")));
    // Both the rotated log and the current log appear in the fallback text.
    EXPECT_TRUE(offline->text.contains(QStringLiteral("--- gateway.diagnostics.log.1 ---")));
    EXPECT_TRUE(offline->text.contains(QStringLiteral("--- gateway.diagnostics.log ---")));
    expectRedacted(offline->text, token);
    // Falling back counts as success, so no export error is reported.
    EXPECT_EQ(model->exportErrorMessage(), QString());
}

TEST(ManagementChain, AppServerRestartRereadsTheDiagnosticsAndFailsVisiblyWithoutAGateway)
{
    StandIn gateway({{QStringLiteral("PYLORA_DEV_APP_SERVER"), QStringLiteral("unavailable")}});
    auto model = gateway.model();
    runTask(model->refreshDiagnostics());
    ASSERT_TRUE(model->diagnostics().has_value()) << model->diagnosticsErrorMessage().toStdString();
    EXPECT_EQ(model->diagnostics()->appServer, QStringLiteral("unavailable"));

    runTask(model->restartAppServer());
    EXPECT_EQ(model->restartErrorMessage(), QString());
    EXPECT_FALSE(model->isRestartingAppServer());
    ASSERT_TRUE(model->diagnostics().has_value());
    // No explicit refresh follows the restart, so the new state must come from the restart itself.
    EXPECT_EQ(model->diagnostics()->appServer, QStringLiteral("ready")) << "the diagnostics are read again after the restart";

    // The model still points at the old port, where nothing answers any more.
    gateway.stop();
    runTask(model->restartAppServer());
    EXPECT_FALSE(model->restartErrorMessage().isEmpty()) << "a Gateway that is gone fails the restart visibly";
}
