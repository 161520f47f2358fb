/*
 * Tests GatewaySessionModel against SessionServer, a fake gateway that answers each method with
 * queued results, rejections or raw replies, optionally delayed, and records each request's params
 * and envelope. The model loads pages of sessions or archived sessions for a scope made of the
 * archived flag and the project id, and merges pages by id. It applies rename, archive, restore
 * and create through perform or runChange. Tests cover paging and cursors, replies dropped after
 * the scope, client or load changed, and retrying an expired cursor. They also cover keeping
 * idempotency keys only when an outcome is unclear, and the model's lifetime while requests are in
 * flight.
 */
#include "SessionFixture.h"
#include "projects/GatewaySessionModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::projects;
using namespace pylora::projects::test;
using pylora::test::runTask;
using pylora::test::spinUntil;
using namespace std::chrono_literals;

namespace {

// Coroutine lambdas that capture die with their full expression; these keep their state in
// parameters instead.
QCoro::Task<> markDone(QCoro::Task<> task, bool *done)
{
    // The task is moved into this coroutine's frame, so it keeps running as long as the returned
    // task is held; done is set only after it completes.
    co_await std::move(task);
    *done = true;
}

// out must outlive the returned task, since it is written only when the change finishes.
QCoro::Task<> storeOutcome(QCoro::Task<SessionChangeOutcome> task, std::optional<SessionChangeOutcome> *out)
{
    *out = co_await std::move(task);
}

QStringList idsOf(const QList<ManagedSession> &sessions)
{
    QStringList ids;
    for (const auto &s : sessions)
        ids << s.id;
    return ids;
}

// Members are built in declaration order: the fake gateway, a client for it, the model on that
// client, then two testers that fail the test at once on any inconsistent row signal from the
// visible or archived list model.
class SessionModelTest : public ::testing::Test {
protected:
    SessionServer gateway;
    std::unique_ptr<gateway::GatewayAdminClient> client = gateway.makeClient();
    std::unique_ptr<GatewaySessionModel> model = std::make_unique<GatewaySessionModel>(client.get());
    QAbstractItemModelTester rowsTester{model->visibleSessionsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester archivedTester{model->archivedSessionsModel(),
                                            QAbstractItemModelTester::FailureReportingMode::Fatal};

    // With more set, the next page is asked for using the stored cursor. runTask drives the event
    // loop until the load ends.
    void load(bool more = false) { runTask(model->loadSessions(more)); }
    SessionChangeOutcome perform(SessionMutation mutation) { return runTask(model->perform(std::move(mutation))); }
};

} // namespace

TEST_F(SessionModelTest, PagesMergeFirstEntryOfEachId)
{
    // On the first page s2 appears among both the page's sessions and the retained ones. The merge
    // keeps the page's entry, so its title stays page, and retained s3 follows. The second queued
    // reply is only consumed by load(true).
    gateway.queueResult("session.list", listJson({sessionJson("s1"), sessionJson("s2", "2026-01-01T00:00:00Z", "p1", "page")},
                                                 "c1", {sessionJson("s2", "2026-01-01T00:00:00Z", "p1", "retained"), sessionJson("s3")}));
    gateway.queueResult("session.list", listJson({sessionJson("s2", "2026-01-01T00:00:00Z", "p1", "later page"), sessionJson("s4")}));
    load();
    EXPECT_EQ(idsOf(model->sessions()), (QStringList{"s1", "s2", "s3"}));
    EXPECT_EQ(model->sessions().at(1).title, "page");
    EXPECT_EQ(model->nextCursor(), "c1");
    EXPECT_TRUE(model->hasLoaded());
    EXPECT_FALSE(model->isLoading());

    // The next page's copy of s2 is dropped, keeping the first title, and s4 is appended. That
    // reply has no cursor, so nextCursor becomes empty.
    load(true);
    EXPECT_EQ(idsOf(model->sessions()), (QStringList{"s1", "s2", "s3", "s4"}));
    EXPECT_EQ(model->sessions().at(1).title, "page");
    EXPECT_FALSE(model->nextCursor());
    EXPECT_EQ(model->visibleSessionsModel()->rowCount(), 4);

    // No further page: nothing is sent.
    load(true);
    // Only two requests went out: the first with empty params, the second with cursor c1.
    const auto sent = gateway.params("session.list");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(0), QJsonObject());
    EXPECT_EQ(sent.at(1), (QJsonObject{{"cursor", "c1"}}));
}

// Entries as "id:title:stamp", the stamp in seconds as read (or "-" when unreadable).
QStringList entriesOf(const QList<SessionEntry> &entries)
{
    // For example, id a with title old and a stamp of 60 seconds gives a:old:60.
    QStringList out;
    for (const auto &e : entries)
        out << e.session.id + QLatin1Char(':') + e.session.title.value_or(QString()) + QLatin1Char(':')
                   + (e.updated ? QString::number(e.updated->seconds) : QStringLiteral("-"));
    return out;
}

TEST(SessionPages, MergeKeepsTheFirstOfEachIdAndEarlierStamps)
{
    const auto session = [](const char *id, const char *title, const char *updatedAt) {
        ManagedSession s;
        s.id = QString::fromUtf8(id);
        s.title = QString::fromUtf8(title);
        s.updatedAt = QString::fromUtf8(updatedAt);
        return s;
    };
    const char *jan = "2026-01-01T00:00:00Z";
    const char *feb = "2026-02-01T00:00:00Z";
    // The expected stamps are the same ISO strings converted by Qt into seconds since the epoch.
    const QString janSeconds = QString::number(QDateTime::fromString(QString::fromUtf8(jan), Qt::ISODate).toSecsSinceEpoch());
    const QString febSeconds = QString::number(QDateTime::fromString(QString::fromUtf8(feb), Qt::ISODate).toSecsSinceEpoch());
    // Earlier entries hold the stamp read with their own reply, whatever their text says now.
    QList<SessionEntry> earlier{SessionEntry::from(session("a", "old", jan)), SessionEntry::from(session("b", "old", jan))};
    // b's stamp is cleared, so the next-page cases show that an earlier entry keeps the stamp it
    // holds instead of re-reading its updatedAt text.
    earlier[1].updated.reset();

    const struct {
        const char *name;
        ManagedSessionList page;
        bool nextPage;
        QStringList expected;
    } cases[] = {
        {"a first page replaces the list", {{session("c", "new", feb)}, std::nullopt, std::nullopt}, false, {"c:new:" + febSeconds}},
        {"a first page reads every stamp afresh", {{session("a", "new", feb)}, std::nullopt, std::nullopt}, false, {"a:new:" + febSeconds}},
        {"a next page follows the earlier entries", {{session("c", "new", feb)}, std::nullopt, std::nullopt}, true,
         {"a:old:" + janSeconds, "b:old:-", "c:new:" + febSeconds}},
        {"an id seen on an earlier page keeps its entry and stamp", {{session("b", "new", feb), session("a", "new", feb)}, std::nullopt, std::nullopt},
         true, {"a:old:" + janSeconds, "b:old:-"}},
        {"retained sessions follow the page's own, first of each id",
         {{session("c", "page", feb)}, std::nullopt, QList<ManagedSession>{session("d", "retained", jan), session("c", "retained", jan)}}, false,
         {"c:page:" + febSeconds, "d:retained:" + janSeconds}},
        {"an unreadable stamp reads as none", {{session("e", "new", "yesterday")}, std::nullopt, std::nullopt}, false, {"e:new:-"}},
    };
    // Each case merges into the same earlier list. Without nextPage the earlier entries are
    // dropped; with it they come first, keep their stamps, and any id they already hold is skipped
    // on the page.
    for (const auto &c : cases)
        EXPECT_EQ(entriesOf(mergeSessionPage(earlier, c.page, c.nextPage)), c.expected) << c.name;

    const auto archived = [](const char *id, const char *title) {
        ArchivedSession s;
        s.candidateId = QString::fromUtf8(id);
        s.title = QString::fromUtf8(title);
        return s;
    };
    const QList<ArchivedSession> earlierArchived{archived("x", "old")};
    const ArchivedSessionList archivedPage{{archived("y", "new"), archived("x", "new"), archived("y", "again")}, std::nullopt};
    // With nextPage the earlier x is kept, and the page's x and second y are dropped. Without it
    // only the page counts, giving y then x with the page's titles.
    EXPECT_EQ(mergeArchivedPage(earlierArchived, archivedPage, true), (QList<ArchivedSession>{archived("x", "old"), archived("y", "new")}));
    EXPECT_EQ(mergeArchivedPage(earlierArchived, archivedPage, false), (QList<ArchivedSession>{archived("y", "new"), archived("x", "new")}));
}

TEST_F(SessionModelTest, EachScopeSendsItsProjectAndCursorAndStartsFromEmptyLists)
{
    // The archived list without a project sends nothing and counts as loaded.
    model->setShowingArchived(true);
    load();
    EXPECT_TRUE(gateway.envelopes.isEmpty());
    EXPECT_TRUE(model->hasLoaded());
    EXPECT_FALSE(model->isLoading());

    // The reply repeats a1, and the merge keeps one copy, so two rows result.
    gateway.queueResult("session.archived.list", listJson({archivedJson("a1"), archivedJson("a1"), archivedJson("a2")}, "n"));
    model->setProjectId("p1");
    // The scope key joins the archived flag and the project id, here true:p1.
    EXPECT_EQ(model->loadScopeKey(), "true:p1");
    load();
    EXPECT_EQ(model->archivedSessions().size(), 2);
    EXPECT_EQ(model->archivedSessionsModel()->rowCount(), 2);
    load(true);
    // Both requests carry the project id, and the second also carries the cursor n from the first
    // reply.
    EXPECT_EQ(gateway.params("session.archived.list"),
              (QList<QJsonObject>{{{"projectId", "p1"}}, {{"projectId", "p1"}, {"cursor", "n"}}}));

    gateway.queueResult("session.list", listJson({sessionJson("s1")}));
    model->setShowingArchived(false);
    EXPECT_EQ(model->loadScopeKey(), "false:p1");
    load();
    EXPECT_EQ(gateway.params("session.list"), (QList<QJsonObject>{{{"projectId", "p1"}}}));
    // A new scope starts from empty lists; the archived entries went with the old scope.
    EXPECT_TRUE(model->archivedSessions().isEmpty());
}

TEST_F(SessionModelTest, StaleRepliesAreDropped)
{
    struct Case {
        const char *name;
        std::function<void(GatewaySessionModel &, SessionServer &, std::unique_ptr<gateway::GatewayAdminClient> &,
                           Cancellation &)>
            meanwhile;
        bool loadingAfter;
    };
    // Each case starts a load, then changes something during the reply's 300 ms delay that makes
    // it stale. The model must drop the reply and keep its lists empty.
    const QList<Case> cases{
        {"scope changed", [](auto &m, auto &, auto &, auto &) { m.setProjectId("p2"); }, false},
        {"newer load", [](auto &m, auto &, auto &, auto &) { auto t = m.loadSessions(false); }, true},
        {"client replaced", [](auto &m, auto &g, auto &c, auto &) { c = g.makeClient(); m.replaceClient(c.get()); }, false},
        {"cancelled", [](auto &, auto &, auto &, auto &token) { token.cancel(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Resets what the fake recorded and points the model back at the fixture's client, since a
        // previous case may have replaced it.
        gateway.clear();
        model->replaceClient(client.get());
        gateway.queueResult("session.list", listJson({sessionJson("old")}, "late"), 300ms);
        gateway.queueResult("session.list", listJson({}), 2000ms); // the newer load never lands in time
        Cancellation token;
        bool done = false;
        auto task = markDone(model->loadSessions(false, token), &done);
        EXPECT_TRUE(model->isLoading());
        c.meanwhile(*model, gateway, client, token);
        // Runs the event loop until the first load's task has finished, that is, until its 300 ms
        // reply was handled and dropped.
        ASSERT_TRUE(spinUntil([&] { return done; }));
        EXPECT_TRUE(model->sessions().isEmpty());
        EXPECT_FALSE(model->nextCursor());
        EXPECT_FALSE(model->loadError());
        EXPECT_EQ(model->isLoading(), c.loadingAfter);
    }
}

TEST_F(SessionModelTest, ExpiredCursorRestartsOnlyAFurtherPage)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1")}, "c1"));
    load();
    // Cursor c1 has expired, so the model asks again from the start without a cursor. The merged
    // result holds s1 once, then s2, with the new cursor c2.
    gateway.queueRejection("session.list", "EVENT_CURSOR_EXPIRED", "游标已过期");
    gateway.queueResult("session.list", listJson({sessionJson("s1"), sessionJson("s2")}, "c2"));
    load(true);
    EXPECT_EQ(idsOf(model->sessions()), (QStringList{"s1", "s2"}));
    EXPECT_EQ(model->nextCursor(), "c2");
    EXPECT_FALSE(model->loadError());
    EXPECT_FALSE(model->isLoading());
    const auto sent = gateway.params("session.list");
    // After the first load's empty params come the request with cursor c1 and the retry with empty
    // params.
    EXPECT_EQ(sent.mid(1), (QList<QJsonObject>{{{"cursor", "c1"}}, {}}));

    gateway.clear();
    // An expired cursor on a first page has nothing to restart, so its message becomes the load
    // error.
    gateway.queueRejection("session.list", "EVENT_CURSOR_EXPIRED", "游标已过期");
    load();
    EXPECT_EQ(model->loadError(), "游标已过期");
    EXPECT_TRUE(model->hasLoaded()); // the old list of the same scope stays
    EXPECT_EQ(model->sessions().size(), 2);
}

TEST_F(SessionModelTest, AnOlderGatewayWithoutSessionsAsksForAnUpgrade)
{
    // A 404 on the list method gives the upgrade message as the load error, and the model does not
    // count as loaded.
    gateway.queue("session.list", {404, "Not Found", {}, {}});
    load();
    EXPECT_EQ(model->loadError(), "当前 Gateway 不支持会话管理，请在概览页升级并重启 Gateway。");
    EXPECT_FALSE(model->hasLoaded());
}

TEST_F(SessionModelTest, ChangesApplyToTheLists)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1", "2026-01-01T00:00:00Z"), sessionJson("s2", "2026-01-02T00:00:00Z")}));
    load();
    // visibleSessions puts the later update first.
    EXPECT_EQ(idsOf(model->visibleSessions()), (QStringList{"s2", "s1"}));

    // The renamed session comes back with a later stamp and its new title, which moves it to the
    // front of the visible order.
    gateway.queueResult("session.rename", {{"session", sessionJson("s1", "2026-01-03T00:00:00+00:00", "p1", "新名")}});
    EXPECT_EQ(perform(SessionMutation::rename("s1", "新名")), (SessionChangeOutcome{true, std::nullopt}));
    EXPECT_EQ(idsOf(model->sessions()), (QStringList{"s2", "s1"}));
    EXPECT_EQ(idsOf(model->visibleSessions()), (QStringList{"s1", "s2"}));
    EXPECT_EQ(model->notice(), "会话名称已更新。");

    gateway.queueResult("session.archive", {{"sessionId", "s2"}, {"status", "archived"}});
    EXPECT_TRUE(perform(SessionMutation::archive("s2")).applied);
    // Archiving removes s2 from the current list and sets the notice.
    EXPECT_EQ(idsOf(model->sessions()), (QStringList{"s1"}));
    EXPECT_EQ(model->notice(), "会话已移出当前列表，有历史的归档会话可在已归档列表中恢复。");

    model->setProjectId("p1");
    model->setShowingArchived(true);
    gateway.queueResult("session.archived.list", listJson({archivedJson("a1"), archivedJson("a2")}));
    load();
    gateway.queueResult("session.unarchive", {{"session", sessionJson("r1")}});
    // Restoring a1 removes it from the archived list and adds the returned session r1 to the
    // active list; the request names it by threadId.
    EXPECT_TRUE(perform(SessionMutation::restore("p1", "a1")).applied);
    ASSERT_EQ(model->archivedSessions().size(), 1);
    EXPECT_EQ(model->archivedSessions().first().candidateId, "a2");
    EXPECT_EQ(idsOf(model->sessions()), (QStringList{"r1"}));
    EXPECT_EQ(gateway.params("session.unarchive").first().value("threadId"), "a1");

    gateway.queueResult("session.create", {{"session", sessionJson("n1")}});
    EXPECT_TRUE(perform(SessionMutation::create("p1")).applied);
    EXPECT_EQ(model->notice(), "会话已新建，可在获授权的 iPhone 中继续。");
}

TEST_F(SessionModelTest, AFailureShowsItsTextAndKeepsTheKeyOnlyWhenTheOutcomeIsUnclear)
{
    const QString suffix = GatewaySessionModel::unclearOutcomeSuffix;
    struct Case {
        const char *name;
        FakeGateway::Reply reply;
        std::optional<QString> error;
        bool keyKept;
    };
    // Builds a 409 reply carrying an error code and message; the code decides whether the outcome
    // counts as definite or unknown.
    const auto rejection = [](const char *code) {
        return FakeGateway::Reply{409, QByteArray(R"({"error": {"code": ")") + code + R"(", "message": "拒绝"}})", {}, {}};
    };
    // Only a definite refusal forgets the idempotency key. An unknown outcome, a server error and
    // an undecodable reply keep the key and end their text with the suffix.
    const QList<Case> cases{
        {"definite refusal", rejection("SESSION_NOT_FOUND"), QString("拒绝"), false},
        {"outcome unknown", rejection("IDEMPOTENCY_OUTCOME_UNKNOWN"), "拒绝" + suffix, true},
        {"server error", {500, "oops", {}, {}}, "Gateway 请求失败。" + suffix, true},
        {"invalid reply", {200, R"({"result": {}})", {}, {}}, std::nullopt, true}, // decoding text varies
    };
    const auto mutation = SessionMutation::rename("s1", "x");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gateway.clear();
        gateway.envelopes.clear();
        // The same reply is queued twice, so the retry fails the same way and its key can be
        // compared with the first.
        gateway.queue("session.rename", c.reply);
        gateway.queue("session.rename", c.reply);
        const auto first = perform(mutation);
        EXPECT_FALSE(first.applied);
        if (c.error)
            EXPECT_EQ(first.error, c.error);
        else
            EXPECT_TRUE(first.error && first.error->endsWith(suffix));
        EXPECT_EQ(model->operationError(), first.error);
        EXPECT_FALSE(model->isWorking());
        perform(mutation);
        const auto sent = gateway.params("session.rename");
        ASSERT_EQ(sent.size(), 2);
        // A kept key is sent again unchanged on the retry; a forgotten one is replaced by a new
        // key.
        EXPECT_EQ(sent.at(0).value("idempotencyKey") == sent.at(1).value("idempotencyKey"), c.keyKept);
        // The envelope's id is new for every attempt.
        EXPECT_NE(gateway.envelopes.at(0).value("id"), gateway.envelopes.at(1).value("id"));
    }
    // Success forgets the key.
    gateway.clear();
    gateway.queueResult("session.rename", {{"session", sessionJson("s1")}});
    EXPECT_TRUE(perform(mutation).applied);
    EXPECT_FALSE(model->pendingKey(mutation));
}

// A change cancelled or stopped at the send gate may still have reached the Gateway: the text
// says so and the key stays for the retry.
TEST_F(SessionModelTest, InterruptedChangeSaysItMayHaveCompleted)
{
    // This gate always answers false; the client built with it has its send gate closed.
    const auto closedGate = []() -> QCoro::Task<bool> { co_return false; };
    struct Case {
        const char *name;
        bool gateOpen;
        bool cancel;
    };
    for (const Case &c : {Case{"cancelled", true, true}, Case{"gate closed", false, false}}) {
        SCOPED_TRACE(c.name);
        gateway.clear();
        gateway.queueResult("session.create", {{"session", sessionJson("n1")}}, 2000ms);
        auto gated = gateway.makeClient(c.gateOpen ? std::function<QCoro::Task<bool>()>{} : closedGate);
        model->replaceClient(gated.get());
        Cancellation token;
        std::optional<SessionChangeOutcome> outcome;
        auto task = storeOutcome(model->perform(SessionMutation::create("p1"), token), &outcome);
        // The key is pending as soon as perform has started, before any reply, so it can be
        // compared afterwards.
        const auto key = model->pendingKey(SessionMutation::create("p1"));
        ASSERT_TRUE(key);
        if (c.cancel)
            token.cancel();
        ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
        EXPECT_FALSE(outcome->applied);
        const QString expected = "已取消。" + GatewaySessionModel::unclearOutcomeSuffix;
        EXPECT_EQ(outcome->error, expected);
        EXPECT_EQ(model->operationError(), expected);
        EXPECT_FALSE(model->notice());
        EXPECT_FALSE(model->isWorking());
        // The same key is still pending afterwards, so a retry of the create reuses it.
        EXPECT_EQ(model->pendingKey(SessionMutation::create("p1")), key);
        model->replaceClient(client.get());
    }
}

// A change refused because another runs reports no failure of its own, whatever the model holds.
TEST_F(SessionModelTest, EachChangeReportsItsOwnFailure)
{
    // The first change fails on its own, which leaves its error in the model.
    gateway.queueRejection("session.archive", "SESSION_RUNNING", "会话正在运行");
    EXPECT_EQ(perform(SessionMutation::archive("s1")).error, "会话正在运行");

    // The rename's rejection waits 300 ms, so the create started next finds a change still
    // running.
    gateway.queue("session.rename",
                  {409, R"({"error": {"code": "NAME_TAKEN", "message": "名称已被使用"}})", 300ms, {}});
    std::optional<SessionChangeOutcome> running;
    auto task = storeOutcome(model->perform(SessionMutation::rename("s2", "y")), &running);
    std::optional<SessionChangeOutcome> refused;
    bool finished = false;
    QObject sheet;
    // runChange is refused because the rename still runs. Its callback gets an empty outcome, not
    // the rename's error that the model ends up holding.
    model->runChange(SessionMutation::create("p1"), &sheet, [&](SessionChangeOutcome o) {
        refused = o;
        finished = true;
    });
    ASSERT_TRUE(spinUntil([&] { return finished && running.has_value(); }));
    // The refused sheet shows nothing, not the failure the running change left in the model.
    EXPECT_EQ(*refused, SessionChangeOutcome{});
    EXPECT_EQ(running->error, "名称已被使用");
    EXPECT_EQ(model->operationError(), "名称已被使用");
}

TEST_F(SessionModelTest, SuccessfulChangeEndsARunningLoad)
{
    // The list reply waits 400 ms, so the create finishes while the load is still out.
    gateway.queueResult("session.list", listJson({sessionJson("stale")}), 400ms);
    gateway.queueResult("session.create", {{"session", sessionJson("n1")}});
    bool loaded = false;
    auto task = markDone(model->loadSessions(false), &loaded);
    EXPECT_TRUE(model->isLoading());
    EXPECT_TRUE(perform(SessionMutation::create("p1")).applied);
    // A successful change ends the load at once. The late reply naming stale is then dropped,
    // leaving only n1.
    EXPECT_FALSE(model->isLoading());
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    EXPECT_EQ(idsOf(model->sessions()), QStringList{"n1"});
}

TEST_F(SessionModelTest, RunChangeMovesTheFilterAfterACreateAndOutlivesItsSheet)
{
    model->setShowingArchived(true);
    model->setProjectId("p9");
    // The created session belongs to p2 and arrives after 200 ms, by which time the sheet is gone.
    gateway.queueResult("session.create", {{"session", sessionJson("n1", "2026-01-01T00:00:00Z", "p2")}}, 200ms);
    auto sheet = std::make_unique<QObject>();
    bool finishedCalled = false, followed = false;
    // The finished callback belongs to the sheet and is skipped once the sheet is destroyed, while
    // the follow-up coroutine still runs.
    model->runChange(SessionMutation::create("p2"), sheet.get(), [&](SessionChangeOutcome) { finishedCalled = true; },
                     [&]() -> QCoro::Task<> {
                         followed = true;
                         co_return;
                     });
    sheet.reset(); // the sheet closes while the change runs
    ASSERT_TRUE(spinUntil([&] { return followed; }));
    EXPECT_FALSE(finishedCalled);
    // After a create, the filter moves to the new session's project and leaves the archived view.
    EXPECT_EQ(model->projectId(), "p2");
    EXPECT_FALSE(model->showingArchived());
}

// Destroying the model while its requests are out: nothing resumes into it.
TEST_F(SessionModelTest, AModelDestroyedMidRequestIsNotResumedInto)
{
    gateway.queueResult("session.list", listJson({sessionJson("s1")}), 200ms);
    gateway.queueResult("session.create", {{"session", sessionJson("n1")}}, 200ms);
    model->reload();
    QObject sheet;
    bool finishedCalled = false;
    model->runChange(SessionMutation::create("p1"), &sheet, [&](SessionChangeOutcome) { finishedCalled = true; });
    model.reset();
    // Waiting past both 200 ms replies gives any resumption into the destroyed model time to
    // happen before the check.
    pylora::test::spinFor(500ms);
    EXPECT_FALSE(finishedCalled);
}
