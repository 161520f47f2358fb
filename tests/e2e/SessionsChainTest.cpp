// Sessions over the whole chain: the login service starts the development bundle's launcher,
// which runs the Gateway stand-in; the session model talks to it through the admin client.
#include "BundleChain.h"

#include "gateway_client/GatewayAdminClient.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/SessionGatewayService.h"
#include "management/GatewayManagementModel.h"
#include "projects/GatewaySessionModel.h"
#include "projects/qml/ProjectsPageModel.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::projects;
using pylora::test::runTask;
using pylora::test::spinUntil;

namespace {

using pylora::test::readFile;
using pylora::test::supportFolder;

// The development bundle, installed and registered as the login service on a free port, until
// the test ends.
struct RunningGateway {
    std::shared_ptr<lifecycle::SessionGatewayService> service;
    // Stays 0 until the constructor picks a free port.
    quint16 port = 0;

    // The steps run in this order: copy the bundle into `~/Applications`, pick a port, write the
    // configuration with that port, build the service from the bundle, then register it. The
    // configuration is on disk before registration.
    RunningGateway()
    {
        const QString bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
        test::copyDevBundle(bundle);
        port = test::freePort();
        test::writeGatewayConfiguration(test::prepareSupportFolder(), port);
        service = lifecycle::makeSessionGatewayService(lifecycle::gatewayServiceConfiguration(bundle, false));
        service->setTerminationGrace(std::chrono::milliseconds(2000));
        runTask(service->registerService());
    }
    // A failure to unregister is reported through `ADD_FAILURE` instead of being rethrown, because
    // an exception leaving a destructor would call `std::terminate`.
    ~RunningGateway()
    {
        try {
            runTask(service->unregisterService());
        } catch (const std::exception &error) {
            ADD_FAILURE() << "unregistering failed: " << error.what();
        }
    }

    // The token file is read again on every call and trimmed, so a trailing newline is not sent.
    static QString readToken() { return QString::fromUtf8(readFile(supportFolder() + "/local-admin-token")).trimmed(); }

    std::unique_ptr<gateway::GatewayAdminClient> client() const
    {
        gateway::GatewayAdminClient::Options options;
        // The client gets a reader function rather than a fixed token, so the token can be read
        // after the Gateway has written it.
        options.readCredential = readToken;
        return std::make_unique<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port), std::move(options));
    }

    // Waits until the Gateway answers; it comes up in its own time.
    bool answers(gateway::GatewayAdminClient &client) const
    {
        // Any exception from `fetchProjects` counts as "not up yet". The 60-second bound covers
        // the bundle's launcher starting the Gateway; the result is `spinUntil`'s.
        return spinUntil(
            [&] {
                try {
                    runTask(client.fetchProjects());
                    return true;
                } catch (const std::exception &) {
                    return false;
                }
            },
            std::chrono::seconds(60));
    }
};

// Sets the stand-in's switches for the next requests.
void setSwitches(gateway::GatewayAdminClient &client, const QJsonObject &switches)
{
    const QByteArray body = QJsonDocument(switches).toJson(QJsonDocument::Compact);
    // Switches stay in force until set again, which is why the lost-reply test resets
    // `dropAfterApply` to 0 right after its request.
    runTask(client.send(QStringLiteral("v1/local/dev/sessions/switches"), "POST", body));
}

// Counts the sessions belonging to `projectId`. A duplicated create would give 2 here.
int countOf(const QList<ManagedSession> &sessions, const QString &projectId)
{
    return int(std::count_if(sessions.cbegin(), sessions.cend(), [&](const ManagedSession &s) { return s.projectId == projectId; }));
}

} // namespace

namespace {

// The stand-in with one allowed project and its session model, loaded and empty.
class SessionMutationsChain : public testing::Test {
protected:
    // `gatewayProcess` is a member, so registration has already happened before `SetUp` runs. A
    // fatal assertion here stops the test body from running.
    void SetUp() override
    {
        client = gatewayProcess.client();
        // On failure, the Gateway's stderr log is printed.
        ASSERT_TRUE(gatewayProcess.answers(*client)) << readFile(supportFolder() + "/Logs/gateway.stderr.log").toStdString();
        project = runTask(client->createProject(QStringLiteral("端到端"), folder.path()));
        ASSERT_EQ(project.path, folder.path());
        model = std::make_unique<GatewaySessionModel>(client.get());
        model->setProjectId(project.id);
        // `false` loads from the first page. `true`, as in the cursor test, continues from
        // `nextCursor`.
        runTask(model->loadSessions(false));
        ASSERT_TRUE(model->hasLoaded());
        ASSERT_TRUE(model->sessions().isEmpty());
    }

    void create()
    {
        // A fatal assertion here returns only from `create`, not from the test; the model's error
        // text is attached to the failure.
        ASSERT_TRUE(runTask(model->perform(SessionMutation::create(project.id))).applied) << model->operationErrorText().toStdString();
    }

    // Members are destroyed in reverse order: model, project, folder, client, and the Gateway
    // last, so it is unregistered only after everything that used it is gone.
    RunningGateway gatewayProcess;
    std::unique_ptr<gateway::GatewayAdminClient> client;
    QTemporaryDir folder;
    gateway::ManagedProject project;
    std::unique_ptr<GatewaySessionModel> model;
};

} // namespace

TEST_F(SessionMutationsChain, ASessionIsCreatedRenamedArchivedAndRestored)
{
    create();
    ASSERT_EQ(model->sessions().size(), 1);
    const QString sessionId = model->sessions().first().id;
    ASSERT_TRUE(runTask(model->perform(SessionMutation::rename(sessionId, QStringLiteral("端到端会话")))).applied);
    EXPECT_EQ(model->sessions().first().title, QStringLiteral("端到端会话"));

    // An archived session leaves the main list. It is only visible after switching to the archived
    // view and loading again.
    ASSERT_TRUE(runTask(model->perform(SessionMutation::archive(sessionId))).applied);
    EXPECT_TRUE(model->sessions().isEmpty());
    model->setShowingArchived(true);
    runTask(model->loadSessions(false));
    ASSERT_EQ(model->archivedSessions().size(), 1);
    const ArchivedSession entry = model->archivedSessions().first();
    EXPECT_EQ(entry.title, QStringLiteral("端到端会话"));
    // Restoring uses the archived entry's project id and candidate id, not the original session
    // id.
    ASSERT_TRUE(runTask(model->perform(SessionMutation::restore(entry.projectId, entry.candidateId))).applied);
    EXPECT_TRUE(model->archivedSessions().isEmpty());
    model->setShowingArchived(false);
    runTask(model->loadSessions(false));
    EXPECT_EQ(model->sessions().size(), 1);
}

// The Gateway creates the session and the reply is lost: the retry sends the same key and the
// Gateway answers with the session it made, so there is one new session, not two.
TEST_F(SessionMutationsChain, ACreateWhoseReplyIsLostIsRetriedIntoOneSession)
{
    // Qt resends a request once by itself when a kept-alive connection drops: drop that too.
    setSwitches(*client, {{"dropAfterApply", 5}});
    // The switch value 5 also covers Qt's own automatic resend, so every attempt within this one
    // request loses its reply.
    const auto outcome = runTask(model->perform(SessionMutation::create(project.id)));
    // The switch is reset before anything else, so the retry below is not dropped.
    setSwitches(*client, {{"dropAfterApply", 0}});
    EXPECT_FALSE(outcome.applied);
    ASSERT_TRUE(outcome.error);
    // Without a reply the model cannot tell whether the create was applied, so the error ends with
    // the suffix that signals an unclear outcome.
    EXPECT_TRUE(outcome.error->endsWith(GatewaySessionModel::unclearOutcomeSuffix));
    EXPECT_TRUE(runTask(model->perform(SessionMutation::create(project.id))).applied);
    runTask(model->loadSessions(false));
    // Exactly one session for the project shows that the retry was answered with the session the
    // first attempt made.
    EXPECT_EQ(countOf(model->sessions(), project.id), 1);
}

TEST_F(SessionMutationsChain, AnExpiredCursorStartsAgainFromTheFirstPage)
{
    create();
    create();
    setSwitches(*client, {{"pageSize", 1}});
    runTask(model->loadSessions(false));
    // With a page size of 1 and two sessions, the first load returns one session and a cursor.
    ASSERT_TRUE(model->nextCursor());
    setSwitches(*client, {{"expireCursors", 1}});
    // Continuing with an expired cursor must not surface an error: the model starts again from the
    // first page, so the list holds 1 session with a cursor again, and the next load brings it to
    // 2.
    runTask(model->loadSessions(true));
    EXPECT_FALSE(model->loadError()) << model->loadErrorText().toStdString();
    EXPECT_EQ(model->sessions().size(), 1);
    EXPECT_TRUE(model->nextCursor());
    runTask(model->loadSessions(true));
    EXPECT_EQ(model->sessions().size(), 2);
}

TEST_F(SessionMutationsChain, AProjectThatStillHasSessionsStaysInTheAllowList)
{
    create();
    try {
        // Reaching the next line means no error was thrown. Errors other than `GatewayAdminError`
        // propagate and fail the test.
        runTask(client->deleteProject(project.id));
        ADD_FAILURE() << "the project with sessions was removed";
    } catch (const gateway::GatewayAdminError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("项目中仍有已载入的会话，暂时无法移出。"));
    }
}

// A folder whose identity changed (a swapped disk) is approved again from the projects page's
// root-issues sheet, through the management model, down to the Gateway.
TEST(SessionsChain, AFolderWithAChangedIdentityIsApprovedAgainFromTheRootIssuesSheet)
{
    RunningGateway gatewayProcess;
    auto client = gatewayProcess.client();
    ASSERT_TRUE(gatewayProcess.answers(*client)) << readFile(supportFolder() + "/Logs/gateway.stderr.log").toStdString();
    QTemporaryDir folder;
    const auto project = runTask(client->createProject(QStringLiteral("移动硬盘"), folder.path()));
    // This development route marks the project's folder identity as changed. The empty JSON object
    // is the whole body.
    runTask(client->send(QStringLiteral("v1/local/dev/projects/%1/identity-changed").arg(project.id), "POST", QByteArray("{}")));

    management::GatewayManagementModel::Setup setup;
    setup.port = gatewayProcess.port;
    setup.canManage = [] { return true; };
    setup.clientOptions.readCredential = RunningGateway::readToken;
    management::GatewayManagementModel model(setup);
    // The page is built over the management model with an empty second argument.
    ProjectsPageModel page(&model, {});
    runTask(model.refreshProjects());
    ASSERT_EQ(model.projects().size(), 1);
    // The model must report exactly one identity-change issue before the sheet is opened.
    ASSERT_EQ(model.projects().first().identityChangedIssues().size(), 1);

    page.openIssues(project.id);
    ProjectSheetModel *sheet = page.sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->offersReapproval());
    bool dismissed = false;
    // The sheet signals completion only through `dismissRequested`, so the test waits on this
    // flag.
    QObject::connect(sheet, &ProjectSheetModel::dismissRequested, [&dismissed] { dismissed = true; });
    sheet->confirm();
    ASSERT_TRUE(spinUntil([&] { return dismissed; }, std::chrono::seconds(20)));
    EXPECT_FALSE(sheet->hasError()) << sheet->errorText().toStdString();
    EXPECT_FALSE(model.projectOperationFailure());
    EXPECT_TRUE(model.projects().first().identityChangedIssues().isEmpty());
    // The cleared issue is checked in the model and also in a fresh fetch from the Gateway.
    EXPECT_TRUE(runTask(client->fetchProjects()).projects.first().identityChangedIssues().isEmpty());
}
