// The startup sequence: from whatever state the Gateway is in to a verified, running one, or
// a recorded reason why not.
#include "GatewayLifecycleKeys.h"
#include "GatewayLifecycleModel.h"
#include "GatewayOperationLock.h"
#include "GatewayStartupError.h"
#include "common/Failure.h"
#include "common/Preferences.h"
#include "platform/GatewayServiceManaging.h"

#include <QFile>
#include <QJsonArray>

namespace pylora::lifecycle {

using State = platform::GatewayServiceStatus;

using namespace std::chrono;
using namespace keys;

namespace {

const QString AcceptedServerVersion = QStringLiteral("0.5.2");

// Converts fractional policy seconds into BootClock ticks with duration_cast, which truncates
// toward zero; for example, 1.5 becomes one and a half seconds of ticks, and a negative value
// stays negative.
BootClock::duration seconds(double value) { return duration_cast<BootClock::duration>(duration<double>(value)); }

// Truncates toward zero, so a span of 2.9 ms becomes 2 ms; waitForReadiness adds a millisecond to
// its sleeps for this reason.
milliseconds toMilliseconds(BootClock::duration span) { return duration_cast<milliseconds>(span); }

using Phase = GatewayLifecycleModel::StartupPhase;

// Only the exact string "ready" in the health reply's appServer field gives the ready phase; any
// other value, including an empty one, gives codexUnavailable.
Phase phaseFor(const GatewayRunningInstance &instance)
{
    return instance.health.appServer == QLatin1String("ready") ? Phase::ready : Phase::codexUnavailable;
}

// The failure's own name for the log: the case for the startup errors, else its text.
QString logName(std::exception_ptr error)
{
    // Rethrowing is how the exception's type is inspected; a startup error whose kind the switch
    // does not name falls out of the catch and reaches the describeFailure fallback below.
    try {
        std::rethrow_exception(error);
    } catch (const GatewayStartupError &e) {
        switch (e.kind()) {
        case GatewayStartupError::Kind::MissingResource:
            return QStringLiteral("missingResource(%1)").arg(e.resourceName());
        case GatewayStartupError::Kind::PortConflict:
            return QStringLiteral("portConflict");
        case GatewayStartupError::Kind::WrongInstance:
            return QStringLiteral("wrongInstance");
        case GatewayStartupError::Kind::TimedOut:
            return QStringLiteral("timedOut");
        case GatewayStartupError::Kind::RecoveryLimit:
            return QStringLiteral("recoveryLimit");
        case GatewayStartupError::Kind::AnotherOperation:
            return QStringLiteral("anotherOperation");
        }
    } catch (...) {
    }
    // Reached for every exception that is not a GatewayStartupError and for any startup kind not
    // listed above.
    return describeFailure(error, lcLifecycle());
}

// True only for a GatewayStartupError of exactly this kind; every other exception type answers
// false.
bool isKind(std::exception_ptr error, GatewayStartupError::Kind kind)
{
    try {
        std::rethrow_exception(error);
    } catch (const GatewayStartupError &e) {
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

// The configuration goes into the shared optional rather than a task result, so prepareStart can
// read it after the bounded wait; the lambda that starts this task holds its own copy of the
// shared pointer.
QCoro::Task<> runPrepare(GatewayLifecycleModel::Prepare prepare, std::shared_ptr<std::optional<ManagedGatewayConfiguration>> into,
                         Cancellation token)
{
    *into = co_await prepare(std::nullopt, std::move(token));
}

} // namespace

// One run of the startup sequence: the flags it was called with and what its steps hand on to
// the next.
struct GatewayLifecycleModel::StartRun {
    // Becomes null if the model is destroyed while a step is suspended; check() tests it first so
    // nothing after it touches a dead model.
    QPointer<GatewayLifecycleModel> self;
    bool userInitiated = false;
    bool restart = false;
    // Fixed once from readinessTimeout when the run begins; every probe, grace wait and the
    // readiness wait are clipped to it, so all steps share one budget.
    BootClock::time_point deadline;
    Cancellation token;
    // Held from before the first step until the steps end or throw; both paths in startGateway
    // reset it before reporting the outcome.
    std::optional<GatewayOperationLock> lock;
    std::optional<GatewayRunningInstance> instance;
    // The instance id the newly started Gateway must differ from, so the old process still
    // answering is not taken for the new one.
    std::optional<QString> previousInstanceId;
    // Filled only by prepareStart; verifyStart dereferences it, which holds because the step loop
    // reaches verify only after prepare returned next.
    std::optional<ManagedGatewayConfiguration> configuration;

    // After every wait: the model still exists, the run is not cancelled, and the app may still
    // manage the Gateway.
    void check() const
    {
        if (!self)
            throw CancelledError();
        token.throwIfCancelled();
        if (!self->managementGateHolds())
            throw CancelledError();
    }
};

QCoro::Task<bool> GatewayLifecycleModel::startGateway(bool userInitiated, bool restart, Cancellation token)
{
    // With the gate closed the run ends before working state or the log are touched.
    if (!managementGateHolds())
        co_return false;
    QPointer self(this);
    // From here every path with a living model ends through finishStart, which clears the working
    // flag again.
    setWorking(true);
    // A service call that an earlier operation left running decides where the service stands:
    // its outcome comes before anything is read.
    std::exception_ptr unsettled;
    try {
        co_await settleServiceCall(token);
    } catch (...) {
        unsettled = std::current_exception();
    }
    // If the model was destroyed during the wait, nothing more is touched.
    if (!self)
        co_return false;
    if (unsettled) {
        handleStartupFailure(unsettled, token);
        co_return finishStart(false);
    }
    // The deadline is taken after the unsettled call is resolved, so that wait does not use up the
    // readiness budget.
    StartRun run{.self = this,
                 .userInitiated = userInitiated,
                 .restart = restart,
                 .deadline = now() + seconds(m_setup.policy.readinessTimeout),
                 .token = token};
    // Refreshed first so approvalExit reads the current service state.
    refresh();
    // Waiting for approval before anything else: no log line, and the lock is never taken.
    if (approvalExit() != StartExit::next)
        co_return finishStart(false);
    setStartupPhase(StartupPhase::checking);
    setErrorMessage(std::nullopt);
    startupLog().append(QStringLiteral("checking status=%1 bundle=%2").arg(serviceStatusNumber()).arg(m_setup.bundlePath));

    std::exception_ptr failure;
    try {
        // A throw from taking the lock lands in the catch below and is handled like any step
        // failure, with no step run.
        run.lock.emplace(acquireGatewayOperationLock(m_setup.configurationStore.directoryPath()));
        // The first exit other than next stops the loop; for example, locate adopting a Gateway
        // that already answers skips prepare, register and verify.
        static constexpr StartStep steps[] = {StartStep::locate, StartStep::prepare, StartStep::registerService, StartStep::verify};
        auto exit = StartExit::next;
        for (const StartStep step : steps) {
            exit = co_await runStartStep(step, run);
            if (exit != StartExit::next)
                break;
        }
        run.lock.reset();
        // Only adopted and verified count as success; awaitingApproval, notWanted, recoveryPaused
        // and notVerified return false without recording an error.
        co_return finishStart(exit == StartExit::adopted || exit == StartExit::verified);
    } catch (...) {
        failure = std::current_exception();
    }
    // The lock is released before the failure is handled.
    run.lock.reset();
    if (!run.self)
        co_return false;
    handleStartupFailure(failure, token);
    co_return finishStart(false);
}

bool GatewayLifecycleModel::finishStart(bool result)
{
    // Clears the working flag before refresh so the published state no longer shows a start in
    // progress.
    setWorking(false);
    refresh();
    return result;
}

GatewayLifecycleModel::StartExit GatewayLifecycleModel::approvalExit()
{
    // Only RequiresApproval stops the run here; callers return this exit at once, and startGateway
    // then reports false.
    if (m_state != State::RequiresApproval)
        return StartExit::next;
    setStartupPhase(StartupPhase::awaitingApproval);
    return StartExit::awaitingApproval;
}

GatewayLifecycleModel::StartExit GatewayLifecycleModel::wantedExit()
{
    // Read again at each call because the user may have switched the Gateway off during a wait;
    // notWanted ends the run without a failure.
    reloadDesiredRunning();
    return m_desiredRunning ? StartExit::next : StartExit::notWanted;
}

// Not a coroutine: it hands on the step's own task.
QCoro::Task<GatewayLifecycleModel::StartExit> GatewayLifecycleModel::runStartStep(StartStep step, StartRun &run)
{
    // The verify case breaks out of the switch so that every path, including an unlisted enum
    // value, returns a task.
    switch (step) {
    case StartStep::locate:
        return locateGateway(run);
    case StartStep::prepare:
        return prepareStart(run);
    case StartStep::registerService:
        return registerForStart(run);
    case StartStep::verify:
        break;
    }
    return verifyStart(run);
}

// Finds a Gateway that already answers: adopted as it is, or (restarting) the one to replace.
QCoro::Task<GatewayLifecycleModel::StartExit> GatewayLifecycleModel::locateGateway(StartRun &run)
{
    run.check();
    if (const auto exit = wantedExit(); exit != StartExit::next)
        co_return exit;
    // The probe timeout is the time left clamped to between 1 ms and 3 s: with 10 s left it waits
    // 3 s, and with the deadline passed it still gets 1 ms.
    run.instance = co_await probeGateway(toMilliseconds(std::clamp<BootClock::duration>(run.deadline - now(), 1ms, 3s)));
    run.check();

    // The service manager may be starting the Gateway already: give it the grace period.
    if (!run.instance && !run.userInitiated && m_state == State::Enabled && !recoveryPaused()) {
        setStartupPhase(StartupPhase::awaitingServiceStart);
        // The grace wait ends at the earlier of the grace period and the run deadline.
        const auto waitUntil = std::min(now() + seconds(m_setup.policy.gracePeriod), run.deadline);
        while (!run.instance && now() < waitUntil) {
            // Each sleep lasts at most 1 s and never runs past waitUntil, so the loop probes again
            // at least once a second.
            co_await sleep(toMilliseconds(std::clamp<BootClock::duration>(waitUntil - now(), 0s, 1s)), run.token);
            run.check();
            // After the deadline no probe is made, because the timeout below has no lower bound
            // and would be zero or negative.
            if (now() < run.deadline) {
                run.instance = co_await probeGateway(toMilliseconds(std::min<BootClock::duration>(run.deadline - now(), 3s)));
                run.check();
            }
        }
    }

    const auto &instance = run.instance;
    setReachable(instance.has_value(), instance ? instance->runtime : std::nullopt);
    bool previousDecided = false;
    if (instance) {
        // Recorded even when restarting, so the last verified Gateway names the instance that just
        // answered.
        recordVerifiedInstance(*instance, m_networkSettings.port);
        if (!run.restart) {
            setStartupPhase(phaseFor(*instance));
            co_return StartExit::adopted;
        }
        // Replacing is allowed only for an enabled service whose answering Gateway reports itself
        // managed, or reports no runtime; anything else owns the port, so the run fails with
        // portConflict.
        if (m_state != State::Enabled || (instance->runtime && !instance->runtime->managed))
            throw GatewayStartupError::portConflict();
        if (instance->runtime) {
            run.previousInstanceId = instance->runtime->instanceId;
            previousDecided = true;
        }
    }
    // Fallback when nothing answered or no runtime was reported: the last verified Gateway is used
    // only if it was on the port now configured.
    if (!previousDecided && m_lastVerifiedManagedGateway && m_lastVerifiedManagedGateway->port == m_networkSettings.port)
        run.previousInstanceId = m_lastVerifiedManagedGateway->runtime.instanceId;
    co_return StartExit::next;
}

// Checks the bundle and the recovery budget, then writes gateway.json and publishes what it holds.
QCoro::Task<GatewayLifecycleModel::StartExit> GatewayLifecycleModel::prepareStart(StartRun &run)
{
    // An automatic start while recovery is paused shows the stored failure text again and ends
    // without trying.
    if (!run.userInitiated && recoveryPaused()) {
        setStartupPhase(StartupPhase::recoveryPaused);
        setErrorMessage(m_setup.preferences->stringValue(StartupFailure));
        co_return StartExit::recoveryPaused;
    }
    // Runs before the recovery budget is charged, so a throw here uses no attempt.
    m_setup.preflight();
    // User starts are neither counted nor limited by the budget.
    if (!run.userInitiated)
        checkRecoveryBudget();
    setStartupPhase(m_state == State::NotRegistered ? StartupPhase::starting : StartupPhase::recovering);

    // Shared so the result outlives the task's frame and can be read here once the task is done.
    auto prepared = std::make_shared<std::optional<ManagedGatewayConfiguration>>();
    // Named, not temporaries: temporaries inside a co_await expression are not safe with
    // this compiler's coroutines.
    auto preparing = TaskHandle<>::start(
        [prepare = m_setup.prepare, prepared](Cancellation prepareToken) { return runPrepare(prepare, prepared, std::move(prepareToken)); });
    const QString preparingWhat = QStringLiteral("preparing gateway.json");
    co_await bounded(preparing, m_setup.prepareLimit, preparingWhat, run.token, Overrun::cancelAndWait);
    run.check();
    // std::optional::value() throws bad_optional_access if the task finished without storing a
    // configuration, and that becomes the startup failure.
    run.configuration = prepared->value();
    if (const auto exit = wantedExit(); exit != StartExit::next)
        co_return exit;
    // Stored only after a completed prepare and while the Gateway is still wanted.
    if (m_setup.preferences)
        m_setup.preferences->setValue(RecoveryInputs, recoveryInputs());
    const ManagedGatewayConfiguration &configuration = *run.configuration;
    const bool acceptance = m_setup.configurationStore.isAcceptance();
    // A missing device name or port in gateway.json falls back to the edition's default, chosen by
    // isAcceptance.
    GatewayNetworkSettings settings{configuration.deviceName.value_or(defaultNetworkSettings(acceptance).deviceName),
                                    int(configuration.port.value_or(defaultGatewayPort(acceptance)))};
    // Signals fire only when the value actually changes.
    if (settings != m_networkSettings) {
        m_networkSettings = settings;
        emit networkSettingsChanged();
    }
    if (m_codexVersion != configuration.codexVersion) {
        m_codexVersion = configuration.codexVersion;
        emit codexVersionChanged();
    }
    refresh();
    // The refresh can show that the service now needs approval, which ends the run before
    // registering.
    if (const auto exit = approvalExit(); exit != StartExit::next)
        co_return exit;
    // A run already past its deadline fails as timedOut here rather than registering a service it
    // cannot verify in time.
    if (now() >= run.deadline)
        throw GatewayStartupError::timedOut();
    co_return StartExit::next;
}

// Registers the login service afresh (unregistering it first unless this is a fresh install).
QCoro::Task<GatewayLifecycleModel::StartExit> GatewayLifecycleModel::registerForStart(StartRun &run)
{
    // A fresh install needs all four: no service found, nothing answered, no recorded successful
    // bundle, and no admin token file.
    const bool freshInstall = m_state == State::NotFound && !run.instance &&
                              !(m_setup.preferences && m_setup.preferences->stringValue(LastSuccessfulBundle)) &&
                              !QFile::exists(m_setup.configurationStore.filePath(QStringLiteral("local-admin-token")));
    // For example, a NotRegistered service on a plain start skips the unregister; a restart always
    // unregisters unless this is a fresh install.
    if ((m_state != State::NotRegistered || run.restart) && !freshInstall)
        co_await unregisterService(run.token);
    run.check();
    if (const auto exit = wantedExit(); exit != StartExit::next)
        co_return exit;
    const QString registeringWhat = QStringLiteral("registering the login service");
    // Any failure of the bounded call propagates to startGateway's handler.
    co_await callServiceBounded(true, registeringWhat, run.token);
    run.check();
    refresh();
    startupLog().append(QStringLiteral("registered status=%1").arg(serviceStatusNumber()));
    // Registration can leave the service needing approval, in which case the run ends as
    // awaitingApproval instead of verifying.
    co_return approvalExit();
}

// Waits until the Gateway just started answers, and records the bundle that started it.
QCoro::Task<GatewayLifecycleModel::StartExit> GatewayLifecycleModel::verifyStart(StartRun &run)
{
    // Passing the previous id makes an old instance that still answers a wrongInstance failure
    // instead of a success.
    const bool ready = co_await waitForReadiness(*run.configuration, run.previousInstanceId, run.deadline, run.token);
    run.check();
    // False only when the Gateway is no longer wanted or approval is required; running out of time
    // throws instead.
    if (!ready)
        co_return StartExit::notVerified;
    if (m_setup.preferences) {
        m_setup.preferences->setValue(LastSuccessfulBundle, m_setup.bundlePath);
        // An unreadable build identifier removes the stored one, so an older build is not left
        // paired with this bundle.
        if (const auto build = readBundledBuildIdentifier(m_setup.bundlePath))
            m_setup.preferences->setValue(LastSuccessfulBuild, *build);
        else
            m_setup.preferences->remove(LastSuccessfulBuild);
    }
    restartGracePeriod();
    co_return StartExit::verified;
}

void GatewayLifecycleModel::handleStartupFailure(std::exception_ptr error, const Cancellation &token)
{
    // Cancelled or unwanted runs end silently, leaving the phase and message as they were.
    if (isCancellation(error) || !managementGateHolds() || !m_desiredRunning || token.isCancelled())
        return;
    // A service waiting for approval takes precedence over whatever error ended the run.
    if (m_setup.service && m_setup.service->lastKnownStatus() == platform::GatewayServiceStatus::RequiresApproval) {
        setStartupPhase(StartupPhase::awaitingApproval);
        setErrorMessage(std::nullopt);
        startupLog().append(QStringLiteral("awaiting system approval"));
        return;
    }
    const bool transient = isTransientConnectionError(error);
    // A transient failure while recovery is paused shows the stored failure text rather than
    // recording a new one.
    if (transient && recoveryPaused()) {
        setStartupPhase(StartupPhase::recoveryPaused);
        setErrorMessage(m_setup.preferences->stringValue(StartupFailure));
        return;
    }
    const QString description = describeFailure(error, lcLifecycle());
    setStartupPhase(StartupPhase::failed);
    setErrorMessage(description);
    startupLog().append(QStringLiteral("failed status=%1 error=%2").arg(serviceStatusNumber()).arg(logName(error)));
    qCWarning(lcLifecycle).noquote() << "Gateway start failed:" << logName(error);
    if (m_setup.preferences)
        m_setup.preferences->setValue(StartupFailure, description);
    // Failures other than transient, timedOut or anotherOperation pause automatic recovery and
    // forget the last verified Gateway, so probeGateway no longer treats its port as free.
    if (!transient && !isKind(error, GatewayStartupError::Kind::TimedOut) && !isKind(error, GatewayStartupError::Kind::AnotherOperation)) {
        m_lastVerifiedManagedGateway.reset();
        if (m_setup.preferences)
            m_setup.preferences->setValue(RecoveryPaused, true);
    }
}

QCoro::Task<std::optional<GatewayRunningInstance>> GatewayLifecycleModel::probeGateway(milliseconds timeout)
{
    QPointer self(this);
    // The port is read before the await; the same-host check below compares against the settings
    // as they are after it.
    const int port = m_networkSettings.port;
    std::exception_ptr failure;
    try {
        co_return co_await m_setup.probe(port, timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // Non-transient errors, or any error once the model is gone, reach the caller unchanged.
    if (!self || !isTransientConnectionError(failure))
        std::rethrow_exception(failure);
    setReachable(false, std::nullopt);
    // A transient failure on the port where our own Gateway last answered, with the same host
    // identity still configured, means that Gateway is gone: treat the port as free.
    bool sameHost = false;
    // A configuration that cannot be loaded counts as another host, so the original failure is
    // rethrown.
    if (m_state == State::Enabled && m_lastVerifiedManagedGateway && m_lastVerifiedManagedGateway->port == m_networkSettings.port) {
        try {
            const auto configuration = m_setup.configurationStore.loadConfiguration();
            sameHost = configuration && configuration->hostId == m_lastVerifiedManagedGateway->runtime.hostId;
        } catch (const std::exception &) {
        }
    }
    if (!sameHost)
        std::rethrow_exception(failure);
    // No instance lets locateGateway go on as if the port were empty.
    co_return std::nullopt;
}

QCoro::Task<bool> GatewayLifecycleModel::waitForReadiness(ManagedGatewayConfiguration configuration, std::optional<QString> previousInstanceId,
                                                          std::optional<BootClock::time_point> deadline, Cancellation token)
{
    QPointer self(this);
    // Without a deadline the wait gets a fresh readinessTimeout from now.
    const auto end = deadline.value_or(now() + seconds(m_setup.policy.readinessTimeout));
    // The pause doubles after each silent probe, capped at 2 s: 0.25 s gives 0.5, 1, 2, 2; a 3 s
    // retryInterval gives a first pause of 3 s, then 2 s.
    auto pause = seconds(m_setup.policy.retryInterval);
    auto check = [&] {
        if (!self)
            throw CancelledError();
        token.throwIfCancelled();
        if (!managementGateHolds())
            throw CancelledError();
    };
    while (now() < end) {
        check();
        if (!m_desiredRunning)
            co_return false;
        refresh();
        if (m_state == State::RequiresApproval) {
            setStartupPhase(StartupPhase::awaitingApproval);
            co_return false;
        }
        // The port comes from the prepared configuration, not from the published network settings.
        const int port = int(configuration.port.value_or(defaultGatewayPort(m_setup.configurationStore.isAcceptance())));
        std::optional<GatewayRunningInstance> instance;
        try {
            // Transient connection errors count as no answer yet, and the loop tries again.
            instance = co_await m_setup.probe(port, toMilliseconds(std::min<BootClock::duration>(end - now(), 3s)));
        } catch (...) {
            if (!isTransientConnectionError(std::current_exception()))
                throw;
        }
        check();
        if (instance) {
            const auto build = readBundledBuildIdentifier(m_setup.bundlePath);
            const auto &runtime = instance->runtime;
            // All must hold: protocol 1, the accepted server version, a managed runtime on the
            // configured host, the bundle's build, and an instance id other than the previous one.
            const bool accepted = instance->health.protocolVersion == 1 && instance->health.serverVersion == AcceptedServerVersion && runtime &&
                                  runtime->managed && runtime->hostId == configuration.hostId && runtime->buildId == build &&
                                  (!previousInstanceId || runtime->instanceId != *previousInstanceId);
            // A Gateway that answers but is not the expected one fails at once instead of being
            // retried.
            if (!accepted)
                throw GatewayStartupError::wrongInstance();
            setStartupPhase(phaseFor(*instance));
            recordVerifiedInstance(*instance, port);
            startupLog().append(QStringLiteral("ready instance=%1 build=%2").arg(runtime->instanceId, build.value_or(QStringLiteral("unknown"))));
            co_return true;
        }
        // toMilliseconds truncates, and the extra millisecond keeps a sleep meant to reach end
        // from stopping just short of it.
        if (end - now() > 0s)
            co_await sleep(toMilliseconds(std::min(end - now(), pause)) + 1ms, token);
        pause = std::min<BootClock::duration>(2 * pause, 2s);
    }
    // Reached only when time runs out without an accepted answer.
    throw GatewayStartupError::timedOut();
}

void GatewayLifecycleModel::checkRecoveryBudget()
{
    const double nowSeconds = m_setup.secondsSince1970();
    // For example, with a 600 s window at 10000 s the cut-off is 9400: an attempt at 9300 is
    // dropped and one at 9500 is kept.
    const double cutOff = nowSeconds - m_setup.policy.recoveryWindow;
    QJsonArray kept;
    if (m_setup.preferences) {
        const auto stored = m_setup.preferences->value(RecoveryAttempts);
        if (stored && stored->isArray()) {
            const QJsonArray attempts = stored->toArray();
            // One element that is not a number makes the whole list unusable.
            if (std::all_of(attempts.begin(), attempts.end(), [](const QJsonValue &v) { return v.isDouble(); })) {
                for (const auto &value : attempts) {
                    if (value.toDouble() >= cutOff)
                        kept.append(value);
                }
            }
        }
    }
    // With maximumAttempts 3 and three attempts kept, the start fails with recoveryLimit and the
    // stored list is left unchanged.
    if (kept.size() >= m_setup.policy.maximumAttempts)
        throw GatewayStartupError::recoveryLimit();
    // Recorded before the start is made, so a start that then fails still counts against the
    // window.
    kept.append(nowSeconds);
    if (m_setup.preferences)
        m_setup.preferences->setValue(RecoveryAttempts, kept);
}

} // namespace pylora::lifecycle
