/*
 * Runs the model's four read areas through one ReadArea table of path, good body and accessors, so
 * every area faces the same failure, silence and loading checks. Further tests cover time-outs
 * under a short client limit, reads overtaken by a newer read or a port change, revoked-device
 * filtering and connection currency, and the projects re-read loop on the fixture's manual clock.
 * They also cover the sessions filter following the project list and client, updatePort resetting
 * flags but keeping lists, and the device-recovery rule.
 */
#include "ManagementFixture.h"

namespace pylora::management::test {

namespace {

// One read area, seen through the model.
struct ReadArea {
    // read takes a Cancellation so one entry serves both plain and cancelled calls. loaded says
    // whether the area holds data; for diagnostics that means the optional is set.
    const char *name;
    QString path;
    QByteArray okBody;
    std::function<QCoro::Task<>(GatewayManagementModel &, Cancellation)> read;
    std::function<bool(const GatewayManagementModel &)> loading;
    std::function<QString(const GatewayManagementModel &)> error;
    std::function<bool(const GatewayManagementModel &)> loaded;
};

QList<ReadArea> readAreas()
{
    return {
        {"devices", "v1/local/devices", devicesBody({deviceJson("a")}),
         [](GatewayManagementModel &m, Cancellation t) { return m.refreshDevices(t); },
         [](const GatewayManagementModel &m) { return m.isLoadingDevices(); },
         [](const GatewayManagementModel &m) { return m.devicesErrorMessage(); },
         [](const GatewayManagementModel &m) { return m.hasLoadedDevices(); }},
        {"projects", "v1/local/projects", projectsBody({projectJson("p")}),
         [](GatewayManagementModel &m, Cancellation t) { return m.refreshProjects(t); },
         [](const GatewayManagementModel &m) { return m.isLoadingProjects(); },
         [](const GatewayManagementModel &m) { return m.projectsErrorMessage(); },
         [](const GatewayManagementModel &m) { return m.hasLoadedProjects(); }},
        {"candidates", "v1/local/project-candidates", jsonBytes({{"candidates", QJsonArray{candidateJson("/work/c")}}}),
         [](GatewayManagementModel &m, Cancellation t) { return m.refreshCandidates(t); },
         [](const GatewayManagementModel &m) { return m.isLoadingCandidates(); },
         [](const GatewayManagementModel &m) { return m.candidatesErrorMessage(); },
         [](const GatewayManagementModel &m) { return m.hasLoadedCandidates(); }},
        {"diagnostics", "v1/local/diagnostics", diagnosticsBody(),
         [](GatewayManagementModel &m, Cancellation t) { return m.refreshDiagnostics(t); },
         [](const GatewayManagementModel &m) { return m.isLoadingDiagnostics(); },
         [](const GatewayManagementModel &m) { return m.diagnosticsErrorMessage(); },
         [](const GatewayManagementModel &m) { return m.diagnostics().has_value(); }},
    };
}

} // namespace

// Every read: a failure publishes its text and keeps what was loaded; a closed send gate, a
// cancelled task and cancelAllRequests publish nothing; each clears its loading flag.
TEST(ManagementReads, FailuresAndSilentEndsOfEveryRead)
{
    // The stages build on each other and on a running GET count. The good read sends 1 and the
    // failing read sends 2. The closed gate sends none, the delayed read sends 3, and the
    // cancelled task must leave the count at 3.
    for (const auto &area : readAreas()) {
        SCOPED_TRACE(area.name);
        ManagementFixture f;
        f.server.on("GET", area.path, 200, area.okBody);
        f.run(area.read(*f.model, {}));
        ASSERT_TRUE(area.loaded(*f.model));

        // The failure's text is published, but the good list from the first stage must stay
        // loaded.
        f.server.on("GET", area.path, 500, errorBody(QStringLiteral("读取失败")));
        f.run(area.read(*f.model, {}));
        EXPECT_EQ(area.error(*f.model), QStringLiteral("读取失败"));
        EXPECT_TRUE(area.loaded(*f.model));
        EXPECT_FALSE(area.loading(*f.model));

        f.server.on("GET", area.path, 200, area.okBody);
        // canManage false closes the send gate: no request, no error text, and the loading flag
        // still ends clear.
        f.canManage = false;
        f.run(area.read(*f.model, {}));
        EXPECT_EQ(area.error(*f.model), QString()) << "a closed send gate is silent";
        EXPECT_FALSE(area.loading(*f.model));
        f.canManage = true;

        // A 500 is scripted here only to show that it never surfaces: the request is aborted
        // before the reply.
        f.server.on("GET", area.path, FakeGateway::Reply{500, errorBody(QStringLiteral("迟到")), 300ms, {}});
        auto running = area.read(*f.model, {});
        // Waiting for exactly three GETs proves the closed-gate read sent nothing and that this
        // read has reached the fake before it is aborted.
        ASSERT_TRUE(spinUntil([&] { return f.count("GET", area.path) == 3; }));
        // Aborting the in-flight request must end the read without publishing the abort as an
        // error.
        f.model->client()->cancelAllRequests();
        f.run(std::move(running));
        EXPECT_EQ(area.error(*f.model), QString()) << "aborted requests are silent";
        EXPECT_FALSE(area.loading(*f.model));

        Cancellation cancelled;
        cancelled.cancel();
        f.run(area.read(*f.model, cancelled));
        EXPECT_EQ(f.count("GET", area.path), 3) << "a cancelled task sends nothing";
    }
}

// A read the Gateway answers after the client's limit shows the time-out and keeps what was
// loaded; the devices' connection dots no longer count as current.
TEST(ManagementReads, ATimedOutReadShowsTheTimeOut)
{
    for (const auto &area : readAreas()) {
        SCOPED_TRACE(area.name);
        // The client's limit is 200 ms while each reply waits 1 s, so every second read times out.
        ImpatientFixture f(200ms);
        f.server.on("GET", area.path, 200, area.okBody);
        f.run(area.read(*f.model, {}));
        ASSERT_TRUE(area.loaded(*f.model));

        f.server.on("GET", area.path, FakeGateway::Reply{200, area.okBody, 1s, {}});
        f.run(area.read(*f.model, {}));
        EXPECT_EQ(area.error(*f.model), QStringLiteral("请求超时。"));
        EXPECT_TRUE(area.loaded(*f.model));
        EXPECT_FALSE(area.loading(*f.model));
        // Only the devices area has connection dots; a timed-out devices read makes them stale
        // even though the list stays loaded.
        if (area.path == QLatin1String("v1/local/devices")) {
            EXPECT_FALSE(f.model->hasCurrentDeviceConnections()) << "the connection dots are no longer current";
        }
    }
}

// A read overtaken by a newer read of the same area, or by a port change, changes nothing when
// its reply lands; only the newest read clears the loading flag.
TEST(ManagementReads, AnOvertakenReadChangesNothingAndOnlyTheNewestClearsLoading)
{
    ManagementFixture f;
    // The first reply waits 400 ms and the second 100 ms, so the newer read lands first.
    f.server.on("GET", "v1/local/devices", FakeGateway::Reply{200, devicesBody({deviceJson("old")}), 400ms, {}});
    auto first = f.model->refreshDevices();
    // Waiting until the first GET reaches the fake makes sure the second read truly overtakes it.
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/devices") == 1; }));
    f.server.on("GET", "v1/local/devices", FakeGateway::Reply{200, devicesBody({deviceJson("new")}), 100ms, {}});
    auto second = f.model->refreshDevices();
    // The newer read's landing clears the loading flag while the older read is still running.
    ASSERT_TRUE(spinUntil([&] { return f.model->hasLoadedDevices(); }));
    EXPECT_FALSE(f.model->isLoadingDevices());
    // The older reply lands last and must not replace the "new" list.
    f.run(std::move(first));
    f.run(std::move(second));
    ASSERT_EQ(f.model->devices().size(), 1);
    EXPECT_EQ(f.model->devices().first().id, QStringLiteral("new"));

    // Started before a port change, answered after it: not even the loading flag moves.
    f.server.on("GET", "v1/local/devices", FakeGateway::Reply{200, devicesBody({deviceJson("stale")}), 200ms, {}});
    auto stale = f.model->refreshDevices();
    ASSERT_TRUE(f.model->isLoadingDevices());
    // Even the same port replaces the client, and the loading flag drops at once.
    f.model->updatePort(f.server.port());
    EXPECT_FALSE(f.model->isLoadingDevices());
    bool loadingMoved = false;
    // Connected after updatePort, so only what the stale reply does afterwards is seen.
    QObject::connect(f.model.get(), &GatewayManagementModel::isLoadingDevicesChanged, [&] { loadingMoved = true; });
    f.run(std::move(stale));
    EXPECT_FALSE(loadingMoved);
    // updatePort cleared the loaded mark, and the stale reply does not restore it, but the list
    // itself is kept.
    EXPECT_FALSE(f.model->hasLoadedDevices());
    EXPECT_EQ(f.model->devices().first().id, QStringLiteral("new")) << "the last list stays on show";
}

TEST(ManagementReads, DevicesDropRevokedOnesAndTrackConnectionCurrency)
{
    ManagementFixture f;
    // The middle device is built with the revoked flag and is dropped, so "b" moves up to index 1.
    f.server.on("GET", "v1/local/devices", 200, devicesBody({deviceJson("a"), deviceJson("gone", 1, true), deviceJson("b")}));
    f.run(f.model->refreshDevices());
    ASSERT_EQ(f.model->devices().size(), 2);
    EXPECT_EQ(f.model->devices().at(1).id, QStringLiteral("b"));
    EXPECT_TRUE(f.model->hasCurrentDeviceConnections());
    ASSERT_TRUE(f.model->devicesUpdatedAt().has_value());

    // A 503 with an empty body gives the generic failure text. The list and loaded mark survive,
    // but the connection dots lose currency.
    f.server.on("GET", "v1/local/devices", 503, {});
    f.run(f.model->refreshDevices());
    EXPECT_EQ(f.model->devices().size(), 2);
    EXPECT_TRUE(f.model->hasLoadedDevices());
    EXPECT_FALSE(f.model->hasCurrentDeviceConnections());
    EXPECT_EQ(f.model->devicesErrorMessage(), QStringLiteral("Gateway 请求失败。"));
}

// The projects loop on the manual clock: re-read once a second while the Gateway refreshes,
// up to 30 s after the read began.
TEST(ManagementReads, RefreshingProjectsAreReadAgainUntilDoneAtMostThirtyTimesOrUntilANewerRead)
{
    ManagementFixture f;
    // Every reply says the Gateway is still refreshing, so the loop runs to its cap. That is one
    // first read plus 30 re-reads after 30 one-second sleeps on the manual clock, which makes 31
    // GETs.
    f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("p")}, true));
    f.run(f.model->refreshProjects());
    EXPECT_EQ(f.count("GET", "v1/local/projects"), 31);
    EXPECT_EQ(f.clock.sleeps, 30);
    EXPECT_FALSE(f.model->isLoadingProjects());
    EXPECT_TRUE(f.model->hasLoadedProjects());

    // Refreshing twice, then done.
    f.server.clearRequests();
    // served counts replies: the first two say refreshing and the third says done, giving 3 GETs
    // and two sleeps.
    int served = 0;
    f.server.on("GET", "v1/local/projects", [&](const FakeGateway::Request &) {
        ++served;
        return FakeGateway::Reply{200, projectsBody({projectJson("p")}, served < 3), {}, {}};
    });
    f.run(f.model->refreshProjects());
    EXPECT_EQ(f.count("GET", "v1/local/projects"), 3);

    // A newer read stops the looping one at its next check; only the newer clears the flag.
    f.server.clearRequests();
    // The looping read gets a still-refreshing reply every 50 ms; the wait for two GETs makes sure
    // it is inside its loop.
    f.server.on("GET", "v1/local/projects", FakeGateway::Reply{200, projectsBody({projectJson("p")}, true), 50ms, {}});
    auto looping = f.model->refreshProjects();
    ASSERT_TRUE(spinUntil([&] { return f.count("GET", "v1/local/projects") >= 2; }));
    f.server.on("GET", "v1/local/projects", FakeGateway::Reply{200, projectsBody({projectJson("q")}), 150ms, {}});
    auto newer = f.model->refreshProjects();
    // The looping task stops at its next check without clearing the loading flag, because the
    // newer read still owns it.
    f.run(std::move(looping));
    EXPECT_TRUE(f.model->isLoadingProjects());
    // Captured here so the equality below shows the stopped loop sent no further GETs while the
    // newer read finished.
    const auto sent = f.count("GET", "v1/local/projects");
    f.run(std::move(newer));
    EXPECT_FALSE(f.model->isLoadingProjects());
    EXPECT_EQ(f.model->projects().first().id, QStringLiteral("q"));
    EXPECT_EQ(f.count("GET", "v1/local/projects"), sent);
}

namespace {
// Records the selected project id and the client it is handed, so the test can see what the model
// pushes into session management.
struct FakeSessions : SessionManagement {
    QString selected;
    std::shared_ptr<gateway::GatewayAdminClient> client;
    QString projectId() const override { return selected; }
    void setProjectId(const QString &id) override { selected = id; }
    void replaceClient(std::shared_ptr<gateway::GatewayAdminClient> c) override { client = std::move(c); }
};
} // namespace

TEST(ManagementReads, SessionsFilterFollowsTheProjectListAndClient)
{
    ManagementFixture f;
    auto owned = std::make_unique<FakeSessions>();
    auto *sessions = owned.get();
    // Handing over the session management passes the model's shared client at once.
    f.model->setSessionManagement(std::move(owned));
    EXPECT_EQ(sessions->client, f.model->sharedClient());

    f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("a")}));
    // "a" is in the next list, so the selection survives; the following list has only "b", so the
    // selection is cleared.
    sessions->selected = QStringLiteral("a");
    f.run(f.model->refreshProjects());
    EXPECT_EQ(sessions->selected, QStringLiteral("a"));
    f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("b")}));
    f.run(f.model->refreshProjects());
    EXPECT_EQ(sessions->selected, QString());

    // A port change must hand the new client to the sessions as well.
    f.model->updatePort(f.server.port());
    EXPECT_EQ(sessions->client, f.model->sharedClient());
}

TEST(ManagementModel, UpdatePortRenewsTheClientAndKeepsTheLists)
{
    ManagementFixture f;
    f.server.on("GET", "v1/local/devices", 200, devicesBody({deviceJson("a")}));
    f.server.on("GET", "v1/local/projects", 200, projectsBody({projectJson("p")}));
    f.server.on("GET", "v1/local/diagnostics", 200, diagnosticsBody());
    f.run(f.model->refreshDevices());
    f.run(f.model->refreshProjects());
    f.run(f.model->refreshDiagnostics());
    auto *before = f.model->client();
    f.model->updatePort(f.server.port());
    EXPECT_NE(f.model->client(), before) << "the same port still gets a new client";
    EXPECT_EQ(f.model->client()->baseUrl(), gateway::GatewayAdminClient::loopbackUrl(f.server.port()));
    // The loaded marks, connection currency and diagnostics are reset, yet the device and project
    // lists stay on show.
    EXPECT_FALSE(f.model->hasLoadedDevices());
    EXPECT_FALSE(f.model->hasLoadedProjects());
    EXPECT_FALSE(f.model->hasCurrentDeviceConnections());
    EXPECT_FALSE(f.model->diagnostics().has_value());
    EXPECT_EQ(f.model->devices().size(), 1);
    EXPECT_EQ(f.model->projects().size(), 1);

    // A port no URL can carry still leaves a working model whose requests fail visibly.
    f.model->updatePort(-5);
    f.run(f.model->refreshDevices());
    EXPECT_FALSE(f.model->devicesErrorMessage().isEmpty());
}

TEST(ManagementModel, RecoveryIsKeptOnlyForAListedUnrevokedDeviceWithTheSameGrant)
{
    // revoked only sets revokedAt to a non-empty timestamp; the grant revision is what the
    // recovery check compares.
    const auto device = [](const QString &id, qint64 revision, bool revoked = false) {
        gateway::ManagedDevice d;
        d.id = id;
        d.deviceGrant.revision = revision;
        if (revoked)
            d.revokedAt = QStringLiteral("2026-01-01T00:00:00Z");
        return d;
    };
    struct Case {
        const char *name;
        QList<gateway::ManagedDevice> published, fetched;
        bool kept;
    };
    // Kept only when the first published copy of the id and the first unrevoked fetched copy exist
    // and share a revision. For example, published revisions 2 then 1 against fetched 1 give
    // false, and a revoked fetched copy before an unrevoked one is skipped.
    const QList<Case> cases{
        {"same grant", {device("a", 1)}, {device("a", 1)}, true},
        {"grant changed", {device("a", 1)}, {device("a", 2)}, false},
        {"vanished", {device("a", 1)}, {}, false},
        {"revoked", {device("a", 1)}, {device("a", 1, true)}, false},
        {"revoked copy skipped", {device("a", 1)}, {device("a", 1, true), device("a", 1)}, true},
        {"first published copy compared", {device("a", 2), device("a", 1)}, {device("a", 1)}, false},
        {"not published", {}, {device("a", 1)}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shouldKeepDeviceRecovery(QStringLiteral("a"), c.published, c.fetched), c.kept) << c.name;
}

} // namespace pylora::management::test
