// The lifecycle model over a fake login service, a scripted probe and a clock the test moves:
// the poll's failure counting, the startup sequence's failure handler, the recovery budget and
// the operations' bounded waits.
#include "CoroTest.h"
#include "FakeNetworkPathMonitor.h"
#include "FifoWatchdog.h"
#include "LifecycleModelFixture.h"
#include "LogCapture.h"

#include "common/Preferences.h"
#include "gateway_client/GatewayAdminError.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/GatewayOperationLock.h"
#include "lifecycle/GatewayStartupError.h"
#include "platform/GatewayServiceManaging.h"

#include <QCoroSignal>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono;
using platform::GatewayServiceStatus;
using State = platform::GatewayServiceStatus;

namespace {

// Used both in the written gateway.json and in every fake probe answer, so the two agree on the
// host.
const QString HostId = QStringLiteral("host_test");
// Written into the fake bundle's build-id file and reported by every fake instance; recoveryInputs
// starts with it.
const QString Build = QStringLiteral("b1");

using FakeService = test::LifecycleFakeService;

// What one fake probe yields: nothing for a silent port, the instance of the latest registration,
// instance i-0 from before a restart, an unmanaged instance, or one of two thrown failures.
enum class Answer { nothing, gateway, previousGateway, foreignGateway, transient, conflict };

// managed false marks an instance this app did not start; the fixture uses it for a foreign
// Gateway on the port.
GatewayRunningInstance instance(const QString &instanceId, bool managed = true)
{
    return test::runningGateway(Build, instanceId, HostId, managed);
}

// Every outside dependency of the model is a lambda over this struct, so tests steer probes, time
// and preferences directly.
struct Fixture {
    QTemporaryDir dir;
    QString folder = dir.path() + QStringLiteral("/Pylora");
    QString bundle = dir.path() + QStringLiteral("/Pylora.app");
    Preferences preferences{dir.path() + QStringLiteral("/prefs.json")};
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    // The monotonic time the model sees; only fakeSleep and the tests move it, so grace periods
    // and limits pass without real waiting.
    BootClock::time_point clock = BootClock::now();
    // The wall-clock seconds used for the recovery attempt history; a fixed value keeps the
    // 600-second window arithmetic exact.
    double wallSeconds = 1'800'000'000;
    // Answers the probe gives in turn; once empty, `steady`.
    std::deque<Answer> answers;
    Answer steady = Answer::nothing;
    // Once registered, the next probe finds the new Gateway.
    bool startsGateway = true;
    // Counts probe calls, so a test can show that a start never looked at the port.
    int probes = 0;
    // Runs once, at the first probe after it is set, to change state while that probe is in
    // flight.
    std::function<void()> duringProbe;
    std::function<void()> preflight = [] {};
    // Not owning: the model owns the monitor made in makePathMonitor, so this pointer is usable
    // only while the model lives.
    test::FakeNetworkPathMonitor *pathMonitor = nullptr;
    std::unique_ptr<GatewayLifecycleModel> model;

    Fixture()
    {
        // The bundle's build-id file holds Build, which the model's recovery inputs later begin
        // with.
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/Gateway"));
        QFile build(bundle + QStringLiteral("/Contents/Resources/Gateway/build-id"));
        build.open(QIODevice::WriteOnly);
        build.write(Build.toUtf8());
        QDir().mkpath(folder);
        writeConfiguration(8787);
    }
    ~Fixture()
    {
        // The model is destroyed first so that none of its coroutines resume into a dead fixture;
        // the short spin then lets the released service calls run to their end.
        model.reset();
        emit service->release.released(); // ends abandoned calls, so nothing outlives the test
        test::spinFor(20ms);
    }

    // Writes a complete, decodable configuration; tests vary only the port, to move the port the
    // model probes.
    void writeConfiguration(int port)
    {
        QFile file(folder + QStringLiteral("/gateway.json"));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QStringLiteral(R"({"version":1,"hostId":"%1","codexExecutable":"/usr/bin/codex","codexVersion":"1","port":%2})")
                       .arg(HostId)
                       .arg(port)
                       .toUtf8());
    }

    QCoro::Task<std::optional<GatewayRunningInstance>> probe()
    {
        ++probes;
        co_await sleepFor(0ms); // a probe always suspends, as a real request does
        // exchange clears the hook before calling it, so the hook runs once even if it starts
        // another probe.
        if (duringProbe)
            std::exchange(duringProbe, nullptr)();
        // Queued answers come first; once the queue is empty, a registered and enabled service
        // yields the new Gateway unless startsGateway is off, and otherwise the steady answer is
        // given.
        Answer answer = steady;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        } else if (startsGateway && service->registrations > 0 && service->current == GatewayServiceStatus::Enabled) {
            answer = Answer::gateway;
        }
        switch (answer) {
        case Answer::nothing:
            co_return std::nullopt;
        case Answer::gateway:
            // The instance id carries the registration count, so a first start answers i-1 and the
            // start after a restart answers i-2.
            co_return instance(QStringLiteral("i-%1").arg(service->registrations));
        case Answer::previousGateway:
            co_return instance(QStringLiteral("i-0"));
        case Answer::foreignGateway:
            co_return instance(QStringLiteral("i-x"), false);
        case Answer::transient:
            throw gateway::GatewayTransportError(QNetworkReply::ConnectionRefusedError);
        case Answer::conflict:
            throw GatewayStartupError::portConflict();
        }
        co_return std::nullopt;
    }

    // Advances the fake clock by the whole span at once and then yields for zero time with the
    // token, so a limit of seconds passes in a single turn.
    static QCoro::Task<> fakeSleep(Fixture *f, milliseconds span, Cancellation token)
    {
        f->clock += span;
        co_await sleepFor(0ms, token);
    }

    // The status is set on the fake service before the model is built and reads it.
    GatewayLifecycleModel &make(GatewayServiceStatus status = GatewayServiceStatus::Enabled)
    {
        service->current = status;
        GatewayLifecycleModel::Setup setup{ManagedGatewayConfigurationStore(folder, false), &preferences, bundle, GatewayStartupPolicy{},
                                           [] { return true; }, [] { return false; }};
        setup.service = service;
        // The port and time limit are ignored; every probe goes through the scripted probe above.
        setup.probe = [this](int, milliseconds) { return probe(); };
        // Preparation skips Codex discovery and gateway.json and always returns a fixed port-8787
        // configuration for this host.
        setup.prepare = [this](std::optional<GatewayNetworkSettings>, Cancellation) -> QCoro::Task<ManagedGatewayConfiguration> {
            ManagedGatewayConfiguration configuration;
            configuration.hostId = HostId;
            configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
            configuration.codexVersion = QStringLiteral("1");
            configuration.port = 8787;
            co_return configuration;
        };
        setup.preflight = [this] { preflight(); };
        setup.makePathMonitor = [this] {
            auto monitor = std::make_unique<test::FakeNetworkPathMonitor>();
            pathMonitor = monitor.get();
            return monitor;
        };
        setup.now = [this] { return clock; };
        setup.secondsSince1970 = [this] { return wallSeconds; };
        setup.sleep = [this](milliseconds span, Cancellation token) { return fakeSleep(this, span, std::move(token)); };
        // Waits are measured on the fake clock: 2 s for an operation to finish and 1 s for a
        // single service call.
        setup.operationWaitLimit = 2s;
        setup.serviceCallLimit = 1s;
        model = std::make_unique<GatewayLifecycleModel>(std::move(setup));
        return *model;
    }

    // Reads the startup log the model writes under the configuration folder; the result is empty
    // if no log was written.
    QString log() const
    {
        QFile file(folder + QStringLiteral("/Logs/host-startup.log"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }
};

} // namespace

// Failed polls count toward recovery; only the third in a row at or after the grace deadline
// starts the Gateway, and a non-transient failure never does.
TEST(GatewayLifecyclePoll, CountsFailuresAndStartsRecoveryOnlyAfterTheGracePeriod)
{
    // graceOver chooses between a system wake, which opens a grace period, and a 1 s clock step;
    // the expectations then give registrations, failures left counted and the phase text.
    struct Case {
        const char *name;
        std::vector<Answer> polls;
        bool graceOver;
        int expectedRegistrations;
        int expectedFailures;
        const char *expectedPhase;
    };
    // A trace of the fourth case: nothing, nothing, then an answer resets the count to zero, and
    // the last nothing leaves one failure with no start; in the first two cases the recovery start
    // succeeds and the count ends at zero.
    const Case cases[] = {
        {"three empty polls", {Answer::nothing, Answer::nothing, Answer::nothing}, true, 1, 0, "已就绪"},
        {"three transient errors", {Answer::transient, Answer::transient, Answer::transient}, true, 1, 0, "已就绪"},
        {"inside the grace period", {Answer::nothing, Answer::nothing, Answer::nothing}, false, 0, 3, "Gateway 暂时不可达"},
        {"an answer resets the count", {Answer::nothing, Answer::nothing, Answer::gateway, Answer::nothing}, true, 0, 1, "Gateway 暂时不可达"},
        {"never for a foreign answer", {Answer::conflict, Answer::conflict, Answer::conflict, Answer::conflict}, true, 0, 0,
         "Gateway 无法验证"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto &model = f.make();
        f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
        // handleSystemWake opens a grace period measured from the current fake clock.
        if (!c.graceOver)
            f.model->handleSystemWake();
        else
            f.clock += 1s;
        // Each poll gets exactly one scripted answer and steady nothing, so a probe made by a
        // recovery start sees a registered, enabled service and finds the new Gateway.
        for (Answer answer : c.polls) {
            f.answers = {answer};
            f.steady = Answer::nothing;
            test::runTask(model.pollServiceStatus());
        }
        EXPECT_EQ(f.service->registrations, c.expectedRegistrations);
        EXPECT_EQ(model.consecutiveFailures(), c.expectedFailures);
        EXPECT_EQ(model.startupPhase(), QString::fromUtf8(c.expectedPhase));
    }
}

TEST(GatewayLifecyclePoll, RepublishesThePortOnlyOnChangeAndDropsAProbeOvertakenByOne)
{
    Fixture f;
    auto &model = f.make();
    int portChanges = 0;
    QObject::connect(&model, &GatewayLifecycleModel::networkSettingsChanged, [&] { ++portChanges; });
    // Two polls on an unchanged port must not signal networkSettingsChanged.
    f.steady = Answer::gateway;
    test::runTask(model.pollServiceStatus());
    test::runTask(model.pollServiceStatus());
    EXPECT_EQ(portChanges, 0);
    EXPECT_TRUE(model.gatewayReachable());
    EXPECT_FALSE(model.isRunningOtherBuild());

    // A settings save moves the port while the probe runs: its "nothing answers" is dropped.
    f.steady = Answer::nothing;
    // During the third probe the file moves to port 9000 and refresh publishes it, so that probe's
    // result belongs to the old port 8787.
    f.duringProbe = [&] {
        f.writeConfiguration(9000);
        model.refresh();
    };
    test::runTask(model.pollServiceStatus());
    // Because the stale result is dropped, reachability, the failure count and the phase stay as
    // the earlier successful polls left them.
    EXPECT_EQ(portChanges, 1);
    EXPECT_EQ(model.port(), 9000);
    EXPECT_TRUE(model.gatewayReachable());
    EXPECT_EQ(model.consecutiveFailures(), 0);
    EXPECT_EQ(model.startupPhase(), QStringLiteral("已就绪"));
}

// Every way a start can fail, and what stays behind for the next automatic start.
TEST(GatewayLifecycleStartup, FailureHandlerPublishesStoresAndPausesByCause)
{
    enum class Cause { missingResource, readinessTimesOut, lockHeld, previousInstance, foreignOnRestart, budgetSpent };
    struct Case {
        const char *name;
        Cause cause;
        bool paused;
        QString error;
    };
    // Only a readiness time-out and a held lock leave recovery unpaused, so the next automatic
    // start is free to try again after them.
    const Case cases[] = {
        {"missing resource", Cause::missingResource, true, GatewayStartupError::missingResource(QStringLiteral("node")).description()},
        {"readiness time-out", Cause::readinessTimesOut, false, GatewayStartupError::timedOut().description()},
        {"operation lock held", Cause::lockHeld, false, GatewayStartupError::anotherOperation().description()},
        {"old instance answers", Cause::previousInstance, true, GatewayStartupError::wrongInstance().description()},
        {"foreign Gateway on restart", Cause::foreignOnRestart, true, GatewayStartupError::portConflict().description()},
        {"recovery budget spent", Cause::budgetSpent, true, GatewayStartupError::recoveryLimit().description()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto &model = f.make(GatewayServiceStatus::NotRegistered);
        f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
        std::optional<GatewayOperationLock> held;
        bool userInitiated = true;
        bool restart = false;
        switch (c.cause) {
        case Cause::missingResource:
            // preflight throws before anything is registered.
            f.preflight = [] { throw GatewayStartupError::missingResource(QStringLiteral("node")); };
            break;
        case Cause::readinessTimesOut:
            // The service registers, but no probe ever finds the Gateway, so readiness waits until
            // its limit on the fake clock.
            f.startsGateway = false;
            break;
        case Cause::lockHeld:
            // The test takes the on-disk operation lock itself, so the model's start cannot
            // acquire it.
            held.emplace(acquireGatewayOperationLock(f.folder));
            break;
        case Cause::previousInstance:
            // The Gateway that answered before the restart still answers after it.
            f.service->current = GatewayServiceStatus::Enabled;
            f.answers = {Answer::previousGateway};
            f.steady = Answer::previousGateway;
            f.startsGateway = false;
            restart = true;
            break;
        case Cause::foreignOnRestart:
            f.service->current = GatewayServiceStatus::Enabled;
            f.answers = {Answer::foreignGateway};
            restart = true;
            break;
        case Cause::budgetSpent:
            // Two attempts 10 and 20 seconds ago fill the window, and an automatic start is what
            // meets the budget check.
            f.preferences.setValue(QStringLiteral("gateway.recoveryAttempts"), QJsonArray{f.wallSeconds - 10, f.wallSeconds - 20});
            userInitiated = false;
            break;
        }
        // ensureRunning reports failure by returning false; the error is also stored in
        // preferences, where the next start finds it.
        EXPECT_FALSE(test::runTask(model.ensureRunning(userInitiated, restart)));
        EXPECT_EQ(model.startupPhase(), QStringLiteral("启动失败"));
        EXPECT_EQ(model.errorMessage(), c.error);
        EXPECT_EQ(f.preferences.stringValue(QStringLiteral("gateway.startupFailure")), c.error);
        EXPECT_EQ(f.preferences.boolValue(QStringLiteral("gateway.recoveryPaused")).value_or(false), c.paused);
        // Every failure path writes a line with failed status= to the startup log.
        EXPECT_TRUE(f.log().contains(QStringLiteral("failed status=")));
        EXPECT_FALSE(model.isWorking());

        // What the next automatic start makes of it.
        held.reset();
        // The first probe of the next start fails transiently and registrations are counted before
        // it, so a paused model must not register again.
        f.answers = {Answer::transient};
        f.steady = Answer::nothing;
        f.preflight = [] {};
        const int registrations = f.service->registrations;
        test::runTask(model.ensureRunning(false, false));
        // Only paused causes are checked here; the unpaused ones may start again.
        if (c.paused) {
            EXPECT_EQ(model.startupPhase(), QStringLiteral("自动恢复已暂停"));
            EXPECT_EQ(model.errorMessage(), c.error);
            EXPECT_EQ(f.service->registrations, registrations);
        }
    }
}

TEST(GatewayLifecycleStartup, ConcurrentCallersShareOneStartAndANewInstanceIsRequiredAfterRestart)
{
    Fixture f;
    auto &model = f.make(GatewayServiceStatus::NotRegistered);
    f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
    // Both tasks are created before either is run; the second joins the first start, so the
    // service registers once and both return true.
    auto first = model.ensureRunning(true, false);
    auto second = model.ensureRunning(false, false);
    EXPECT_TRUE(test::runTask(std::move(first)));
    EXPECT_TRUE(test::runTask(std::move(second)));
    EXPECT_EQ(f.service->registrations, 1);
    EXPECT_EQ(model.startupPhase(), QStringLiteral("已就绪"));
    // The first registration answers as i-1 with build b1, the way the fake probe builds it.
    EXPECT_TRUE(f.log().contains(QStringLiteral("ready instance=i-1 build=b1")));
    EXPECT_EQ(f.preferences.stringValue(QStringLiteral("gateway.lastSuccessfulBundle")), f.bundle);

    // restart unregisters and registers again, and accepts only the new instance i-2.
    EXPECT_TRUE(test::runTask(model.restart()));
    EXPECT_EQ(f.service->unregistrations, 1);
    EXPECT_EQ(f.service->registrations, 2);
    EXPECT_EQ(model.connectedRuntime()->instanceId, QStringLiteral("i-2"));
}

// The phase is published as an enum beside its text, so a view decides from the enum.
TEST(GatewayLifecycleState, TheStartupPhaseIsPublishedAsAnEnumBesideItsText)
{
    using Phase = GatewayLifecycleModel::StartupPhase;
    Fixture f;
    auto &model = f.make(GatewayServiceStatus::NotRegistered);
    f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
    EXPECT_TRUE(test::runTask(model.ensureRunning(true, false)));
    EXPECT_EQ(model.startupPhaseKind(), Phase::ready);
    // The same value read through the Qt property system shows that the declared property returns
    // it as well.
    EXPECT_EQ(model.property("startupPhaseKind").value<Phase>(), Phase::ready);

    // Each phase has a text of its own, and a text set directly (as the renderers do) finds
    // its phase again; any other text is `other`.
    QStringList texts;
    // Phase::other comes last in the enum; every value below it must have a distinct, non-empty
    // text that maps back to that value.
    for (int value = 0; value < int(Phase::other); ++value) {
        const auto phase = Phase(value);
        const QString text = GatewayLifecycleModel::startupPhaseText(phase);
        EXPECT_FALSE(text.isEmpty() || texts.contains(text)) << value;
        texts << text;
        model.setStartupPhase(text);
        EXPECT_EQ(model.startupPhaseKind(), phase) << value;
    }
    // A text matching no phase is kept as it was set and classified as other.
    model.setStartupPhase(QStringLiteral("运行中"));
    EXPECT_EQ(model.startupPhaseKind(), Phase::other);
    EXPECT_EQ(model.startupPhase(), QStringLiteral("运行中"));
}

TEST(GatewayLifecycleStartup, RecoveryBudgetCountsAttemptsInsideTheWindow)
{
    struct Case {
        const char *name;
        QJsonValue stored;
        bool allowed;
        QJsonArray written;
    };
    // The window is 600 seconds: an attempt exactly 600 seconds old still counts, while one 601
    // seconds old is dropped.
    const double now = 1'800'000'000;
    // Two attempts inside the window refuse the start and leave the list untouched; an allowed
    // start writes the surviving attempts plus now, and a malformed list restarts as [now].
    const Case cases[] = {
        {"none yet", QJsonValue(), true, {now}},
        {"two recent", QJsonArray{now - 100, now - 200}, false, {}},
        {"exactly a window old still counts", QJsonArray{now - 600, now - 10}, false, {}},
        {"older ones are dropped", QJsonArray{now - 601, now - 10}, true, {now - 10, now}},
        {"a non-number voids the list", QJsonArray{QStringLiteral("x"), now - 1, now - 2}, true, {now}},
        {"not a list", QStringLiteral("x"), true, {now}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.wallSeconds = now;
        auto &model = f.make();
        // An undefined value means the preference is never set.
        if (!c.stored.isUndefined())
            f.preferences.setValue(QStringLiteral("gateway.recoveryAttempts"), c.stored);
        if (c.allowed) {
            EXPECT_NO_THROW(model.checkRecoveryBudget());
            EXPECT_EQ(f.preferences.value(QStringLiteral("gateway.recoveryAttempts")), QJsonValue(c.written));
        } else {
            EXPECT_THROW(model.checkRecoveryBudget(), GatewayStartupError);
            EXPECT_EQ(f.preferences.value(QStringLiteral("gateway.recoveryAttempts")), c.stored);
        }
    }
}

TEST(GatewayLifecycleState, RecoveryHistoryIsForgottenOnlyWhenItsInputsChange)
{
    Fixture f;
    auto &model = f.make();
    // The inputs are the build, a bar, and a part read from gateway.json; with the file removed,
    // that part becomes 0.0.
    const QString inputs = model.recoveryInputs();
    EXPECT_TRUE(inputs.startsWith(Build + QLatin1Char('|')));
    // The stored copy is overwritten each time, but the paused flag is cleared only for b0|1.0;
    // the exact copy and the one with an extra leading field both keep it.
    for (const QString &stored : {inputs, QStringLiteral("extra|") + inputs, QStringLiteral("b0|1.0")}) {
        f.preferences.setValue(QStringLiteral("gateway.recoveryInputs"), stored);
        f.preferences.setValue(QStringLiteral("gateway.recoveryPaused"), true);
        model.resetRecoveryIfInputsChanged();
        EXPECT_EQ(f.preferences.stringValue(QStringLiteral("gateway.recoveryInputs")), inputs);
        EXPECT_EQ(f.preferences.contains(QStringLiteral("gateway.recoveryPaused")), stored != QStringLiteral("b0|1.0")) << stored.toStdString();
    }
    QFile::remove(f.folder + QStringLiteral("/gateway.json"));
    EXPECT_EQ(model.recoveryInputs(), Build + QStringLiteral("|0.0"));
}

// The model is made on the main thread before any window: something other than a file in
// gateway.json's place (here a FIFO nobody writes, which a plain open waits on forever) reads
// as an unusable file, with the defaults.
TEST(GatewayLifecycleState, AFifoInPlaceOfTheConfigurationGivesTheDefaults)
{
    Fixture f;
    const QString configuration = f.folder + QStringLiteral("/gateway.json");
    ASSERT_TRUE(QFile::remove(configuration));
    // mkfifo puts a FIFO that nobody writes at the configuration path, so a plain open for reading
    // would block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(configuration).constData(), 0600), 0);

    const test::LogCapture capture("pylora.lifecycle", test::LogCapture::Output::Quiet);
    // blockedOnFifo reports whether the call got stuck on the FIFO; building the model must not
    // get stuck.
    EXPECT_FALSE(test::blockedOnFifo(configuration, [&] { f.make(); })) << "making the model hung on the FIFO";
    EXPECT_EQ(f.model->networkSettings(), defaultNetworkSettings(false));
    EXPECT_EQ(f.model->codexVersion(), QString());
    EXPECT_FALSE(f.model->relaySettings());
    // The model's own wording for a path that is not a regular file is checked verbatim.
    EXPECT_TRUE(capture.text().contains(QStringLiteral("文件不是普通文件"))) << capture.text().toStdString();
}

// A start whose probe finds the port silent compares the configured host with the Gateway last
// verified there; a FIFO in gateway.json's place is no host, not a wait.
TEST(GatewayLifecycleStartup, AFifoInPlaceOfTheConfigurationDoesNotHoldAStart)
{
    Fixture f;
    auto &model = f.make(GatewayServiceStatus::NotRegistered);
    f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
    // A first successful start stores a verified Gateway to compare with later.
    ASSERT_TRUE(test::runTask(model.ensureRunning(true, false)));
    const QString configuration = f.folder + QStringLiteral("/gateway.json");
    ASSERT_TRUE(QFile::remove(configuration));
    ASSERT_EQ(::mkfifo(QFile::encodeName(configuration).constData(), 0600), 0);

    const test::LogCapture capture("pylora.lifecycle", test::LogCapture::Output::Quiet);
    // One transient probe failure and then steady nothing make the start find the port silent and
    // read the configuration, which is now the FIFO.
    f.answers = {Answer::transient};
    EXPECT_FALSE(test::blockedOnFifo(configuration, [&] { test::runTask(model.ensureRunning(false, false)); }))
        << "the start hung on the FIFO";
    // Whether or not it succeeded, the start must end with no operation still running.
    EXPECT_FALSE(model.isWorking());
}

TEST(GatewayLifecycleOperations, DisableReportsAServiceThatStaysRegistered)
{
    for (bool stays : {false, true}) {
        SCOPED_TRACE(stays);
        Fixture f;
        auto &model = f.make();
        // stayRegistered makes the fake still report a registered service after the
        // unregistration.
        f.service->stayRegistered = stays;
        int stoppingChanges = 0;
        QObject::connect(&model, &GatewayLifecycleModel::stoppingChanged, [&] { ++stoppingChanges; });
        test::runTask(model.disable());
        // stopping turns on and then off, so exactly two changes are seen.
        EXPECT_EQ(stoppingChanges, 2);
        EXPECT_FALSE(model.desiredRunning());
        // The wish not to run is stored even when the unregistration is not confirmed.
        EXPECT_EQ(f.preferences.boolValue(QStringLiteral("gateway.desiredRunning")), false);
        EXPECT_TRUE(f.log().contains(QStringLiteral("unregister status=1")));
        if (stays) {
            EXPECT_EQ(model.startupPhase(), QStringLiteral("停用失败"));
            EXPECT_EQ(model.errorMessage(), QStringLiteral("系统尚未确认服务已注销，请重试停用。"));
            EXPECT_TRUE(f.log().contains(QStringLiteral("disable failed status=1 error=系统尚未确认服务已注销，请重试停用。")));
        } else {
            EXPECT_EQ(model.startupPhase(), QStringLiteral("已停用"));
            EXPECT_TRUE(f.log().contains(QStringLiteral(" disabled\n")));
        }
    }
}

// A service call that never returns, or an operation that never ends, no longer holds the
// model forever: past the limit the wait is reported and the model goes on.
TEST(GatewayLifecycleOperations, WaitsThatNeverEndAreBounded)
{
    {
        SCOPED_TRACE("unregister hangs");
        Fixture f;
        auto &model = f.make();
        // hang keeps the unregistration pending, and the 1 s service-call limit on the fake clock
        // ends the wait.
        f.service->hang = true;
        test::runTask(model.disable());
        EXPECT_EQ(model.startupPhase(), QStringLiteral("停用失败"));
        EXPECT_EQ(model.errorMessage(), QStringLiteral("系统尚未确认服务已注销，请重试停用。"));
        EXPECT_TRUE(f.log().contains(QStringLiteral("disable failed status=1 error=系统尚未确认服务已注销，请重试停用。")));
        EXPECT_FALSE(model.isWorking());
        EXPECT_FALSE(model.stopping());
    }
    {
        SCOPED_TRACE("register hangs");
        Fixture f;
        auto &model = f.make(GatewayServiceStatus::NotRegistered);
        f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), true);
        // The registration hangs instead, so the start fails at the same limit rather than waiting
        // for readiness.
        f.service->hang = true;
        EXPECT_FALSE(test::runTask(model.ensureRunning(true, false)));
        EXPECT_EQ(model.startupPhase(), QStringLiteral("启动失败"));
        EXPECT_FALSE(model.isWorking());
    }
    {
        SCOPED_TRACE("an operation that never ends");
        Fixture f;
        auto &model = f.make();
        // Marking the model busy by hand stands for an operation that never ends: disable gives up
        // at the 2 s operation limit, yet suspendManagement still completes.
        model.setWorking(true);
        test::runTask(model.disable());
        EXPECT_EQ(model.startupPhase(), QStringLiteral("停用失败"));
        test::runTask(model.suspendManagement());
        EXPECT_TRUE(model.managementSuspended());
    }
}

TEST(GatewayLifecycleOperations, SuspensionStopsMonitoringAndEveryOperation)
{
    Fixture f;
    auto &model = f.make();
    model.startMonitoring();
    ASSERT_NE(f.pathMonitor, nullptr);
    EXPECT_TRUE(f.pathMonitor->running);
    // A path that comes back asks for a relay reconnect.
    f.pathMonitor->deliver(false);
    f.pathMonitor->deliver(true);
    // The path must be lost before its return counts, and the false-then-true pair asks for
    // exactly one reconnect.
    EXPECT_EQ(model.relayRecoveryRequests(), 1);
    // After suspension every operation returns false or does nothing: there are no new
    // registrations, and desiredRunning stays true because disable did not run.
    test::runTask(model.suspendManagement());
    const int registrations = f.service->registrations;
    EXPECT_FALSE(test::runTask(model.ensureRunning(true, false)));
    EXPECT_FALSE(test::runTask(model.restart()));
    EXPECT_FALSE(test::runTask(model.performOperation(false, []() -> QCoro::Task<> { co_return; })));
    test::runTask(model.disable());
    EXPECT_EQ(f.service->registrations, registrations);
    EXPECT_TRUE(model.desiredRunning());
}

TEST(GatewayLifecycleOperations, AStartThatIsNotWantedOnlyTellsWhereTheServiceStands)
{
    for (auto status : {GatewayServiceStatus::Enabled, GatewayServiceStatus::NotRegistered}) {
        Fixture f;
        auto &model = f.make(status);
        f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), false);
        EXPECT_FALSE(test::runTask(model.ensureRunning(false, false)));
        // With running not wanted, ensureRunning only reports, with one text for a service still
        // enabled and another for one not registered, and it makes no probe or service call.
        EXPECT_EQ(model.startupPhase(), status == GatewayServiceStatus::Enabled ? QStringLiteral("停用尚未完成") : QStringLiteral("已停用"));
        EXPECT_FALSE(test::runTask(model.restart()));
        EXPECT_EQ(f.service->registrations + f.service->unregistrations, 0);
        EXPECT_EQ(f.probes, 0);
    }
    // While a disable runs, an enable neither stores the wish nor starts anything.
    Fixture f;
    auto &model = f.make();
    // setStopping(true) stands for a disable in progress; enable must then leave desiredRunning
    // false and register nothing.
    model.setStopping(true);
    f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), false);
    test::runTask(model.enable());
    EXPECT_EQ(f.preferences.boolValue(QStringLiteral("gateway.desiredRunning")), false);
    EXPECT_EQ(f.service->registrations, 0);
}


namespace {

// The shared fixture with a clock that moves only while `clockRuns` and a configuration
// preparation that the test can hold open, like a worker still writing gateway.json.
struct HeldCallFixture : test::LifecycleModelFixture {
    // Off by default, so waits do not expire until a test lets time pass.
    bool clockRuns = false;
    bool holdPrepare = false;
    int preparing = 0; // held preparations not yet released
    // Emitting its released signal frees every held preparation at once.
    test::LifecycleRelease prepareRelease;

    // The model is reset before held preparations are released, so they resume with no model to
    // report to.
    ~HeldCallFixture()
    {
        model.reset();
        emit prepareRelease.released();
    }

    // Moves the clock only when allowed, but always sleeps 1 ms of real time, so spin loops make
    // progress and the token can still interrupt.
    static QCoro::Task<> tick(HeldCallFixture *f, milliseconds span, Cancellation token)
    {
        if (f->clockRuns)
            f->clock += span;
        co_await sleepFor(1ms, std::move(token));
    }

    // A held preparation waits for prepareRelease, and preparing counts the waiting ones so a test
    // can see one in flight.
    static QCoro::Task<ManagedGatewayConfiguration> heldPrepare(HeldCallFixture *f, std::optional<GatewayNetworkSettings> settings)
    {
        if (f->holdPrepare) {
            ++f->preparing;
            co_await qCoro(&f->prepareRelease, &test::LifecycleRelease::released);
            --f->preparing;
        } else {
            co_await sleepFor(0ms); // a preparation always suspends: it runs on a worker
        }
        // The result is the shared fixture's preparation for the given settings.
        co_return f->prepare(std::move(settings));
    }

    // Both limits are 1 s of fake clock, so the advance of more than 2 s in passLimits exceeds
    // either of them.
    GatewayLifecycleModel &start(State status, bool desiredRunning)
    {
        return make(status, desiredRunning, [this](GatewayLifecycleModel::Setup &setup) {
            setup.sleep = [this](milliseconds span, Cancellation token) { return tick(this, span, std::move(token)); };
            setup.prepare = [this](std::optional<GatewayNetworkSettings> settings, Cancellation) { return heldPrepare(this, std::move(settings)); };
            setup.serviceCallLimit = 1s;
            setup.prepareLimit = 1s;
        });
    }

    // Probes the lock by trying to take it: when acquired, the returned lock is discarded at the
    // end of the statement, while a GatewayStartupError means another holder has it.
    bool lockHeld() const
    {
        try {
            acquireGatewayOperationLock(folder);
            return false;
        } catch (const GatewayStartupError &) {
            return true;
        }
    }

    // Lets the clock run until the limits of whatever is waiting have passed.
    void passLimits()
    {
        // Waits until the fake clock has moved more than 2 s; spinUntil gives up after its own
        // bound, which fails the assertion.
        clockRuns = true;
        const auto from = clock;
        ASSERT_TRUE(test::spinUntil([&] { return clock - from > 2s; }));
    }
};

} // namespace

// "停止启动" while the service is being registered: the unregistration waits for that
// registration, however the operation that started it ended, so "已停用" is what the system holds.
TEST(GatewayLifecycleOperations, ADisableUnregistersOnlyAfterARegistrationStillUnderWay)
{
    enum class Registering { startCancelledByTheDisable, startPastItsLimit, settingsSavePastItsLimit };
    for (const auto registering : {Registering::startCancelledByTheDisable, Registering::startPastItsLimit, Registering::settingsSavePastItsLimit}) {
        SCOPED_TRACE(int(registering));
        HeldCallFixture f;
        std::optional<QCoro::Task<>> enabling;
        if (registering == Registering::settingsSavePastItsLimit) {
            f.writeConfiguration(8787);
            auto &model = f.start(State::Enabled, true);
            // The save's restart unregisters at once; the registration after it hangs.
            f.service->onUnregister = [&f] { f.service->hang = true; };
            // With the clock running, the save's restart passes its registration limit, yet the
            // save returns true and reports the time-out.
            f.clockRuns = true;
            EXPECT_TRUE(test::runTask(model.saveNetworkSettings(QStringLiteral("Desk"), 8788)));
            EXPECT_EQ(model.errorMessage(), GatewayStartupError::timedOut().description());
            f.service->onUnregister = nullptr;
        } else {
            auto &model = f.start(State::NotRegistered, false);
            f.service->hang = true;
            enabling = model.enable();
            // pending counts service calls not yet answered, so 1 means the registration is in
            // flight.
            ASSERT_TRUE(test::spinUntil([&] { return f.service->pending == 1; }));
            if (registering == Registering::startPastItsLimit) {
                f.clockRuns = true;
                // The start gives up at its limit while the registration is still pending.
                ASSERT_TRUE(test::spinUntil([&] { return !model.isWorking(); }));
                EXPECT_EQ(model.startupPhase(), QStringLiteral("启动失败"));
            }
        }
        auto &model = *f.model;
        // Every variant reaches this point with that one registration still pending.
        ASSERT_EQ(f.service->pending, 1);
        // The clock stops so the disable cannot time out, and hang is off so the disable's own
        // unregistration answers at once.
        f.clockRuns = false;
        f.service->hang = false;
        const int unregistered = f.service->unregistrations;

        auto disabling = model.disable();
        // 50 ms of real time lets the disable get as far as it can; it must still be waiting.
        test::spinFor(50ms);
        EXPECT_EQ(f.service->unregistrations, unregistered) << "unregistered while the registration still ran";
        // The release lets the pending registration finish, and only after that may the
        // unregistration go ahead.
        emit f.service->release.released();
        ASSERT_TRUE(test::spinUntil([&] { return f.service->pending == 0; }));
        test::runTask(std::move(disabling));
        if (enabling)
            test::runTask(std::move(*enabling));

        EXPECT_EQ(f.service->registrations, 1);
        EXPECT_EQ(f.service->unregistrations, unregistered + 1);
        EXPECT_EQ(f.service->current, State::NotRegistered);
        EXPECT_EQ(model.state(), State::NotRegistered);
        EXPECT_EQ(model.startupPhase(), QStringLiteral("已停用"));
    }
}

// A cancelled or overdue operation keeps the operation lock (and isWorking) until the service
// call or the preparation it started has ended: the next holder must not meet them.
TEST(GatewayLifecycleOperations, TheOperationLockOutlivesWhatTheOperationStarted)
{
    enum class Held { saveRegistrationWhenSuspended, startPreparationWhenDisabled, startPreparationPastItsLimit };
    for (const auto held : {Held::saveRegistrationWhenSuspended, Held::startPreparationWhenDisabled, Held::startPreparationPastItsLimit}) {
        SCOPED_TRACE(int(held));
        HeldCallFixture f;
        std::optional<QCoro::Task<bool>> saving;
        std::optional<QCoro::Task<>> enabling;
        std::optional<QCoro::Task<>> ending;
        if (held == Held::saveRegistrationWhenSuspended) {
            f.writeConfiguration(8787);
            auto &model = f.start(State::Enabled, true);
            // The registration that follows the save's unregistration hangs, which keeps one
            // service call pending.
            f.service->onUnregister = [&f] { f.service->hang = true; };
            saving = model.saveNetworkSettings(QStringLiteral("Desk"), 8788);
            ASSERT_TRUE(test::spinUntil([&] { return f.service->pending == 1; }));
            // Suspension arrives while the save's registration is still pending.
            ending = model.suspendManagement();
        } else {
            auto &model = f.start(State::NotRegistered, false);
            f.holdPrepare = true;
            enabling = model.enable();
            // The enable's preparation is now held, so the start sits inside it.
            ASSERT_TRUE(test::spinUntil([&] { return f.preparing == 1; }));
            if (held == Held::startPreparationWhenDisabled)
                ending = model.disable();
            else
                f.passLimits();
        }
        // 50 ms of real time is enough for the cancellation or the time-out to have been handled
        // before the lock is checked.
        test::spinFor(50ms);
        EXPECT_TRUE(f.lockHeld());
        EXPECT_TRUE(f.model->isWorking());

        // Both kinds of held call are released together, because each variant holds only one of
        // them.
        emit f.service->release.released();
        emit f.prepareRelease.released();
        ASSERT_TRUE(test::spinUntil([&] { return f.service->pending == 0 && f.preparing == 0; }));
        // Each task is awaited only if its variant created it.
        for (auto *task : {&enabling, &ending}) {
            if (*task)
                test::runTask(std::move(**task));
        }
        if (saving)
            test::runTask(std::move(*saving));
        EXPECT_FALSE(f.lockHeld());
        EXPECT_FALSE(f.model->isWorking());
        if (held == Held::startPreparationPastItsLimit) {
            EXPECT_EQ(f.model->startupPhase(), QStringLiteral("启动失败"));
            EXPECT_EQ(f.model->errorMessage(), GatewayStartupError::timedOut().description());
            // The preparation ended past its limit, so its result is not used and no registration
            // follows.
            EXPECT_EQ(f.service->registrations, 0);
        }
        if (held == Held::startPreparationWhenDisabled) {
            EXPECT_EQ(f.model->startupPhase(), QStringLiteral("已停用"));
        }
    }
}

// A disable whose unregistration overran its limit: whatever comes next takes that
// unregistration's outcome before it looks at the service, so an enable starts the Gateway
// anew instead of adopting the one on its way out.
TEST(GatewayLifecycleOperations, TheNextOperationTakesTheOutcomeOfAnOverrunUnregistrationFirst)
{
    enum class Next { enable, settingsOperation };
    for (const auto next : {Next::enable, Next::settingsOperation}) {
        SCOPED_TRACE(int(next));
        HeldCallFixture f;
        auto &model = f.start(State::NotRegistered, true);
        // A successful start comes first, so the disable below has a registered service to remove.
        ASSERT_TRUE(test::runTask(model.ensureRunning(true, false)));
        f.service->hang = true;
        f.clockRuns = true;
        // The unregistration hangs while the clock runs, so the disable ends at its limit with the
        // call still pending.
        test::runTask(model.disable());
        ASSERT_EQ(model.startupPhase(), QStringLiteral("停用失败"));
        ASSERT_EQ(f.service->pending, 1);
        f.clockRuns = false;
        f.service->hang = false;

        int pendingSeen = -1;
        std::optional<QCoro::Task<>> enabling;
        std::optional<QCoro::Task<bool>> operating;
        if (next == Next::enable) {
            enabling = model.enable();
        } else {
            // The operation records how many service calls are pending at the moment its body
            // runs.
            operating = model.performOperation(false, [&f, &pendingSeen]() -> QCoro::Task<> {
                pendingSeen = f.service->pending;
                co_return;
            });
        }
        // 50 ms lets the next operation reach its wait for the pending unregistration before the
        // release.
        test::spinFor(50ms);
        emit f.service->release.released();
        if (enabling)
            test::runTask(std::move(*enabling));
        if (operating)
            EXPECT_TRUE(test::runTask(std::move(*operating)));

        if (next == Next::enable) {
            EXPECT_EQ(f.service->current, State::Enabled);
            // Two registrations in all: the one that started the first Gateway and the enable's
            // own.
            EXPECT_EQ(f.service->registrations, 2);
            EXPECT_EQ(model.state(), State::Enabled);
            EXPECT_EQ(model.startupPhase(), QStringLiteral("已就绪"));
        } else {
            EXPECT_EQ(pendingSeen, 0) << "the operation ran while the unregistration was still pending";
            EXPECT_EQ(model.state(), State::NotRegistered);
        }
    }
}
