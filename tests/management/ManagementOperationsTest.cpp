/*
 * Tests of GatewayManagementModel's device and project operations against a FakeGateway.
 * operations() puts each operation in a table with its HTTP method, path, success body, a runner,
 * its failure title, a reader for its failure text and a reader for its busy marker. The table
 * tests run every row through a failure, a late reply after a port change, a second start, a
 * closed gate or cancellation, a time-out and a cut reply. scriptReads answers the re-reads that
 * some operations send after their change. The remaining tests cover single operations: revoke
 * ordering, grant revisions, adding a project, root reapproval, port changes during re-reads,
 * callers that go away, and retiring a failure.
 */
#include "ManagementFixture.h"

namespace pylora::management::test {

namespace {

// A device with a full-access grant at the given revision; the recheck test uses the revision to
// match or miss the grant the model holds.
gateway::ManagedDevice device(const QString &id, qint64 grantRevision = 1)
{
    gateway::ManagedDevice d;
    d.id = id;
    d.name = id;
    d.deviceGrant.scope = gateway::DeviceGrantScope::fullAccess;
    d.deviceGrant.revision = grantRevision;
    return d;
}

// Only id and name are set; the operations under test use the id to build their paths.
gateway::ManagedProject project(const QString &id)
{
    gateway::ManagedProject p;
    p.id = id;
    p.name = id;
    return p;
}

using M = GatewayManagementModel;

// One operation as the tables drive it.
struct Operation {
    const char *name;
    QString method;
    QString path;
    // The body a successful reply carries, used by the tests that delay or cut a reply.
    QByteArray okBody;
    // Gets the item id; the table tests pass "d1", which is why every item path below names d1.
    std::function<QCoro::Task<>(M &, const QString &item)> run;
    QString title; // empty: the operation has a failure text of its own, not a titled failure
    // Reads the text the row's expectations compare: "title|message" for titled failures, the bare
    // message for restart.
    std::function<QString(const M &)> failureText;
    // Tells whether the operation's busy marker is set, whether it is a flag or a non-empty id or
    // path.
    std::function<bool(const M &)> busy;
};

QString titled(const std::optional<ManagementOperationFailure> &failure)
{
    // Joins title and message so one comparison checks both; no failure gives an empty string,
    // which the tests read as nothing published.
    return failure ? failure->title + QLatin1Char('|') + failure->message : QString();
}

QList<Operation> operations()
{
    const auto deviceFailure = [](const M &m) { return titled(m.deviceOperationFailure()); };
    const auto projectFailure = [](const M &m) { return titled(m.projectOperationFailure()); };
    // Revision 2 in the success body, so a saved grant differs from the revision-1 device it
    // started from.
    const QByteArray grantUpdate = jsonBytes({{"deviceGrant", grantJson(2)}});
    // Rows without an item in the path (reset, add, ignore, restart) ignore the id or put it only
    // in the request body.
    return {
        {"reset relay identity", "POST", "v1/local/relay/identity/reset", "{}",
         [](M &m, const QString &) { return m.resetRelayIdentity(); }, FailureTitle::resetRelayIdentity, deviceFailure,
         [](const M &m) { return m.isResettingRelayIdentity(); }},
        {"revoke device", "DELETE", "v1/local/devices/d1", "{}",
         [](M &m, const QString &id) { return m.revokeDevice(device(id)); }, FailureTitle::revokeDevice, deviceFailure,
         [](const M &m) { return !m.revokingDeviceId().isEmpty(); }},
        {"save grant", "PUT", "v1/local/devices/d1/grant", grantUpdate,
         [](M &m, const QString &id) -> QCoro::Task<> {
             co_await m.saveDeviceGrant(device(id), gateway::DeviceGrantSelection::make(gateway::DeviceGrantScope::fullAccess, {}));
         },
         FailureTitle::saveDeviceGrant, deviceFailure, [](const M &m) { return !m.savingDeviceGrantId().isEmpty(); }},
        {"recheck device", "POST", "v1/local/devices/d1/recheck", jsonBytes({{"recovery", QJsonObject{{"checked", 1}, {"ready", 1}, {"blocked", 0}}}}),
         [](M &m, const QString &id) { return m.recheckDevice(device(id)); }, FailureTitle::recheckDevice, deviceFailure,
         [](const M &m) { return !m.recheckingDeviceId().isEmpty(); }},
        {"add project", "POST", "v1/local/projects", jsonBytes({{"project", projectJson("d1")}}),
         [](M &m, const QString &id) -> QCoro::Task<> { co_await m.addProject(id, QStringLiteral("/work/") + id); },
         FailureTitle::addProject, projectFailure, [](const M &m) { return m.isAddingProject(); }},
        {"rename project", "PATCH", "v1/local/projects/d1", jsonBytes({{"project", projectJson("d1")}}),
         [](M &m, const QString &id) -> QCoro::Task<> { co_await m.renameProject(project(id), QStringLiteral("新名字")); },
         FailureTitle::renameProject, projectFailure, [](const M &m) { return !m.updatingProjectId().isEmpty(); }},
        {"link Codex project", "POST", "v1/local/projects/d1/codex", "{}",
         [](M &m, const QString &id) -> QCoro::Task<> { co_await m.linkCodexProject(project(id)); }, FailureTitle::linkCodexProject,
         projectFailure, [](const M &m) { return !m.updatingProjectId().isEmpty(); }},
        {"ignore candidate", "POST", "v1/local/project-candidates/ignore", "{}",
         [](M &m, const QString &id) {
             gateway::ProjectCandidate candidate;
             candidate.path = QStringLiteral("/work/") + id;
             return m.ignoreCandidate(candidate);
         },
         FailureTitle::ignoreCandidate, projectFailure, [](const M &m) { return !m.ignoringCandidatePath().isEmpty(); }},
        {"remove project", "DELETE", "v1/local/projects/d1", "{}",
         [](M &m, const QString &id) -> QCoro::Task<> { co_await m.removeProject(project(id)); }, FailureTitle::removeProject,
         projectFailure, [](const M &m) { return !m.removingProjectId().isEmpty(); }},
        {"restart App Server", "POST", "v1/local/app-server/restart", jsonBytes({{"status", "restarting"}}),
         [](M &m, const QString &) { return m.restartAppServer(); }, {}, [](const M &m) { return m.restartErrorMessage(); },
         [](const M &m) { return m.isRestartingAppServer(); }},
    };
}

// The re-reads that follow some operations answer at once.
void scriptReads(FakeGateway &server)
{
    // Each read answers 200 at once, so operations that re-read after their change finish without
    // waiting.
    server.on("GET", "v1/local/devices", 200, devicesBody({deviceJson("d1")}));
    server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("d1")}));
    server.on("GET", "v1/local/diagnostics", 200, diagnosticsBody());
}

} // namespace

// The notice catalogue: each operation's failure shows under its own title with the
// Gateway's message; the restart keeps its own failure text.
TEST(ManagementOperations, EachFailureShowsTheGatewayMessageUnderItsOperationsTitle)
{
    for (const auto &op : operations()) {
        SCOPED_TRACE(op.name);
        // A fresh fixture for each row, so no failure or busy marker carries over between
        // operations.
        ManagementFixture f;
        scriptReads(f.server);
        // The re-reads are scripted too, because some rows may read again after the failure.
        f.server.on(op.method, op.path, 500, errorBody(QStringLiteral("拒绝")));
        f.run(op.run(*f.model, QStringLiteral("d1")));
        EXPECT_EQ(op.failureText(*f.model), op.title.isEmpty() ? QStringLiteral("拒绝") : op.title + QStringLiteral("|拒绝"));
        // The marker must be cleared even when the operation fails.
        EXPECT_FALSE(op.busy(*f.model));
    }
}

// Each operation applies its result only while the model holds the client it sent through:
// after a port change its late failure publishes nothing and no busy mark stays set.
TEST(ManagementOperations, ALateReplyAfterAPortChangePublishesNothing)
{
    for (const auto &op : operations()) {
        SCOPED_TRACE(op.name);
        ManagementFixture f;
        scriptReads(f.server);
        // The reply comes 200 ms late, leaving time to change the port while the request is in
        // flight.
        f.server.on(op.method, op.path, FakeGateway::Reply{500, errorBody(QStringLiteral("迟到")), 200ms, {}});
        auto running = op.run(*f.model, QStringLiteral("d1"));
        // The marker is set when the operation starts, before any reply arrives.
        EXPECT_TRUE(op.busy(*f.model));
        auto *sentThrough = f.model->client();
        // The port stays the same; the assertion below checks that the model still swaps in a new
        // client.
        f.model->updatePort(f.server.port());
        ASSERT_NE(f.model->client(), sentThrough);
        f.run(std::move(running));
        EXPECT_EQ(op.failureText(*f.model), QString());
        EXPECT_FALSE(op.busy(*f.model));
        // The sum covers every re-read scriptReads answers; none may be sent once the client has
        // changed.
        EXPECT_EQ(f.count("GET", "v1/local/devices") + f.count("GET", "v1/local/projects") + f.count("GET", "v1/local/diagnostics"), 0)
            << "no re-read after the client changed";
    }
}

// One operation per busy marker: a second start, for any item, sends nothing.
TEST(ManagementOperations, BusyMarkerRefusesASecondStart)
{
    for (const auto &op : operations()) {
        SCOPED_TRACE(op.name);
        ManagementFixture f;
        scriptReads(f.server);
        // A 150 ms delay keeps the first request in flight while the second start is tried.
        f.server.on(op.method, op.path, FakeGateway::Reply{200, op.okBody, 150ms, {}});
        auto first = op.run(*f.model, QStringLiteral("d1"));
        // The second start, for item d2, runs to its end while the first is still pending.
        f.run(op.run(*f.model, QStringLiteral("d2")));
        f.run(std::move(first));
        QString other = op.path;
        other.replace(QStringLiteral("d1"), QStringLiteral("d2"));
        // For item paths both d1 and d2 are counted; for example a revoke gives 1 for .../d1 plus
        // 0 for .../d2. Paths without an item give other == path and are counted once. Either way
        // the total must be 1.
        EXPECT_EQ(f.count(op.method, op.path) + (other == op.path ? 0 : f.count(op.method, other)), 1);
    }
}

// A closed send gate or a cancelled task is no failure.
TEST(ManagementOperations, ClosedGateAndCancellationAreSilent)
{
    for (const auto &op : operations()) {
        SCOPED_TRACE(op.name);
        ManagementFixture f;
        // The gate is closed and no reply is scripted; the operation must end with no failure and
        // no marker.
        f.canManage = false;
        f.run(op.run(*f.model, QStringLiteral("d1")));
        EXPECT_EQ(op.failureText(*f.model), QString());
        EXPECT_FALSE(op.busy(*f.model));

        f.canManage = true;
        scriptReads(f.server);
        f.server.on(op.method, op.path, FakeGateway::Reply{500, errorBody(QStringLiteral("迟到")), 300ms, {}});
        auto running = op.run(*f.model, QStringLiteral("d1"));
        // Waiting until the server has the request makes the cancellation hit a request in flight,
        // not one never sent.
        ASSERT_TRUE(spinUntil([&] { return f.count(op.method, op.path) == 1; }));
        // Cancelled from the client side, well before the 300 ms reply.
        f.model->client()->cancelAllRequests();
        f.run(std::move(running));
        EXPECT_EQ(op.failureText(*f.model), QString());
        EXPECT_FALSE(op.busy(*f.model));
    }
}

// A Gateway that answers after the client's limit: the time-out is a failure the user reads
// under the operation's title, never a silent end.
TEST(ManagementOperations, ATimeOutShowsUnderItsOperationsTitle)
{
    for (const auto &op : operations()) {
        SCOPED_TRACE(op.name);
        // The client gives up after 200 ms; the reply below would come after 1 s.
        ImpatientFixture f(200ms);
        scriptReads(f.server);
        f.server.on(op.method, op.path, FakeGateway::Reply{200, op.okBody, 1s, {}});
        f.run(op.run(*f.model, QStringLiteral("d1")));
        EXPECT_EQ(op.failureText(*f.model), op.title.isEmpty() ? QStringLiteral("请求超时。") : op.title + QStringLiteral("|请求超时。"));
        EXPECT_FALSE(op.busy(*f.model));
    }
}

// A success reply cut part way is a lost connection, not a change made: the operation fails
// under its title. Qt ends some such replies without an error, hence the rounds.
TEST(ManagementOperations, AReplyCutPartWayIsAFailureNotAChange)
{
    for (const auto &op : operations()) {
        ManagementFixture f;
        scriptReads(f.server);
        // The fifth Reply field cuts the success body at half its size; for "{}" that is one byte.
        f.server.on(op.method, op.path, FakeGateway::Reply{200, op.okBody, {}, {}, op.okBody.size() / 2});
        // The rounds reuse one fixture, so the busy marker must clear after each cut reply or the
        // next start would be refused.
        for (int round = 1; round <= 10; ++round) {
            SCOPED_TRACE(testing::Message() << op.name << ", round " << round);
            f.run(op.run(*f.model, QStringLiteral("d1")));
            EXPECT_EQ(op.failureText(*f.model),
                      op.title.isEmpty() ? QStringLiteral("网络连接已中断。") : op.title + QStringLiteral("|网络连接已中断。"));
            EXPECT_FALSE(op.busy(*f.model));
        }
    }
}

TEST(ManagementOperations, RevokeRemovesTheDeviceBeforeTheReRead)
{
    ManagementFixture f;
    f.server.on("GET", "v1/local/devices", 200, devicesBody({deviceJson("d1"), deviceJson("d2")}));
    // The model starts with d1 and d2 listed.
    f.run(f.model->refreshDevices());
    f.server.on("DELETE", "v1/local/devices/d1", 200, "{}");
    // The re-read lists only d2 and answers 200 ms late, so the local removal can be seen before
    // it ends.
    f.server.on("GET", "v1/local/devices", FakeGateway::Reply{200, devicesBody({deviceJson("d2")}), 200ms, {}});
    auto revoking = f.model->revokeDevice(device(QStringLiteral("d1")));
    // The list drops to one device while the re-read is still pending, which shows revoke removes
    // d1 locally first.
    ASSERT_TRUE(spinUntil([&] { return f.model->devices().size() == 1; }));
    EXPECT_EQ(f.model->revokingDeviceId(), QStringLiteral("d1")) << "marked until the re-read ends";
    f.run(std::move(revoking));
    EXPECT_EQ(f.model->revokingDeviceId(), QString());
}

TEST(ManagementOperations, GrantSaveAndRecheckKeepRecoveryForTheirGrant)
{
    ManagementFixture f;
    f.server.on("GET", "v1/local/devices", 200, devicesBody({deviceJson("d1", 1)}));
    f.run(f.model->refreshDevices());
    // Cleared so the count below sees only requests sent after the save.
    f.server.clearRequests();
    f.server.on("PUT", "v1/local/devices/d1/grant", 200,
                jsonBytes({{"deviceGrant", grantJson(2)}, {"recovery", QJsonObject{{"checked", 2}, {"ready", 1}, {"blocked", 1}}}}));
    EXPECT_TRUE(f.run(f.model->saveDeviceGrant(device(QStringLiteral("d1")),
                                               gateway::DeviceGrantSelection::make(gateway::DeviceGrantScope::fullAccess, {}))));
    // The revision from the PUT reply is written into the listed device.
    EXPECT_EQ(f.model->devices().first().deviceGrant.revision, 2);
    // The recovery in the save reply is kept for d1 under the new grant.
    EXPECT_EQ(f.model->deviceRecovery().value(QStringLiteral("d1")).blocked, 1);
    EXPECT_EQ(f.count("GET", "v1/local/devices"), 0) << "a saved grant needs no re-read";

    // A re-check computed under the old grant is dropped.
    f.server.on("POST", "v1/local/devices/d1/recheck", 200, jsonBytes({{"recovery", QJsonObject{{"checked", 1}, {"ready", 1}, {"blocked", 0}}}}));
    // Revision 1 no longer matches the model's revision 2, so this recheck's result is discarded.
    f.run(f.model->recheckDevice(device(QStringLiteral("d1"), 1)));
    EXPECT_FALSE(f.model->deviceRecovery().contains(QStringLiteral("d1")));
    f.run(f.model->recheckDevice(device(QStringLiteral("d1"), 2)));
    EXPECT_EQ(f.model->deviceRecovery().value(QStringLiteral("d1")).checked, 1);
}

TEST(ManagementOperations, AddProjectEditsBothListsAtOnce)
{
    ManagementFixture f;
    f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("a"), projectJson("b")}));
    f.server.on("GET", "v1/local/project-candidates", 200, jsonBytes({{"candidates", QJsonArray{candidateJson("/work/a"), candidateJson("/work/c")}}}));
    // Projects a and b are listed; candidates /work/a and /work/c are offered.
    f.run(f.model->refreshProjects());
    f.run(f.model->refreshCandidates());
    f.server.on("POST", "v1/local/projects", 200, jsonBytes({{"project", projectJson("a")}}));
    // The reply returns project a again; the model must not end up with two entries for a.
    EXPECT_TRUE(f.run(f.model->addProject(QStringLiteral("a"), QStringLiteral("/work/a"))));
    ASSERT_EQ(f.model->projects().size(), 2);
    EXPECT_EQ(f.model->projects().at(1).id, QStringLiteral("a")) << "an entry of the same id moves to the end";
    // The candidate whose path matches the added project is removed, leaving /work/c.
    ASSERT_EQ(f.model->projectCandidates().size(), 1);
    EXPECT_EQ(f.model->projectCandidates().first().path, QStringLiteral("/work/c"));
}

TEST(ManagementOperations, ReapprovalSucceedsWhenNoRootIsLeftAtIssueAfterTheReread)
{
    const auto issue = [](const char *root) {
        return QJsonObject{{"rootId", root}, {"label", root}, {"path", QStringLiteral("/work/") + root}, {"reason", "identity_changed"}};
    };
    // Three roots at issue; reapproval posts to each root in turn.
    const QJsonArray three{issue("r1"), issue("r2"), issue("r3")};
    const QString base = QStringLiteral("v1/local/projects/p/roots/");
    struct Case {
        const char *name;
        int failingRoot; // 0: none
        QJsonArray issuesAfter;
        bool reReadFails;
        bool result;
        QString title;
    };
    const QList<Case> cases{
        {"all approved", 0, {}, false, true, {}},
        {"second fails, still at issue", 2, {issue("r2")}, false, false, FailureTitle::reapproveProjectRoot},
        {"second fails, no longer at issue", 2, {}, false, true, {}},
        {"approved but the re-read fails", 0, {}, true, false, FailureTitle::reapprovedAwaitingRefresh},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagementFixture f;
        f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("p", three)}));
        f.run(f.model->refreshProjects());
        // A copy of the project as read, with all three issues, passed to reapproveProjectRoot.
        const gateway::ManagedProject argument = f.model->projects().first();
        // r1 to r3 answer 200, except failingRoot, which answers 500. In "second fails, still at
        // issue", r1 passes, r2 fails, r3 is never sent, and the re-read still shows r2, so the
        // result is false under the reapproval title.
        for (int root = 1; root <= 3; ++root)
            f.server.on("POST", base + QStringLiteral("r%1/reapprove").arg(root), root == c.failingRoot ? 500 : 200,
                        root == c.failingRoot ? errorBody(QStringLiteral("仍不匹配")) : QByteArray("{}"));
        // The re-read fails with 503 after every root was approved, so the result is false under
        // the awaiting-refresh title.
        if (c.reReadFails)
            f.server.on("GET", "v1/local/projects", 503, {});
        else
            f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("p", c.issuesAfter)}));
        EXPECT_EQ(f.run(f.model->reapproveProjectRoot(argument)), c.result);
        // An empty expected title means no failure may be published.
        EXPECT_EQ(f.model->projectOperationFailure() ? f.model->projectOperationFailure()->title : QString(), c.title);
        if (c.failingRoot == 2) {
            EXPECT_EQ(f.server.requestsTo(base + QStringLiteral("r3/reapprove")).size(), 0) << "the series ends at the failure";
        }
        if (c.reReadFails) {
            EXPECT_TRUE(f.model->projectOperationFailure()->message.startsWith(QStringLiteral("请刷新项目核对最新状态。\n")));
        }
        // The update marker is cleared in all four cases.
        EXPECT_EQ(f.model->updatingProjectId(), QString());
    }
}

// A rename or Codex link the Gateway applied succeeds even when the port changes while the list
// is re-read; the old operation leaves the marker of one started under the new client alone.
TEST(ManagementOperations, AppliedUpdateSucceedsThroughAPortChangeInItsReRead)
{
    const QList<std::pair<const char *, std::function<QCoro::Task<bool>(M &, const QString &)>>> updates{
        {"rename", [](M &m, const QString &id) { return m.renameProject(project(id), QStringLiteral("新名字")); }},
        {"link Codex", [](M &m, const QString &id) { return m.linkCodexProject(project(id)); }},
    };
    for (const auto &[name, update] : updates) {
        SCOPED_TRACE(name);
        ManagementFixture f;
        // Both p and q are scripted; the second update uses q.
        for (const QString id : {"p", "q"}) {
            f.server.on("PATCH", "v1/local/projects/" + id, FakeGateway::Reply{200, jsonBytes({{"project", projectJson(id)}}), 100ms, {}});
            f.server.on("POST", "v1/local/projects/" + id + "/codex", FakeGateway::Reply{200, "{}", 100ms, {}});
        }
        // The re-read answers 200 ms late, longer than the 100 ms updates, so the port change
        // lands inside it.
        f.server.on("GET", "v1/local/projects", FakeGateway::Reply{200, projectsBody({projectJson("p")}), 200ms, {}});
        auto first = update(*f.model, QStringLiteral("p"));
        // Waits until the first update has reached its re-read before changing the port.
        ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/projects") == 1; }));
        f.model->updatePort(f.server.port());
        // Started under the new client; it sets the marker to q while the first is still
        // re-reading.
        auto second = update(*f.model, QStringLiteral("q"));
        EXPECT_TRUE(f.run(std::move(first)));
        EXPECT_FALSE(f.model->projectOperationFailure());
        // The first operation finished without clearing the marker set by the update that started
        // under the new client.
        EXPECT_EQ(f.model->updatingProjectId(), QStringLiteral("q"));
        EXPECT_TRUE(f.run(std::move(second)));
        EXPECT_EQ(f.model->updatingProjectId(), QString());
    }
}

// The project operations run in tasks of the model: a caller that stops waiting (its sheet,
// page or window went away) leaves the request to finish and its result to apply; the model
// going away ends them without resuming into it.
TEST(ManagementOperations, ProjectOperationsOutliveTheirCaller)
{
    struct Case {
        const char *name;
        QString method;
        QString path;
        QByteArray okBody;
        std::function<QCoro::Task<>(M &)> run;
        std::function<bool(const M &)> applied;
        std::function<bool(const M &)> busy;
    };
    // True when a project with the given id is in the model's list.
    const auto listed = [](const M &m, const QString &id) {
        return std::any_of(m.projects().begin(), m.projects().end(), [&](const gateway::ManagedProject &p) { return p.id == id; });
    };
    const QList<Case> cases{
        {"add", "POST", "v1/local/projects", jsonBytes({{"project", projectJson("c")}}),
         [](M &m) -> QCoro::Task<> { co_await m.addProject(QStringLiteral("c"), QStringLiteral("/work/c")); },
         [&](const M &m) { return listed(m, "c") && m.projectCandidates().isEmpty(); }, [](const M &m) { return m.isAddingProject(); }},
        {"rename", "PATCH", "v1/local/projects/a", jsonBytes({{"project", projectJson("a")}}),
         [](M &m) -> QCoro::Task<> { co_await m.renameProject(m.projects().first(), QStringLiteral("改名")); },
         [](const M &m) { return m.projects().first().name == QStringLiteral("改名"); },
         [](const M &m) { return !m.updatingProjectId().isEmpty(); }},
        {"link Codex", "POST", "v1/local/projects/a/codex", "{}",
         [](M &m) -> QCoro::Task<> { co_await m.linkCodexProject(m.projects().first()); },
         [](const M &m) { return m.projects().first().name == QStringLiteral("改名"); },
         [](const M &m) { return !m.updatingProjectId().isEmpty(); }},
        {"ignore", "POST", "v1/local/project-candidates/ignore", "{}",
         [](M &m) { return m.ignoreCandidate(m.projectCandidates().first()); },
         [](const M &m) { return m.projectCandidates().isEmpty(); }, [](const M &m) { return !m.ignoringCandidatePath().isEmpty(); }},
        {"remove", "DELETE", "v1/local/projects/a", "{}", [](M &m) -> QCoro::Task<> { co_await m.removeProject(m.projects().first()); },
         [&](const M &m) { return !listed(m, "a"); }, [](const M &m) { return !m.removingProjectId().isEmpty(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ManagementFixture f;
        // Initial state: project a listed and candidate /work/c offered.
        f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("a")}));
        f.server.on("GET", "v1/local/project-candidates", 200, jsonBytes({{"candidates", QJsonArray{candidateJson("/work/c")}}}));
        f.run(f.model->refreshProjects());
        f.run(f.model->refreshCandidates());
        // The Gateway's list once the change is in.
        QJsonObject renamed = projectJson("a");
        renamed.insert("name", "改名");
        // From here on the project re-read returns a renamed, which is the Gateway's list after
        // the change.
        f.server.on("GET", "v1/local/projects", 200, projectsBody({renamed}));
        f.server.on(c.method, c.path, FakeGateway::Reply{200, c.okBody, 200ms, {}});

        // The caller's task ignores its Cancellation; it only awaits the model's operation.
        auto caller = TaskHandle<>::start([&](Cancellation) { return c.run(*f.model); });
        ASSERT_TRUE(spinUntil([&] { return f.count(c.method, c.path) == 1; }));
        // Cancelled and dropped while the request is in flight; the operation must still finish
        // inside the model.
        caller.cancel();
        caller.reset();
        // The busy marker clearing shows the operation reached its end without the caller.
        ASSERT_TRUE(spinUntil([&] { return !c.busy(*f.model); }));
        EXPECT_TRUE(c.applied(*f.model));
        EXPECT_FALSE(f.model->projectOperationFailure());

        // Gone mid-request: nothing resumes into it (the sanitizers watch).
        f.run(f.model->refreshCandidates());
        f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("a")}));
        f.run(f.model->refreshProjects());
        // Started directly, with no caller task around it.
        auto orphan = c.run(*f.model);
        ASSERT_TRUE(spinUntil([&] { return f.count(c.method, c.path) == 2; }));
        // The model is destroyed while its request is in flight; running the orphan to its end
        // must not resume into it.
        f.model.reset();
        f.run(std::move(orphan));
    }
}

// A sheet that goes away retires the failure it showed; one it never showed stays.
TEST(ManagementOperations, ClearingRetiresOnlyTheFailureShown)
{
    ManagementFixture f;
    // The remove fails with 500, which publishes a project failure.
    f.server.on("DELETE", "v1/local/projects/p", 500, errorBody(QStringLiteral("仍有会话")));
    EXPECT_FALSE(f.run(f.model->removeProject(project("p"))));
    ASSERT_TRUE(f.model->projectOperationFailure());
    const ManagementOperationFailure published = *f.model->projectOperationFailure();
    int changes = 0;
    // Counts change notifications from here on, so only the clearing calls below are measured.
    QObject::connect(f.model.get(), &GatewayManagementModel::projectOperationsChanged, [&changes] { ++changes; });

    // Same message under another title: the published failure stays and no change is emitted.
    f.model->clearProjectOperationFailure({FailureTitle::reapproveProjectRoot, published.message});
    EXPECT_EQ(f.model->projectOperationFailure(), published);
    EXPECT_EQ(changes, 0);
    // An exact match retires it and emits exactly one change.
    f.model->clearProjectOperationFailure(published);
    EXPECT_FALSE(f.model->projectOperationFailure());
    EXPECT_EQ(changes, 1);
}

} // namespace pylora::management::test
