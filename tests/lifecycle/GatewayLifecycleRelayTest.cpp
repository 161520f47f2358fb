// Relay enrollment and removal as model operations over a scripted relay, and relay recovery
// over a scripted reconnect sender.
#include "FakeGateway.h"
#include "LifecycleModelFixture.h"

#include "gateway_client/GatewayAdminError.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <deque>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono;
using platform::GatewayServiceStatus;
using Fixture = test::LifecycleModelFixture;
using Reason = GatewayLifecycleModel::RelayRecoveryReason;
using WireReason = gateway::GatewayRelayReconnectRequest::Reason;

namespace {

const QString Code = QString(64, QLatin1Char('c'));
const QString Credential = QString(63, QLatin1Char('a')) + QLatin1Char('F');

// A relay that answers each enrollment with `answer`, after the test releases it when `hold`.
struct FakeRelay {
    std::function<RelayEnrollmentResult()> answer = [] { return RelayEnrollmentResult{QStringLiteral("route-1"), Credential}; };
    bool hold = false;
    test::LifecycleRelease release;
    std::vector<QStringList> calls;

    // Records the call before any wait, so a test can spin until `calls` is non-empty and know the
    // enrollment has reached the relay even while it is held. The four strings are stored in
    // order: URL, code, host id, host name.
    QCoro::Task<RelayEnrollmentResult> enroll(QUrl url, QString code, QString hostId, QString hostName)
    {
        calls.push_back({url.toString(), code, hostId, hostName});
        // With `hold` set, the enrollment parks until the test emits `release.released()`. That is
        // the window in which tests change the model's state mid-request.
        if (hold)
            co_await qCoro(&release, &test::LifecycleRelease::released);
        // The zero-length sleep makes the answer always arrive on a later event-loop turn, never
        // synchronously inside the caller's `co_await`.
        co_await sleepFor(0ms);
        // `answer()` runs only after the wait, so a throwing answer fails the enrollment at the
        // moment the relay replies, not when the request is sent.
        co_return answer();
    }
};

// Builds the model with the wanted-running flag set and routes `setup.enrollRelay` to `relay`. The
// relay is captured by reference, so it must outlive the returned model.
GatewayLifecycleModel &makeWithRelay(Fixture &f, FakeRelay &relay, GatewayServiceStatus status = GatewayServiceStatus::Enabled)
{
    return f.make(status, true, [&relay](GatewayLifecycleModel::Setup &setup) {
        setup.enrollRelay = [&relay](QUrl url, QString code, QString hostId, QString hostName) {
            return relay.enroll(std::move(url), std::move(code), std::move(hostId), std::move(hostName));
        };
    });
}

// Reads the credential the model stored beside the configuration. It returns an empty string when
// the file cannot be opened, which the failure cases rely on to show that nothing was written.
QString credentialFile(const Fixture &f)
{
    QFile file(f.store.filePath(QStringLiteral("relay-credential")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(GatewayLifecycleRelay, RegistrationStoresTheGrantOrLeavesEverythingAsItWas)
{
    // Each case injects at most one fault; `none` is the only one in which the whole
    // enroll-store-restart path completes.
    enum class Trouble { none, badURL, fullWidthCode, relayRefuses, storeFails, restartFails };
    struct Case {
        const char *name;
        Trouble trouble;
        // `result` is what `registerRelay` returns; `relayCalls` counts enrollments that reached
        // the relay; `error` is the model's message afterwards, empty when there is none.
        bool result;
        size_t relayCalls;
        QString error;
    };
    // A bad URL and a full-width code are refused before the relay is asked, so they expect 0
    // calls. The other faults happen after the relay accepted, so they expect 1. A failed restart
    // still returns true: the grant is kept and only the preflight's message is shown.
    const Case cases[] = {
        {"accepted", Trouble::none, true, 1, {}},
        {"address with a path", Trouble::badURL, false, 0, GatewayLifecycleError::invalidRelayURL().description()},
        {"full-width digits in the code", Trouble::fullWidthCode, false, 0, GatewayLifecycleError::invalidEnrollmentCode().description()},
        {"relay refuses", Trouble::relayRefuses, false, 1, QStringLiteral("请求过于频繁，请稍后重试。")},
        {"storing fails", Trouble::storeFails, false, 1, QStringLiteral("登记结果可能已生效，但本机保存失败。请先联系运营者核对登记结果。")},
        {"restart fails", Trouble::restartFails, true, 1, QStringLiteral("missing")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.writeConfiguration(8787);
        FakeRelay relay;
        if (c.trouble == Trouble::relayRefuses)
            relay.answer = []() -> RelayEnrollmentResult { throw GatewayLifecycleError::relayServer(QStringLiteral("请求过于频繁，请稍后重试。")); };
        if (c.trouble == Trouble::storeFails)
            QDir().mkpath(f.store.filePath(QStringLiteral("relay-credential/occupied")));
        if (c.trouble == Trouble::restartFails)
            f.preflight = [] { throw pylora::Error(QStringLiteral("missing")); };
        auto &model = makeWithRelay(f, relay);
        // The code arrives padded with a space and a newline, while the accepted case expects the
        // relay to get the bare 64 characters. So surrounding whitespace is trimmed before
        // sending.
        QString code = QStringLiteral(" %1\n").arg(Code);
        if (c.trouble == Trouble::fullWidthCode)
            code = QString(63, QLatin1Char('c')) + QChar(0xFF11);
        const QString url = c.trouble == Trouble::badURL ? QStringLiteral("https://relay.example/v1") : QStringLiteral("https://relay.example:8443/");

        EXPECT_EQ(test::runTask(model.registerRelay(url, code)), c.result);
        EXPECT_EQ(relay.calls.size(), c.relayCalls);
        EXPECT_EQ(model.errorMessage(), c.error);
        const auto stored = ManagedGatewayConfiguration::decode(f.configurationBytes()).relay;
        if (c.result) {
            EXPECT_EQ(relay.calls.front(), (QStringList{QStringLiteral("https://relay.example:8443"), Code, Fixture::HostId, QStringLiteral("Desk")}));
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->baseUrl, QStringLiteral("https://relay.example:8443"));
            EXPECT_EQ(stored->routeId, QStringLiteral("route-1"));
            EXPECT_EQ(model.relaySettings(), stored);
            EXPECT_EQ(credentialFile(f), Credential);
            // These are all group and other permission bits. The stored credential must carry none
            // of them, leaving access to the owner alone.
            const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
            EXPECT_FALSE(QFile::permissions(stored->credentialPath) & others);
        } else {
            // Every failure, including `storeFails` after the relay accepted, leaves neither the
            // configuration nor the model with a relay entry.
            EXPECT_FALSE(stored);
            EXPECT_FALSE(model.relaySettings());
        }
        // Only the clean case reaches a service registration. `restartFails` keeps the grant, but
        // its preflight throws before registering.
        EXPECT_EQ(f.service->registrations, c.trouble == Trouble::none ? 1 : 0);
    }
}

// The code is spent once the relay accepts it: losing the right to manage meanwhile still
// stores the grant, and only the restart is skipped.
TEST(GatewayLifecycleRelay, AnEnrollmentAcceptedDuringASuspensionIsStillStored)
{
    Fixture f;
    f.writeConfiguration(8787);
    FakeRelay relay;
    // The enrollment is held so that the suspension can begin while the relay has the code but has
    // not answered.
    relay.hold = true;
    auto &model = makeWithRelay(f, relay);
    std::optional<bool> result;
    // An immediately invoked coroutine lambda. The `registering` task object must stay alive for
    // the coroutine to run to the end.
    auto registering = [&]() -> QCoro::Task<> { result = co_await model.registerRelay(QStringLiteral("https://relay.example"), Code); }();
    ASSERT_TRUE(test::spinUntil([&] { return !relay.calls.empty(); }));
    bool suspended = false;
    auto suspending = [&]() -> QCoro::Task<> {
        co_await model.suspendManagement();
        suspended = true;
    }();
    // Gives `suspendManagement` 20 ms to start and reach whatever it waits on before the relay
    // answers.
    test::spinFor(20ms);
    emit relay.release.released();
    // Both the registration and the suspension have to finish before the grant and restart are
    // checked.
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value() && suspended; }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(credentialFile(f), Credential);
    EXPECT_TRUE(ManagedGatewayConfiguration::decode(f.configurationBytes()).relay);
    // Zero registrations shows the restart was skipped because management was suspended by then.
    EXPECT_EQ(f.service->registrations, 0);
}

TEST(GatewayLifecycleRelay, RemovalDropsTheRelayAndRestarts)
{
    // In the unconfigured case no relay was ever registered, so the removal must still succeed and
    // restart with nothing to drop.
    for (bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "configured" : "no gateway.json");
        Fixture f;
        FakeRelay relay;
        if (configured)
            f.writeConfiguration(8787);
        auto &model = makeWithRelay(f, relay);
        if (configured) {
            ASSERT_TRUE(test::runTask(model.registerRelay(QStringLiteral("https://relay.example"), Code)));
        }
        const int registrations = f.service->registrations;
        EXPECT_TRUE(test::runTask(model.removeRelay()));
        EXPECT_FALSE(model.relaySettings());
        EXPECT_FALSE(ManagedGatewayConfiguration::decode(f.configurationBytes()).relay);
        // The removal deletes the credential file as well as the configuration entry.
        EXPECT_FALSE(QFile::exists(f.store.filePath(QStringLiteral("relay-credential"))));
        EXPECT_EQ(f.service->registrations, registrations + 1);
    }
}

namespace {

// A sender whose outcomes the test scripts, one per request sent; an empty script accepts.
struct FakeReconnect {
    // `accepted` returns normally. `refused` throws a transport error carrying
    // `ConnectionRefusedError`. `rejected` throws a plain `std::runtime_error`.
    enum class Outcome { accepted, refused, rejected };
    // Outcomes are consumed from the front, one per send. Once the script runs out, every further
    // send is accepted.
    std::deque<Outcome> outcomes;
    bool hold = false;
    test::LifecycleRelease release;
    // Every request is appended in arrival order before any wait, so `sent.size()` counts sends
    // begun, including held ones.
    std::vector<gateway::GatewayRelayReconnectRequest> sent;

    // `ended` counts sends that have finished by any route: returning, throwing, or having their
    // suspended coroutine frame destroyed.
    size_t ended = 0;
    // A high-water mark of sends begun but not yet ended. A value of 1 proves no two sends ever
    // overlapped.
    size_t mostInFlight = 0;

    QCoro::Task<> send(gateway::GatewayRelayReconnectRequest request)
    {
        sent.push_back(request);
        // Computed right after the push, so it includes this send. For example, a first send gives
        // 1 − 0 = 1; a second begun while the first is held gives 2 − 0 = 2.
        mostInFlight = std::max(mostInFlight, sent.size() - ended);
        // `Ended` lives in the coroutine frame. Its destructor runs on normal return, on a throw,
        // or when the frame is destroyed while suspended, so a send the model stops awaiting still
        // counts as ended.
        struct Ended {
            size_t &count;
            ~Ended() { ++count; }
        } ended{this->ended};
        if (hold)
            co_await qCoro(&release, &test::LifecycleRelease::released);
        co_await sleepFor(0ms);
        // The outcome is chosen only after the wait, so a test may script outcomes after the
        // request went out but before releasing it.
        const Outcome outcome = outcomes.empty() ? Outcome::accepted : outcomes.front();
        if (!outcomes.empty())
            outcomes.pop_front();
        if (outcome == Outcome::refused)
            throw gateway::GatewayTransportError(QNetworkReply::ConnectionRefusedError);
        if (outcome == Outcome::rejected)
            throw std::runtime_error("status is not accepted");
    }
};

// Adds the scripted sender to the model fixture. Every recovery test model is made enabled and
// wanted running, with its reconnects going to `reconnect`.
struct RecoveryFixture : Fixture {
    FakeReconnect reconnect;
    GatewayLifecycleModel &start(bool withRelay = true)
    {
        // The Gateway is configured on port 8787. The relay enrollment is stored only when asked,
        // so a test can leave the model with no relay.
        writeConfiguration(8787);
        if (withRelay)
            store.storeRelayEnrollment(QStringLiteral("https://relay.example"), QStringLiteral("route-1"), Credential);
        return make(GatewayServiceStatus::Enabled, true, [this](GatewayLifecycleModel::Setup &setup) {
            // The port and the gate callback are ignored, so this sender never consults the gate.
            // Only the default sender in the last test does.
            setup.reconnectRelay = [this](int, gateway::GatewayRelayReconnectRequest request, std::function<QCoro::Task<bool>()>) {
                return reconnect.send(request);
            };
        });
    }
    // The task has ended and so has every send, also one the task no longer waits for.
    bool settled()
    {
        // Both conditions are needed: a send the model no longer awaits may still be pending after
        // the recovery task itself has ended.
        return test::spinUntil([this] { return !model->relayRecoveryRunning() && reconnect.ended == reconnect.sent.size(); });
    }
};

// Wraps a task so the test can poll a flag instead of blocking on it. `ended` is set only if the
// task completes without throwing.
QCoro::Task<> endsThen(QCoro::Task<> task, bool &ended)
{
    co_await std::move(task);
    ended = true;
}

} // namespace

TEST(GatewayLifecycleRelayRecovery, SchedulesOnlyWhileTheGatewayIsWantedRunningAndRelayed)
{
    // Each value other than `none` removes one precondition for scheduling a recovery.
    enum class Block { none, noRelay, notWanted, working, stopping, notEnabled };
    for (Block block : {Block::none, Block::noRelay, Block::notWanted, Block::working, Block::stopping, Block::notEnabled}) {
        SCOPED_TRACE(int(block));
        RecoveryFixture f;
        auto &model = f.start(block != Block::noRelay);
        if (block == Block::notWanted)
            f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), false);
        if (block == Block::working)
            model.setWorking(true);
        if (block == Block::stopping)
            model.setStopping(true);
        if (block == Block::notEnabled)
            f.service->current = GatewayServiceStatus::RequiresApproval;
        model.scheduleRelayRecovery(Reason::wake);
        ASSERT_TRUE(f.settled());
        // Only the unblocked case sends, and it sends exactly once. A blocked schedule is dropped
        // rather than deferred, since `settled()` has already returned.
        EXPECT_EQ(f.reconnect.sent.size(), block == Block::none ? 1u : 0u);
        // The log line carries the wire name of the reason and is written only when a recovery is
        // actually accepted.
        EXPECT_EQ(f.log().contains(QStringLiteral("relay recovery accepted reason=wake")), block == Block::none);
    }
}

TEST(GatewayLifecycleRelayRecovery, MergesEventsAndSendsOneAtATime)
{
    struct Case {
        const char *name;
        std::vector<Reason> beforeFirstSend;
        std::vector<Reason> whileInFlight;
        std::vector<WireReason> expected;
    };
    // Events before the first send collapse into one request, and `wake` wins over a network
    // change whatever their order. The three events that arrive while the first send is in flight
    // also collapse into one follow-up, again reported as `wake`.
    const Case cases[] = {
        {"wake then network change", {Reason::wake, Reason::networkChanged}, {}, {WireReason::wake}},
        {"network change then wake", {Reason::networkChanged, Reason::wake}, {}, {WireReason::wake}},
        {"three while in flight", {Reason::networkChanged}, {Reason::networkChanged, Reason::wake, Reason::networkChanged},
         {WireReason::networkChanged, WireReason::wake}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryFixture f;
        auto &model = f.start();
        // The sender is held only in the case that needs events to land while a send is in flight.
        f.reconnect.hold = !c.whileInFlight.empty();
        for (Reason reason : c.beforeFirstSend)
            model.scheduleRelayRecovery(reason);
        if (f.reconnect.hold) {
            // Waits for the first send to be in flight before scheduling the events meant to merge
            // into the next one.
            ASSERT_TRUE(test::spinUntil([&] { return f.reconnect.sent.size() == 1; }));
            for (Reason reason : c.whileInFlight)
                model.scheduleRelayRecovery(reason);
            // `hold` is cleared before the release so that the merged follow-up send does not park
            // as well.
            f.reconnect.hold = false;
            emit f.reconnect.release.released();
        }
        ASSERT_TRUE(f.settled());
        ASSERT_EQ(f.reconnect.sent.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(f.reconnect.sent[i].reason, c.expected[i]);
    }
}

TEST(GatewayLifecycleRelayRecovery, RetriesOnceOnlyWhenTheGatewayWasUnreachable)
{
    using Outcome = FakeReconnect::Outcome;
    struct Case {
        const char *name;
        std::deque<Outcome> outcomes;
        size_t sends;
        const char *logLine;
    };
    // Only a refused connection is retried, and only once: two refusals give 2 sends. A reply that
    // is not accepted ends the recovery after 1 send. Each run logs exactly one outcome line.
    const Case cases[] = {
        {"refused then accepted", {Outcome::refused, Outcome::accepted}, 2, "relay recovery accepted reason=network_changed"},
        {"refused twice", {Outcome::refused, Outcome::refused}, 2, "relay recovery unavailable reason=network_changed"},
        {"not accepted", {Outcome::rejected}, 1, "relay recovery unavailable reason=network_changed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryFixture f;
        auto &model = f.start();
        // The outcomes are set before scheduling, so the first send already draws from the script.
        f.reconnect.outcomes = c.outcomes;
        const auto before = f.clock;
        model.scheduleRelayRecovery(Reason::networkChanged);
        ASSERT_TRUE(f.settled());
        ASSERT_EQ(f.reconnect.sent.size(), c.sends);
        // The retry reuses the first request's operation id. With a single send, front and back
        // are the same request.
        EXPECT_EQ(f.reconnect.sent.back().operationId, f.reconnect.sent.front().operationId);
        // The pause before the retry is taken on the fixture's clock. Refused-then-accepted
        // advances it by exactly 1 s; a lone rejected send advances it by 0 s.
        EXPECT_EQ(f.clock - before, c.sends == 2 ? BootClock::duration(1s) : BootClock::duration(0s));
        // Counting lines with "relay recovery" shows the failed first attempt of a retried run is
        // not logged on its own.
        EXPECT_EQ(f.log().count(QStringLiteral("relay recovery")), 1);
        EXPECT_TRUE(f.log().contains(QString::fromUtf8(c.logLine)));
    }
}

TEST(GatewayLifecycleRelayRecovery, DisablingOrAPortChangeDropsTheRequestSilently)
{
    for (bool disable : {true, false}) {
        SCOPED_TRACE(disable ? "disabled while the retry waits" : "port changed while the request waits");
        RecoveryFixture f;
        auto &model = f.start();
        // Only one refusal is scripted, so a retry would be accepted and would show up as a second
        // entry in `sent`.
        f.reconnect.outcomes = {FakeReconnect::Outcome::refused};
        f.reconnect.hold = true;
        model.scheduleRelayRecovery(Reason::wake);
        ASSERT_TRUE(test::spinUntil([&] { return f.reconnect.sent.size() == 1; }));
        if (disable) {
            f.reconnect.hold = false;
            emit f.reconnect.release.released();
            // The release lets the refused send fail first; disabling then has to drop the retry
            // that would follow the refusal.
            test::runTask(model.disable());
        } else {
            // The port changes and the model refreshes while the first send is still held. When
            // that send is refused, the retry aimed at the old port must be dropped.
            f.writeConfiguration(9100);
            model.refresh();
            f.reconnect.hold = false;
            emit f.reconnect.release.released();
        }
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(f.reconnect.sent.size(), 1u);
        // Dropped means silent: neither an accepted nor an unavailable line is logged.
        EXPECT_FALSE(f.log().contains(QStringLiteral("relay recovery")));
    }
}

// Suspension and disable end only once a reconnect in flight has: no later one runs beside it.
TEST(GatewayLifecycleRelayRecovery, SuspensionAndDisableAwaitTheReconnectInFlight)
{
    for (bool suspend : {true, false}) {
        SCOPED_TRACE(suspend ? "suspension" : "disable");
        RecoveryFixture f;
        auto &model = f.start();
        f.reconnect.hold = true;
        model.scheduleRelayRecovery(Reason::wake);
        ASSERT_TRUE(test::spinUntil([&] { return f.reconnect.sent.size() == 1; }));

        bool ended = false;
        // Starts the suspension or disable without awaiting it. The test then checks that the held
        // reconnect keeps it from ending.
        auto ending = endsThen(suspend ? model.suspendManagement() : model.disable(), ended);
        test::spinFor(50ms);
        EXPECT_FALSE(ended) << "returned while the reconnect was in flight";
        // The user switches the service on again and the network comes back.
        test::runTask(model.enable());
        model.scheduleRelayRecovery(Reason::networkChanged);
        // Clearing `hold` first lets any follow-up send run straight through once the held one is
        // released.
        f.reconnect.hold = false;
        emit f.reconnect.release.released();
        // Now that the reconnect has ended, the suspension or disable must finish too.
        test::runTask(std::move(ending));

        ASSERT_TRUE(f.settled());
        // A value of 1 shows that the recovery scheduled after re-enabling never overlapped the
        // one that was in flight.
        EXPECT_EQ(f.reconnect.mostInFlight, 1u);
        EXPECT_FALSE(model.relayRecoveryRunning());
    }
}

// The real sender: one POST to the Gateway on the configured port with the support folder's
// token, the send gate asked once the reply is in, and anything but "accepted" a failure.
TEST(GatewayLifecycleRelayRecovery, DefaultSenderPostsTheRequestToTheLocalGateway)
{
    enum class After { nothing, gateCloses };
    struct Case {
        const char *name;
        test::FakeGateway::Reply reply;
        After after;
        // `nullptr` means no line containing "relay recovery" may appear.
        const char *logged; // nullptr: nothing logged
    };
    // Only a 200 reply whose status is exactly `accepted` counts as accepted. The last case
    // returns that reply but closes the gate while the request is served, so the outcome is not
    // logged at all.
    const Case cases[] = {
        {"accepted", {200, R"({"status":"accepted"})", {}, {}}, After::nothing, "relay recovery accepted reason=wake"},
        {"another status", {200, R"({"status":"queued"})", {}, {}}, After::nothing, "relay recovery unavailable reason=wake"},
        {"a server error", {500, R"({"error":{"message":"no relay","code":"RELAY"}})", {}, {}}, After::nothing,
         "relay recovery unavailable reason=wake"},
        {"the gate closes during the exchange", {200, R"({"status":"accepted"})", {}, {}}, After::gateCloses, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        test::FakeGateway gateway;
        // The configured port is the test server's, so the default sender's POST reaches it.
        f.writeConfiguration(gateway.port());
        f.store.storeRelayEnrollment(QStringLiteral("https://relay.example"), QStringLiteral("route-1"), Credential);
        const QByteArray token(64, 'k');
        QFile tokenFile(f.store.filePath(QStringLiteral("local-admin-token")));
        ASSERT_TRUE(tokenFile.open(QIODevice::WriteOnly));
        tokenFile.write(token + "\n");
        tokenFile.close();
        tokenFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // No `reconnectRelay` override is given, so the model's default sender makes the HTTP
        // request.
        auto &model = f.make(GatewayServiceStatus::Enabled, true);
        gateway.on(QStringLiteral("POST"), QStringLiteral("v1/local/relay/reconnect"), [&](const test::FakeGateway::Request &) {
            if (c.after == After::gateCloses)
                model.setStopping(true);
            return c.reply;
        });

        model.scheduleRelayRecovery(Reason::wake);
        // This waits only for the recovery to end; the request list is complete by then, because
        // the reply had to come back first.
        ASSERT_TRUE(test::spinUntil([&] { return !model.relayRecoveryRunning(); }));

        // Exactly one POST even for a 500 reply: only a refused connection is retried.
        ASSERT_EQ(gateway.requests().size(), 1);
        const auto &request = gateway.requests().first();
        EXPECT_EQ(request.path, QStringLiteral("v1/local/relay/reconnect"));
        EXPECT_EQ(request.headers.value("authorization"), "Bearer " + token);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        EXPECT_EQ(body.value(QStringLiteral("reason")).toString(), QStringLiteral("wake"));
        // The operation id must parse as a UUID; its exact value is generated by the model.
        EXPECT_FALSE(QUuid::fromString(body.value(QStringLiteral("operationId")).toString()).isNull());
        // The body holds exactly `reason` and `operationId`, with no other fields.
        EXPECT_EQ(body.size(), 2);
        const QString log = f.log();
        if (c.logged) {
            EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.toStdString();
        } else {
            EXPECT_FALSE(log.contains(QStringLiteral("relay recovery"))) << log.toStdString();
        }
    }
}
