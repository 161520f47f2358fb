/*
 * Drives GatewayCodexModel against a fake Gateway, with a fresh fixture per case. Each test checks
 * what an operation leaves behind: the pane text, the per-operation read time, the per-operation
 * notice and the requests the fake received. Operations are coroutine tasks: runTask awaits one to
 * its end, while a task kept in a variable has already started, letting a test change the port,
 * the role or a cancellation mid-flight. The fixture's setup callbacks read plain fields, so tests
 * steer the role, the project list and the project error directly. The cases cover running one
 * operation at a time, dropping stale replies, choosing the catalog's project, configuration
 * writes, migration import, and feedback deduplication and timeouts.
 */
#include "CoroTest.h"
#include "FakeGateway.h"
#include "gateway_client/JsonText.h"
#include "management/GatewayCodexModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pylora;
using namespace pylora::management;
using pylora::test::FakeGateway;
using pylora::test::runTask;
using pylora::test::spinUntil;
using Kind = CodexOperationNotice::Kind;

namespace {

// The only project builder used here; every project it makes is marked available.
gateway::ManagedProject project(const QString &id, const QString &name)
{
    gateway::ManagedProject p;
    p.id = id;
    p.name = name;
    p.available = true;
    return p;
}

// One Codex model on a fake Gateway; the management model's projects are a plain list here.
struct CodexFixture {
    FakeGateway server;
    FakeGateway other; // the Gateway on the "new" port
    bool canManage = true;
    QList<gateway::ManagedProject> projects;
    QList<gateway::ManagedProject> projectsAfterRefresh;
    // When set, handed to the model as the project error message; the catalog test expects it back
    // as its failure text.
    std::optional<QString> projectsError;
    // Counts refreshProjects calls, so a test can tell whether the model re-read projects before
    // choosing one.
    int projectRefreshes = 0;
    std::unique_ptr<GatewayCodexModel> model;

    // adjust runs on the setup before the model is built, so changed client options such as
    // timeouts apply from the first request.
    explicit CodexFixture(const std::function<void(GatewayCodexModelSetup &)> &adjust = {})
    {
        GatewayCodexModelSetup setup;
        // Read at each call rather than captured once, so setting canManage to false while a task
        // runs is seen when its reply arrives.
        setup.canManage = [this] { return canManage; };
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        setup.projects = [this] { return projects; };
        // A refresh replaces the project list with projectsAfterRefresh; left at its default that
        // list is empty, which is how a case gets no project even after a re-read.
        setup.refreshProjects = [this]() -> QCoro::Task<> {
            ++projectRefreshes;
            projects = projectsAfterRefresh;
            co_return;
        };
        setup.projectsErrorMessage = [this] { return projectsError; };
        if (adjust)
            adjust(setup);
        // The model talks to server's port until updatePort points it at other.
        model = std::make_unique<GatewayCodexModel>(server.port(), std::move(setup));
    }

    std::optional<CodexOperationNotice> notice(CodexOperation operation) const { return model->notice(operation); }
};

// Reply body shared by many reads; panes are compared with prettyPrintedJSON of these same bytes,
// not with a hand-written text.
const QByteArray capabilitiesJson = R"({"b": 1, "a": {"sandbox": "workspace-write"}})";

} // namespace

TEST(GatewayCodexModel, ReadsPublishPrettyTextAndReadTime)
{
    struct Case {
        CodexOperation operation;
        const char *path;
        std::function<QCoro::Task<>(GatewayCodexModel &)> read;
        std::function<QString(const CodexPanes &)> pane;
    };
    // Each row ties a read to its path and to the pane that must show its result, so one loop
    // covers all five reads.
    const QList<Case> cases = {
        {CodexOperation::capabilities, "v1/local/codex/capabilities", [](auto &m) { return m.readCodexCapabilities(); },
         [](const CodexPanes &p) { return p.capabilities; }},
        {CodexOperation::configuration, "v1/local/codex/config", [](auto &m) { return m.readCodexConfiguration(); },
         [](const CodexPanes &p) { return p.codexConfig; }},
        {CodexOperation::requirements, "v1/local/codex/requirements", [](auto &m) { return m.readCodexRequirements(); },
         [](const CodexPanes &p) { return p.requirements; }},
        {CodexOperation::events, "v1/local/codex/events", [](auto &m) { return m.readCodexEvents(); },
         [](const CodexPanes &p) { return p.events; }},
        {CodexOperation::migrationHistory, "v1/local/codex/external-agent/history",
         [](auto &m) { return m.readMigrationHistory(); }, [](const CodexPanes &p) { return p.externalAgentHistory; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        CodexFixture f;
        // A 200 with JSON fills the pane, stamps the read time and leaves neither a notice nor an
        // active operation.
        f.server.on("GET", c.path, 200, capabilitiesJson);
        runTask(c.read(*f.model));
        EXPECT_EQ(c.pane(f.model->panes()), gateway::prettyPrintedJSON(capabilitiesJson));
        EXPECT_TRUE(f.model->codexReadAt().contains(c.operation));
        EXPECT_FALSE(f.model->activeCodexOperation());
        EXPECT_TRUE(f.model->codexNotices().isEmpty());

        // A failed read keeps the text and the time and says why, under the operation's title.
        const QDateTime readAt = f.model->codexReadAt().value(c.operation);
        // A 200 whose body is not JSON counts as a failed read.
        f.server.on("GET", c.path, 200, "not json");
        runTask(c.read(*f.model));
        EXPECT_FALSE(c.pane(f.model->panes()).isEmpty());
        EXPECT_EQ(f.model->codexReadAt().value(c.operation), readAt);
        ASSERT_TRUE(f.notice(c.operation));
        EXPECT_EQ(f.notice(c.operation)->kind, Kind::failure);
        // The failure title is the operation's own title with a fixed failure suffix appended.
        EXPECT_EQ(f.notice(c.operation)->title, codexOperationTitle(c.operation) + QStringLiteral("失败"));

        // An older Gateway without the endpoints.
        f.server.on("GET", c.path, 404, R"({"error": {"message": "Not found"}})");
        runTask(c.read(*f.model));
        // A 404 is reported with the fixed unsupported-interface message, not the Gateway's own
        // error text.
        EXPECT_EQ(f.notice(c.operation)->message, QStringLiteral("当前 Gateway 不支持 Codex 管理接口，请升级并重启 Gateway。"));
    }
}

TEST(GatewayCodexModel, OneOperationAtATimeAndARefusalChangesNothing)
{
    CodexFixture f;
    // The capabilities reply is held back 300 ms, so that read is still running when the events
    // read is tried.
    f.server.on("GET", "v1/local/codex/capabilities", FakeGateway::Reply{200, capabilitiesJson, 300ms, {}});
    // A first failing events read plants a notice that the later refused read must leave
    // untouched.
    f.server.on("GET", "v1/local/codex/events", 500, R"({"error": {"message": "boom"}})");
    runTask(f.model->readCodexEvents());
    ASSERT_EQ(f.notice(CodexOperation::events)->message, QStringLiteral("boom"));

    // Created but not awaited: the task has already run up to its wait, so the operation counts as
    // active at once.
    auto running = f.model->readCodexCapabilities();
    EXPECT_EQ(f.model->activeCodexOperation(), CodexOperation::capabilities);
    runTask(f.model->readCodexEvents());
    // The refused read kept its old notice and sent nothing.
    EXPECT_EQ(f.notice(CodexOperation::events)->message, QStringLiteral("boom"));
    // The single request is the earlier failed events read; the refused one added none.
    EXPECT_EQ(f.server.requestsTo("v1/local/codex/events").size(), 1);
    // Awaiting the held task lets capabilities finish, which frees the active slot and fills its
    // pane.
    runTask(std::move(running));
    EXPECT_FALSE(f.model->activeCodexOperation());
    EXPECT_FALSE(f.model->panes().capabilities.isEmpty());
}

TEST(GatewayCodexModel, AReplyOvertakenByAPortChangeOrALostRoleIsDropped)
{
    // Both ways a reply can go stale run from the same start: an old failure notice, then a slow
    // successful read.
    for (const bool portChange : {true, false}) {
        SCOPED_TRACE(portChange ? "port change" : "canManage false");
        CodexFixture f;
        f.server.on("GET", "v1/local/codex/config", 500, R"({"error": {"message": "old failure"}})");
        runTask(f.model->readCodexConfiguration());
        ASSERT_TRUE(f.notice(CodexOperation::configuration));

        // The 200 ms delay keeps the reply in flight while the port or the role changes.
        f.server.on("GET", "v1/local/codex/config", FakeGateway::Reply{200, capabilitiesJson, 200ms, {}});
        auto running = f.model->readCodexConfiguration();
        // The start removed the operation's earlier notice even though the run ends silently.
        EXPECT_FALSE(f.notice(CodexOperation::configuration));
        if (portChange)
            f.model->updatePort(f.other.port());
        else
            f.canManage = false;
        // The late reply is dropped whole: no pane text, read time or notice appears, yet the
        // active slot is still released.
        runTask(std::move(running));
        EXPECT_FALSE(f.model->activeCodexOperation());
        EXPECT_TRUE(f.model->panes().codexConfig.isEmpty());
        EXPECT_TRUE(f.model->codexNotices().isEmpty());
        EXPECT_TRUE(f.model->codexReadAt().isEmpty());
    }
}

TEST(GatewayCodexModel, ACancelledTaskOrCancelledRequestsEndSilently)
{
    CodexFixture f;
    // The 2000 ms delay keeps the request open long enough to cancel it after the fake has
    // received it.
    f.server.on("GET", "v1/local/codex/requirements", FakeGateway::Reply{200, capabilitiesJson, 2000ms, {}});
    auto running = f.model->readCodexRequirements();
    // Waits until the request reaches the fake, so the cancellation hits a request in flight
    // rather than one never sent.
    ASSERT_TRUE(spinUntil([&] { return !f.server.requests().isEmpty(); }));
    f.model->cancelAllRequests();
    runTask(std::move(running));
    EXPECT_TRUE(f.model->codexNotices().isEmpty());

    // A token cancelled before the call: the read sends nothing, so the count stays at the one
    // earlier request.
    Cancellation token;
    token.cancel();
    runTask(f.model->readCodexRequirements(token));
    EXPECT_EQ(f.server.requests().size(), 1);
}

TEST(GatewayCodexModel, PortChangeForgetsEverythingOfTheOldGateway)
{
    CodexFixture f;
    f.server.on("POST", "v1/local/codex/feedback", 200, "{}");
    f.server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": [{"itemType": "AGENTS_MD"}]})");
    // Feedback leaves a receipt, and detection leaves a count, text and client items; the port
    // change must clear all of them.
    runTask(f.model->sendCodexFeedback("bug", "crash", false));
    runTask(f.model->detectMigration());
    ASSERT_EQ(f.model->panes().detectedMigrationCount, 1);
    f.model->updatePort(f.other.port());
    EXPECT_EQ(f.model->panes().detectedMigrationCount, 0);
    EXPECT_TRUE(f.model->panes().externalAgentDetection.isEmpty());
    EXPECT_FALSE(f.model->lastCodexFeedback());
    // With the receipt gone, the same report no longer counts as a repeat, so it could be sent to
    // the new Gateway.
    EXPECT_FALSE(f.model->isRepeatOfLastFeedback("bug", "crash", false));
    EXPECT_TRUE(f.model->codexNotices().isEmpty());
    EXPECT_TRUE(f.model->codexReadAt().isEmpty());
    // The client's own detected items are cleared too, not only the pane's count.
    EXPECT_TRUE(f.model->client()->detectedMigrationItems().isEmpty());
}

TEST(GatewayCodexModel, CatalogReadsTheFirstApprovedProject)
{
    {
        CodexFixture f;
        // With two projects the catalog query names the first, p1, and no project refresh is
        // needed.
        f.projects = {project("p1", "App"), project("p2", "Web")};
        f.server.on("GET", "v1/local/codex/catalog", 200, R"({"models": []})");
        runTask(f.model->readCodexCatalog());
        ASSERT_EQ(f.server.requestsTo("v1/local/codex/catalog").size(), 1);
        EXPECT_EQ(f.server.requestsTo("v1/local/codex/catalog").first().query, QStringLiteral("projectId=p1"));
        EXPECT_EQ(f.model->panes().catalogProject->id, QStringLiteral("p1"));
        EXPECT_TRUE(f.model->codexReadAt().contains(CodexOperation::catalog));
        EXPECT_EQ(f.projectRefreshes, 0);

        // An unknown project: the Gateway's 404 under v1/local/codex/ is an older Gateway to the client.
        f.server.on("GET", "v1/local/codex/catalog", 404, R"({"error": {"message": "unknown project"}})");
        runTask(f.model->readCodexCatalog());
        EXPECT_EQ(f.notice(CodexOperation::catalog)->title, QStringLiteral("读取 Catalog失败"));
        // The failed read keeps the earlier catalog text.
        EXPECT_EQ(f.model->panes().catalog, gateway::prettyPrintedJSON(R"({"models": []})"));
    }
    {
        // No project even after a re-read: a warning, the earlier catalog stays.
        CodexFixture f;
        // With no project at the start, the model refreshes once, still finds none and sends no
        // request.
        runTask(f.model->readCodexCatalog());
        EXPECT_EQ(f.projectRefreshes, 1);
        EXPECT_EQ(*f.notice(CodexOperation::catalog),
                  (CodexOperationNotice{Kind::warning, "尚无允许项目", QStringLiteral("请先在项目页允许一个目录，再读取 Catalog。")}));
        EXPECT_TRUE(f.server.requests().isEmpty());
    }
    {
        // The project re-read failed: its message is the catalog's failure.
        CodexFixture f;
        // With a project error set, the catalog reports that text as its own failure.
        f.projectsError = QStringLiteral("无法读取项目。");
        runTask(f.model->readCodexCatalog());
        EXPECT_EQ(*f.notice(CodexOperation::catalog), (CodexOperationNotice{Kind::failure, "读取 Catalog失败", QStringLiteral("无法读取项目。")}));
    }
    {
        CodexFixture f;
        // Only the refresh supplies a project, p9, and the catalog reads with it.
        f.projectsAfterRefresh = {project("p9", "Late")};
        f.server.on("GET", "v1/local/codex/catalog", 200, "{}");
        runTask(f.model->readCodexCatalog());
        EXPECT_EQ(f.model->panes().catalogProject->id, QStringLiteral("p9"));
    }
}

TEST(GatewayCodexModel, ConfigurationWriteChecksSendsAndReReads)
{
    struct Refusal {
        const char *key;
        const char *value;
        const char *message;
    };
    // Each refusal is caught before any request. The first row has both a blank key and an invalid
    // value, yet it gets the key message, so the key is checked first. Unquoted object keys and
    // trailing commas are both rejected as invalid JSON.
    for (const Refusal &r : {Refusal{" \n ", "[1,]", "请输入配置项的 key.path。"}, Refusal{"model", "  ", "请输入 JSON 值。"},
                             Refusal{"model", "{a: 1}", "不是合法 JSON。对象键和字符串需使用双引号；也可输入 true、数字或 null。"},
                             Refusal{"model", "[1, 2,]", "不是合法 JSON。对象键和字符串需使用双引号；也可输入 true、数字或 null。"}}) {
        CodexFixture f;
        runTask(f.model->writeCodexConfiguration(r.key, r.value));
        EXPECT_EQ(*f.notice(CodexOperation::writeConfiguration),
                  (CodexOperationNotice{Kind::failure, "写入配置失败", QString::fromUtf8(r.message)}));
        EXPECT_TRUE(f.server.requests().isEmpty());
    }

    CodexFixture f;
    // A failed read first plants a configuration failure notice, which the successful write's
    // re-read must clear.
    f.server.on("GET", "v1/local/codex/config", 500, R"({"error": {"message": "read failed"}})");
    runTask(f.model->readCodexConfiguration());
    ASSERT_EQ(f.notice(CodexOperation::configuration)->kind, Kind::failure);
    f.server.on("PUT", "v1/local/codex/config/value", 200, "{}");
    f.server.on("GET", "v1/local/codex/config", 200, R"({"model": "o3"})");
    // Key and value are trimmed: the key is sent as model and the value is parsed as the JSON
    // string o3.
    runTask(f.model->writeCodexConfiguration("  model\n", " \"o3\" "));
    const auto put = QJsonDocument::fromJson(f.server.requestsTo("v1/local/codex/config/value").first().body).object();
    // The body carries the trimmed key path, the parsed value and the replace merge strategy.
    EXPECT_EQ(put, (QJsonObject{{"keyPath", "model"}, {"value", "o3"}, {"mergeStrategy", "replace"}}));
    EXPECT_EQ(f.notice(CodexOperation::writeConfiguration)->title, QStringLiteral("配置已写入"));
    EXPECT_FALSE(f.notice(CodexOperation::configuration)); // the read's old failure is gone
    // Only the re-read stamps a read time; the write itself records none.
    EXPECT_TRUE(f.model->codexReadAt().contains(CodexOperation::configuration));
    EXPECT_FALSE(f.model->codexReadAt().contains(CodexOperation::writeConfiguration));

    // The value is written but the re-read fails: a warning, not a failure; the text stays.
    const QString before = f.model->panes().codexConfig;
    f.server.on("GET", "v1/local/codex/config", 503, R"({"error": {"message": "App Server 未就绪。"}})");
    // The write succeeds but the re-read gets a 503, giving a warning whose message is the
    // Gateway's text followed by a retry hint.
    runTask(f.model->writeCodexConfiguration("model", "true"));
    EXPECT_EQ(*f.notice(CodexOperation::writeConfiguration),
              (CodexOperationNotice{Kind::warning, "配置已写入，刷新未完成", QStringLiteral("App Server 未就绪。 请使用“读取配置”重试。")}));
    EXPECT_EQ(f.model->panes().codexConfig, before);

    // A failed read leaves the warning; a good one turns it into a success.
    runTask(f.model->readCodexConfiguration());
    EXPECT_EQ(f.notice(CodexOperation::writeConfiguration)->kind, Kind::warning);
    f.server.on("GET", "v1/local/codex/config", 200, "{}");
    runTask(f.model->readCodexConfiguration());
    EXPECT_EQ(*f.notice(CodexOperation::writeConfiguration),
              (CodexOperationNotice{Kind::success, "配置已写入并已刷新", QStringLiteral("有效配置已重新读取，实际约束以服务端响应为准。")}));
}

TEST(GatewayCodexModel, AWriteWhoseReReadIsCancelledKeepsItsSuccess)
{
    CodexFixture f;
    f.server.on("PUT", "v1/local/codex/config/value", 200, "{}");
    // The write is accepted, and the re-read is held 2000 ms so it can be cancelled after reaching
    // the fake.
    f.server.on("GET", "v1/local/codex/config", FakeGateway::Reply{200, "{}", 2000ms, {}});
    Cancellation token;
    auto running = f.model->writeCodexConfiguration("model", "1", token);
    ASSERT_TRUE(spinUntil([&] { return !f.server.requestsTo("v1/local/codex/config").isEmpty(); }));
    token.cancel();
    runTask(std::move(running));
    // The cancelled re-read neither fails nor warns: the write keeps its plain written notice.
    EXPECT_EQ(f.notice(CodexOperation::writeConfiguration)->title, QStringLiteral("配置已写入"));
}

TEST(GatewayCodexModel, FeatureAndMcpSendAndTouchNoPane)
{
    CodexFixture f;
    f.server.on("PUT", "v1/local/codex/experimental-feature", 200, "{}");
    f.server.on("POST", "v1/local/codex/mcp/reload", 200, "{}");
    // The feature name is sent untrimmed, unlike the configuration key.
    runTask(f.model->setExperimentalFeature(" unified_exec ", false));
    runTask(f.model->reloadMcp());
    EXPECT_EQ(QJsonDocument::fromJson(f.server.requestsTo("v1/local/codex/experimental-feature").first().body).object(),
              (QJsonObject{{"name", " unified_exec "}, {"enabled", false}}));
    EXPECT_EQ(f.notice(CodexOperation::experimentalFeature)->title, QStringLiteral("实验特性已应用"));
    EXPECT_EQ(f.notice(CodexOperation::reloadMcp)->title, QStringLiteral("MCP 重新加载请求已完成"));
    // Neither operation re-reads anything, so events stays empty and no read time is stamped.
    EXPECT_TRUE(f.model->panes().events.isEmpty());
    EXPECT_TRUE(f.model->codexReadAt().isEmpty());
}

TEST(GatewayCodexModel, ImportReReadsHistoryAndEventsAndReportsWhatFailed)
{
    struct Case {
        int historyStatus;
        int eventsStatus;
        std::optional<QString> warning; // nothing: "导入完成"
    };
    const QList<Case> cases = {
        {200, 200, std::nullopt},
        {500, 200, QStringLiteral("导入历史：history down\n可分别重新读取，无需重复导入。")},
        {200, 500, QStringLiteral("管理通知：events down\n可分别重新读取，无需重复导入。")},
        {500, 500, QStringLiteral("导入历史：history down\n管理通知：events down\n可分别重新读取，无需重复导入。")},
    };
    for (const Case &c : cases) {
        // The trace label packs both statuses, for example 500200 for history 500 and events 200.
        SCOPED_TRACE(c.historyStatus * 1000 + c.eventsStatus);
        CodexFixture f;
        f.server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": [{"itemType": "AGENTS_MD"}, {"itemType": "SKILLS"}]})");
        f.server.on("POST", "v1/local/codex/external-agent/import", 200, "{}");
        f.server.on("GET", "v1/local/codex/external-agent/history", c.historyStatus,
                    c.historyStatus == 200 ? QByteArray("{\"imports\": []}") : QByteArray(R"({"error": {"message": "history down"}})"));
        f.server.on("GET", "v1/local/codex/events", c.eventsStatus,
                    c.eventsStatus == 200 ? QByteArray("{\"events\": []}") : QByteArray(R"({"error": {"message": "events down"}})"));

        // Importing before any detection sends no request at all.
        runTask(f.model->importMigration()); // nothing detected: not even the runner
        EXPECT_TRUE(f.server.requests().isEmpty());
        runTask(f.model->detectMigration());
        ASSERT_EQ(f.model->panes().detectedMigrationCount, 2);
        runTask(f.model->importMigration());
        // The import body carries source pylora and one migration item per detected item, here 2.
        const auto body = QJsonDocument::fromJson(f.server.requestsTo("v1/local/codex/external-agent/import").first().body).object();
        EXPECT_EQ(body.value("source").toString(), QStringLiteral("pylora"));
        EXPECT_EQ(body.value("migrationItems").toArray().size(), 2);
        // A successful import clears the detection and drops its read time.
        EXPECT_EQ(f.model->panes().detectedMigrationCount, 0);
        EXPECT_TRUE(f.model->panes().externalAgentDetection.isEmpty());
        EXPECT_FALSE(f.model->codexReadAt().contains(CodexOperation::detectMigration));
        const auto import = f.notice(CodexOperation::importMigration);
        ASSERT_TRUE(import);
        if (!c.warning) {
            EXPECT_EQ(import->title, QStringLiteral("导入完成"));
        } else {
            // The warning lists each failed read's message on its own line, history before events,
            // and ends with a hint that the reads can be retried separately.
            EXPECT_EQ(*import, (CodexOperationNotice{Kind::warning, "导入完成，部分读取未完成", *c.warning}));
        }
        // Each failed re-read also leaves a notice on its own operation.
        EXPECT_EQ(f.notice(CodexOperation::migrationHistory).has_value(), c.historyStatus != 200);
        EXPECT_EQ(f.notice(CodexOperation::events).has_value(), c.eventsStatus != 200);

        // Recovery: the warning turns into a success once neither read shows a failure.
        f.server.on("GET", "v1/local/codex/external-agent/history", 200, "[]");
        f.server.on("GET", "v1/local/codex/events", 200, "[]");
        // When both reads failed, re-reading history alone leaves the warning, because events
        // still shows its failure.
        if (c.historyStatus != 200 && c.eventsStatus != 200) {
            runTask(f.model->readMigrationHistory());
            EXPECT_EQ(f.notice(CodexOperation::importMigration)->kind, Kind::warning);
        }
        // Worked order: for 500/500 history was re-read above, so this events read clears the last
        // failure; for 500/200 events was already fine and history is read next; for 200/500 the
        // events read alone is enough. Each path ends in the recovered success.
        if (c.warning) {
            runTask(f.model->readCodexEvents());
            if (c.historyStatus != 200 && c.eventsStatus == 200)
                runTask(f.model->readMigrationHistory());
            EXPECT_EQ(*f.notice(CodexOperation::importMigration),
                      (CodexOperationNotice{Kind::success, "导入完成，读取已恢复", QStringLiteral("导入历史与管理通知均已重新读取。")}));
        }

        // A new detection drops the import's notice, whatever it says.
        runTask(f.model->detectMigration());
        EXPECT_FALSE(f.notice(CodexOperation::importMigration));
    }
}

// A 2xx means the Gateway applied the import; what its body holds is never read, so a reply
// that is not JSON must not report a failure the user would answer by importing again.
TEST(GatewayCodexModel, AnAcceptedImportSucceedsWhateverItsReplyBody)
{
    // A plain-text 200, an empty 204 and an empty JSON object must all count as accepted.
    const QList<std::pair<int, QByteArray>> replies{{200, "imported 1 item"}, {204, ""}, {200, "{}"}};
    for (const auto &[status, reply] : replies) {
        SCOPED_TRACE(reply.toStdString());
        CodexFixture f;
        f.server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": [{"itemType": "AGENTS_MD"}]})");
        f.server.on("POST", "v1/local/codex/external-agent/import", status, reply);
        f.server.on("GET", "v1/local/codex/external-agent/history", 200, "[]");
        f.server.on("GET", "v1/local/codex/events", 200, "[]");
        runTask(f.model->detectMigration());
        runTask(f.model->importMigration());
        EXPECT_EQ(*f.notice(CodexOperation::importMigration),
                  (CodexOperationNotice{Kind::success, "导入完成", QStringLiteral("已清空检测结果，并重新读取导入历史与管理通知。")}));
        EXPECT_EQ(f.model->panes().detectedMigrationCount, 0);
        // The client's detected items are emptied as well as the pane's count.
        EXPECT_TRUE(f.model->client()->detectedMigrationItems().isEmpty());
    }
}

TEST(GatewayCodexModel, AFailedImportKeepsTheDetection)
{
    CodexFixture f;
    f.server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": [{"itemType": "AGENTS_MD"}]})");
    f.server.on("POST", "v1/local/codex/external-agent/import", 500, R"({"error": {"message": "import failed"}})");
    runTask(f.model->detectMigration());
    runTask(f.model->importMigration());
    // A 500 import fails with the Gateway's message and keeps the detection's count, items and
    // read time, so the same items remain to import.
    EXPECT_EQ(*f.notice(CodexOperation::importMigration), (CodexOperationNotice{Kind::failure, "导入迁移失败", QStringLiteral("import failed")}));
    EXPECT_EQ(f.model->panes().detectedMigrationCount, 1);
    EXPECT_EQ(f.model->client()->detectedMigrationItems().size(), 1);
    EXPECT_TRUE(f.model->codexReadAt().contains(CodexOperation::detectMigration));

    // An items field that is not an array makes the detection reply invalid.
    f.server.on("POST", "v1/local/codex/external-agent/detect", 200, R"({"items": "none"})");
    runTask(f.model->detectMigration());
    EXPECT_EQ(f.notice(CodexOperation::detectMigration)->message, QStringLiteral("Gateway 返回了无效响应。"));
}

TEST(GatewayCodexModel, FeedbackIsTrimmedAndNotSentTwice)
{
    CodexFixture f;
    f.server.on("POST", "v1/local/codex/feedback", 200, "{}");
    // A reason that is only white space sends nothing.
    runTask(f.model->sendCodexFeedback("bug", " \n ", false));
    EXPECT_TRUE(f.server.requests().isEmpty());

    // The reason is trimmed both in the request and in the stored receipt.
    runTask(f.model->sendCodexFeedback("bug", "  崩溃了\n", true));
    ASSERT_EQ(f.server.requests().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(f.server.requests().first().body).object(),
              (QJsonObject{{"classification", "bug"}, {"reason", "崩溃了"}, {"includeLogs", true}}));
    EXPECT_EQ(*f.model->lastCodexFeedback(), (CodexFeedbackReceipt{"bug", "崩溃了", true}));
    EXPECT_EQ(f.notice(CodexOperation::feedback)->title, QStringLiteral("反馈已发送"));

    // A repeat needs the same classification, trimmed reason and includeLogs; changing includeLogs
    // or the classification makes the report new.
    EXPECT_TRUE(f.model->isRepeatOfLastFeedback("bug", "崩溃了  ", true));
    EXPECT_FALSE(f.model->isRepeatOfLastFeedback("bug", "崩溃了", false));
    EXPECT_FALSE(f.model->isRepeatOfLastFeedback("other", "崩溃了", true));
    // An exact repeat sends nothing; the same text with includeLogs false is sent as new, giving
    // two requests.
    runTask(f.model->sendCodexFeedback("bug", "崩溃了", true));
    EXPECT_EQ(f.server.requests().size(), 1);
    runTask(f.model->sendCodexFeedback("bug", "崩溃了", false));
    EXPECT_EQ(f.server.requests().size(), 2);

    // A failure keeps the receipt, so the same report can be sent again.
    f.server.on("POST", "v1/local/codex/feedback", 500, R"({"error": {"message": "down"}})");
    runTask(f.model->sendCodexFeedback("other", "x", false));
    EXPECT_EQ(f.notice(CodexOperation::feedback)->title, QStringLiteral("发送反馈失败"));
    // The receipt is still the last confirmed send, the one with includeLogs false.
    EXPECT_EQ(*f.model->lastCodexFeedback(), (CodexFeedbackReceipt{"bug", "崩溃了", false}));
}

// The feedback waits longer than a read. A send that gets no answer in time may still have
// reached the Gateway: it says the outcome is unknown and the same report is not sent again.
TEST(GatewayCodexModel, FeedbackHasItsOwnLimitAndATimeOutIsUnknown)
{
    CodexFixture f([](GatewayCodexModelSetup &setup) {
        // Reads time out at 200 ms, while feedback has its own 1500 ms limit.
        setup.clientOptions.requestTimeout = 200ms;
        setup.clientOptions.feedbackTimeout = 1500ms;
    });
    const QString path = QStringLiteral("v1/local/codex/feedback");

    // Slower than a read may take, within the feedback's own limit: sent once and confirmed.
    f.server.on("POST", path, FakeGateway::Reply{200, "{}", 600ms, {}});
    // A 600 ms reply would exceed the read limit but fits within the feedback limit.
    runTask(f.model->sendCodexFeedback("bug", "慢", false));
    EXPECT_EQ(f.notice(CodexOperation::feedback)->title, QStringLiteral("反馈已发送"));
    EXPECT_EQ(*f.model->lastCodexFeedback(), (CodexFeedbackReceipt{"bug", "慢", false}));

    // No answer within the limit: neither sent nor failed, but unknown.
    f.server.on("POST", path, FakeGateway::Reply{200, "{}", 5s, {}});
    runTask(f.model->sendCodexFeedback("bug", " 卡住了", true));
    // The second request did reach the fake, which is why the outcome is unknown rather than
    // failed.
    ASSERT_EQ(f.server.requestsTo(path).size(), 2);
    const auto unknown = f.notice(CodexOperation::feedback);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->kind, Kind::warning);
    EXPECT_EQ(unknown->title, QStringLiteral("反馈发送结果未知"));
    EXPECT_TRUE(unknown->message->contains(QStringLiteral("无法确认这份反馈是否已送达")));
    // The receipt stays the confirmed earlier report; the timed-out one is kept separately as
    // unconfirmed and matched after trimming.
    EXPECT_EQ(*f.model->lastCodexFeedback(), (CodexFeedbackReceipt{"bug", "慢", false})) << "not taken for sent";
    EXPECT_FALSE(f.model->isRepeatOfLastFeedback("bug", "卡住了", true));
    EXPECT_TRUE(f.model->isUnconfirmedFeedback("bug", "卡住了 ", true));
    EXPECT_FALSE(f.model->activeCodexOperation());

    // The same report again (up to surrounding white space) sends nothing and keeps the warning.
    runTask(f.model->sendCodexFeedback("bug", "卡住了\n", true));
    EXPECT_EQ(f.server.requestsTo(path).size(), 2);
    // The notice must be equal in every field, not just the title.
    EXPECT_EQ(f.notice(CodexOperation::feedback), unknown);

    // A changed report is sent, and its confirmation retires the unknown one.
    f.server.on("POST", path, 200, "{}");
    // includeLogs differs from the unconfirmed report, so this counts as a changed report and is
    // sent.
    runTask(f.model->sendCodexFeedback("bug", "卡住了", false));
    EXPECT_EQ(f.server.requestsTo(path).size(), 3);
    EXPECT_EQ(f.notice(CodexOperation::feedback)->title, QStringLiteral("反馈已发送"));
    // The confirmation clears the unconfirmed report.
    EXPECT_FALSE(f.model->unconfirmedCodexFeedback());

    // A Gateway that refuses at once is a plain failure, not an unknown outcome.
    f.server.on("POST", path, 500, R"({"error": {"message": "down"}})");
    runTask(f.model->sendCodexFeedback("other", "x", false));
    // A 500 answer is a plain failure and leaves no unconfirmed report.
    EXPECT_EQ(f.notice(CodexOperation::feedback)->title, QStringLiteral("发送反馈失败"));
    EXPECT_FALSE(f.model->unconfirmedCodexFeedback());
}
