// The operations that change the login service, and the runner that serialises them.
#include "GatewayLifecycleKeys.h"
#include "GatewayLifecycleModel.h"
#include "GatewayOperationLock.h"
#include "GatewayStartupError.h"
#include "common/Failure.h"
#include "common/Preferences.h"
#include "platform/GatewayServiceManaging.h"
#include "platform/NetworkPathMonitor.h"

#include <algorithm>

namespace pylora::lifecycle {

using State = platform::GatewayServiceStatus;

namespace {
// Waits until `task` has ended, whatever its outcome; its owner reports that outcome. The
// handle is a copy, so the member may be replaced meanwhile.
template<typename T>
QCoro::Task<> endOf(TaskHandle<T> task)
{
    try {
        co_await task.wait();
    } catch (const std::exception &) {
    }
}

// Made here, outside any coroutine frame (GCC 12 copies a lambda's captures in one unreliably).
TaskHandle<> startServiceCall(std::shared_ptr<platform::GatewayServiceManaging> service, bool registering)
{
    return TaskHandle<>::start([service, registering](Cancellation) { return callService(service, registering); });
}
} // namespace

using namespace std::chrono;
using namespace keys;

namespace {
const QString DisableUnconfirmed = QStringLiteral("系统尚未确认服务已注销，请重试停用。");

// A disable's unregistration past its limit may still end either way: the user learns that
// the system has not confirmed it, not a start's time-out.
QString disableFailureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const GatewayStartupError &error) {
        if (error.kind() == GatewayStartupError::Kind::TimedOut)
            return DisableUnconfirmed;
    } catch (...) {
    }
    return describeFailure(failure, lcLifecycle());
}
} // namespace

// Holds the service for as long as the call runs, also when its waiter has given up.
QCoro::Task<> callService(std::shared_ptr<platform::GatewayServiceManaging> service, bool registering)
{
    if (registering)
        co_await service->registerService();
    else
        co_await service->unregisterService();
}

QCoro::Task<> GatewayLifecycleModel::enable()
{
    if (!m_setup.service || !managementGateHolds() || m_stopping)
        co_return;
    setDesiredRunning(true);
    if (m_setup.preferences)
        m_setup.preferences->setValue(DesiredRunning, true);
    // The user's enable lifts a pause and gives recovery a fresh budget.
    forgetRecoveryHistory();
    co_await ensureRunning(true, false);
}

QCoro::Task<bool> GatewayLifecycleModel::restart()
{
    if (!m_setup.service || !managementGateHolds())
        co_return false;
    reloadDesiredRunning();
    if (!m_desiredRunning || m_stopping)
        co_return false;
    forgetRecoveryHistory();
    co_return co_await ensureRunning(true, true);
}

QCoro::Task<> GatewayLifecycleModel::disable()
{
    QPointer self(this);
    if (!m_setup.service || !managementGateHolds() || m_stopping)
        co_return;
    setDesiredRunning(false);
    if (m_setup.preferences)
        m_setup.preferences->setValue(DesiredRunning, false);
    setStopping(true);
    setStartupPhase(StartupPhase::disabling);
    stopRelayRecovery();
    m_startupTask.cancel();
    if (m_startupTask.isValid()) {
        co_await endOf(m_startupTask);
        if (!self)
            co_return;
    }
    // A reconnect still in flight ends first, so that no later one runs beside it.
    if (m_relayRecoveryTask.isValid()) {
        co_await endOf(m_relayRecoveryTask);
        if (!self)
            co_return;
    }
    // Past the limit the runner refuses and the disable reports a failure the user can retry.
    co_await waitForIdle(false);
    if (!self)
        co_return;
    std::function<QCoro::Task<>()> unregistering = [this] { return unregisterService(); };
    const bool ok = co_await runOperation(true, std::move(unregistering), disableFailureText);
    if (!self)
        co_return;
    setStopping(false);
    if (ok && m_state == State::NotRegistered) {
        setStartupPhase(StartupPhase::disabled);
        setReachable(false, std::nullopt);
        m_lastVerifiedManagedGateway.reset();
        startupLog().append(QStringLiteral("disabled"));
        co_return;
    }
    setStartupPhase(StartupPhase::disableFailed);
    const QString message = m_errorMessage.value_or(DisableUnconfirmed);
    setErrorMessage(message);
    startupLog().append(QStringLiteral("disable failed status=%1 error=%2").arg(serviceStatusNumber()).arg(message));
}

QCoro::Task<bool> GatewayLifecycleModel::ensureRunning(bool userInitiated, bool restart)
{
    QPointer self(this);
    if (!m_setup.service || !managementGateHolds())
        co_return false;
    reloadDesiredRunning();
    if (m_startupTask.isValid()) {
        // One startup sequence for every caller; only the one that started it clears it.
        const auto running = m_startupTask;
        try {
            co_return co_await running.wait();
        } catch (const std::exception &) {
            co_return false;
        }
    }
    if (!m_isWorking && !m_stopping && m_desiredRunning) {
        const auto task = TaskHandle<bool>::start(
            [this, userInitiated, restart](Cancellation token) { return startGateway(userInitiated, restart, std::move(token)); });
        m_startupTask = task;
        bool result = false;
        try {
            result = co_await task.wait();
        } catch (const std::exception &) {
        }
        if (self)
            m_startupTask.reset();
        co_return result;
    }
    if (!m_desiredRunning && !m_stopping)
        setStartupPhase(m_state == State::NotRegistered ? StartupPhase::disabled : StartupPhase::disableIncomplete);
    co_return false;
}

// Not a coroutine: it hands on the runner's task.
QCoro::Task<bool> GatewayLifecycleModel::performOperation(bool waitForLock, std::function<QCoro::Task<>()> operation)
{
    return runOperation(waitForLock, std::move(operation), {});
}

QCoro::Task<bool> GatewayLifecycleModel::runOperation(bool waitForLock, std::function<QCoro::Task<>()> operation,
                                                      std::function<QString(std::exception_ptr)> failureText)
{
    QPointer self(this);
    if (!managementGateHolds() || m_isWorking)
        co_return false;
    setWorking(true);
    setErrorMessage(std::nullopt);
    const auto lockWait = duration_cast<milliseconds>(duration<double>(m_setup.policy.readinessTimeout));
    auto gate = [self] { return self && self->managementGateHolds(); };
    const auto task = TaskHandle<>::start([this, folder = m_setup.configurationStore.directoryPath(), waitForLock, lockWait, gate,
                                           operation = std::move(operation)](Cancellation token) {
        // What the operation reads is what a service call still running has left.
        std::function<QCoro::Task<>()> settled = [this, operation, token] { return settleThen(operation, token); };
        return withGatewayOperationLock(folder, waitForLock, lockWait, gate, std::move(settled), std::move(token));
    });
    m_operationTask = task;
    std::exception_ptr failure;
    try {
        co_await task.wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        qCWarning(lcLifecycle).noquote() << "Gateway operation failed:" << describeFailure(failure, lcLifecycle());
        setErrorMessage(failureText ? failureText(failure) : describeFailure(failure, lcLifecycle()));
    }
    m_operationTask.reset();
    setWorking(false);
    refresh();
    co_return !failure;
}

QCoro::Task<> GatewayLifecycleModel::settleThen(std::function<QCoro::Task<>()> operation, Cancellation token)
{
    QPointer self(this);
    co_await settleServiceCall(token);
    if (!self)
        throw CancelledError();
    token.throwIfCancelled();
    co_await operation();
}

QCoro::Task<> GatewayLifecycleModel::unregisterService(Cancellation token)
{
    token.throwIfCancelled();
    if (!m_setup.service || !managementGateHolds())
        throw CancelledError();
    QPointer self(this);
    // Settled first, so that the logged status is the one this call starts from.
    co_await settleServiceCall(token);
    if (!self)
        throw CancelledError();
    startupLog().append(QStringLiteral("unregister status=%1").arg(serviceStatusNumber()));
    co_await callServiceBounded(false, QStringLiteral("unregistering the login service"), token);
}

QCoro::Task<> GatewayLifecycleModel::callServiceBounded(bool registering, QString what, Cancellation token)
{
    QPointer self(this);
    co_await settleServiceCall(token);
    if (!self)
        throw CancelledError();
    token.throwIfCancelled();
    const auto call = startServiceCall(m_setup.service, registering);
    co_await bounded(call, m_setup.serviceCallLimit, std::move(what), std::move(token), Overrun::leaveRunning);
}

QCoro::Task<> GatewayLifecycleModel::settleServiceCall(Cancellation token)
{
    QPointer self(this);
    if (!m_lingeringServiceCall.isValid())
        co_return;
    const auto call = m_lingeringServiceCall;
    const auto end = now() + m_setup.serviceCallLimit;
    while (call.isRunning()) {
        if (now() >= end) {
            qCWarning(lcLifecycle) << "A login-service call left running still has not ended; the service is not touched";
            throw GatewayStartupError::timedOut();
        }
        // Cancelling this wait is safe: this operation has not touched the service yet.
        co_await sleep(m_setup.flagWaitStep, token);
        if (!self)
            throw CancelledError();
    }
    try {
        co_await call.wait();
    } catch (const std::exception &) {
        qCWarning(lcLifecycle).noquote() << "A login-service call left running ended with:" << describeFailure(std::current_exception(), lcLifecycle());
    }
    if (!self)
        throw CancelledError();
    m_lingeringServiceCall.reset();
    refresh();
}

QCoro::Task<> GatewayLifecycleModel::suspendManagement()
{
    QPointer self(this);
    m_managementSuspended = true;
    if (m_pathMonitor) {
        m_pathMonitor->cancel();
        m_pathMonitor.reset();
    }
    m_pollingTask.cancel();
    m_pollingTask.reset();
    stopRelayRecovery();
    m_startupTask.cancel();
    m_operationTask.cancel();
    if (m_startupTask.isValid()) {
        co_await endOf(m_startupTask);
        if (!self)
            co_return;
    }
    if (m_operationTask.isValid()) {
        co_await endOf(m_operationTask);
        if (!self)
            co_return;
    }
    if (m_relayRecoveryTask.isValid()) {
        co_await endOf(m_relayRecoveryTask);
        if (!self)
            co_return;
    }
    co_await waitForIdle(true);
}

QCoro::Task<bool> GatewayLifecycleModel::waitForIdle(bool alsoStopping)
{
    QPointer self(this);
    const auto limit = now() + m_setup.operationWaitLimit;
    while (m_isWorking || (alsoStopping && m_stopping)) {
        if (now() >= limit) {
            qCWarning(lcLifecycle) << "A Gateway operation is still running after" << m_setup.operationWaitLimit.count()
                                   << "ms; going on without it";
            co_return false;
        }
        try {
            co_await sleep(m_setup.flagWaitStep, {});
        } catch (const CancelledError &) {
        }
        if (!self)
            co_return false;
    }
    co_return true;
}

QCoro::Task<> GatewayLifecycleModel::bounded(TaskHandle<> work, milliseconds limit, QString what, Cancellation token, Overrun overrun)
{
    QPointer self(this);
    const auto end = now() + limit;
    bool pastLimit = false;
    while (work.isRunning()) {
        // A cancelled operation still waits for what it started: a service call or a
        // preparation that ended after it would act behind the back of the next operation, or
        // of the next holder of the operation lock.
        if (token.isCancelled() && !work.isCancelled())
            work.cancel();
        if (!pastLimit && now() >= end) {
            qCWarning(lcLifecycle).noquote() << what << "did not end within" << limit.count() << "ms";
            if (overrun == Overrun::leaveRunning) {
                // A back end that never answers must not hold the lock and the model forever.
                m_lingeringServiceCall = work;
                if (token.isCancelled())
                    throw CancelledError();
                throw GatewayStartupError::timedOut();
            }
            pastLimit = true;
            work.cancel();
        }
        const auto left = duration_cast<milliseconds>(end - now()) + 1ms;
        try {
            co_await sleep(pastLimit ? m_setup.flagWaitStep : std::clamp(left, 1ms, m_setup.flagWaitStep), {});
        } catch (const CancelledError &) {
        }
        if (!self) {
            // Nothing of the model is left to wait with; the work's own end still comes first.
            work.cancel();
            co_await endOf(work);
            throw CancelledError();
        }
    }
    if (token.isCancelled()) {
        co_await endOf(work);
        throw CancelledError();
    }
    if (pastLimit) {
        co_await endOf(work);
        throw GatewayStartupError::timedOut();
    }
    co_await work.wait();
}

} // namespace pylora::lifecycle
