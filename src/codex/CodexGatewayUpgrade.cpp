/*
 * Runs the Gateway upgrade as one cancellable task: it restarts through the lifecycle model, waits
 * until the status model reports readiness, then reads capabilities through the Codex model, and
 * records a message when a step fails. The steps are held as function objects. The app constructor
 * binds them to the three models through QPointer guards, while the other constructor takes them
 * as given. m_upgrading blocks a second start and is cleared in finish, which a run reaches unless
 * this object was destroyed meanwhile. m_pages counts the pages showing the upgrade, and a failure
 * that ends with no page counted is logged and dropped instead of kept.
 */
#include "CodexGatewayUpgrade.h"

#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayCodexModel.h"

#include <QLoggingCategory>
#include <QPointer>

// Info and above are enabled by default, so the qCInfo lines in run and finish print without extra
// logging rules.
Q_LOGGING_CATEGORY(lcCodexUpgrade, "pylora.codex.upgrade", QtInfoMsg)

namespace pylora::codex {

using namespace std::chrono_literals;

// Checks the lifecycle conditions in a fixed order and returns the first one that blocks a
// restart. A suspended model that is also stopping therefore reports suspended. None means no hold
// applies, and the refusal is then explained by the service state instead.
CodexRestartHold restartHold(const lifecycle::GatewayLifecycleModel &lifecycle)
{
    if (!lifecycle.canManage())
        return CodexRestartHold::notManaging;
    if (lifecycle.managementSuspended())
        return CodexRestartHold::suspended;
    // The gate holding is the normal case; when it does not hold, the refusal is reported as
    // update maintenance.
    if (!lifecycle.managementGateHolds())
        return CodexRestartHold::updateMaintenance;
    if (lifecycle.stopping())
        return CodexRestartHold::stopping;
    if (!lifecycle.desiredRunning())
        return CodexRestartHold::notMeantToRun;
    return CodexRestartHold::none;
}

CodexGatewayUpgrade::CodexGatewayUpgrade(Steps steps, QObject *parent) : QObject(parent), m_steps(std::move(steps)) {}

CodexGatewayUpgrade::CodexGatewayUpgrade(lifecycle::GatewayLifecycleModel *lifecycle, gateway::GatewayStatusModel *status,
                                         management::GatewayCodexModel *codex, QObject *parent)
    : QObject(parent)
{
    // Guarded pointers let each step notice a model destroyed after construction, so the step
    // fails or does nothing instead of touching it.
    QPointer<lifecycle::GatewayLifecycleModel> life(lifecycle);
    QPointer<gateway::GatewayStatusModel> health(status);
    QPointer<management::GatewayCodexModel> operations(codex);
    m_steps.restart = [life]() -> QCoro::Task<bool> {
        if (!life)
            co_return false;
        co_return co_await life->restart();
    };
    // With no lifecycle model the refusal is the default: no error, NotRegistered, no hold.
    m_steps.refusal = [life] {
        if (!life)
            return Refusal{};
        return Refusal{life->errorText(), life->state(), restartHold(*life)};
    };
    // The token is the upgrade task's, so cancelling that task in the destructor also ends the
    // wait.
    m_steps.waitUntilReady = [health](Cancellation token) -> QCoro::Task<bool> {
        if (!health)
            co_return false;
        co_return co_await health->waitUntilReady(20s, 500ms, std::move(token));
    };
    m_steps.serverVersion = [health]() -> std::optional<QString> {
        if (!health || !health->health())
            return std::nullopt;
        return health->health()->serverVersion;
    };
    m_steps.readCapabilities = [operations](Cancellation token) -> QCoro::Task<> {
        if (operations)
            co_await operations->readCodexCapabilities(std::move(token));
    };
}

CodexGatewayUpgrade::~CodexGatewayUpgrade()
{
    // Cancels the running steps. run also checks self after every await, so a step that still
    // completes does not reach finish on a destroyed object.
    m_task.cancel();
}

void CodexGatewayUpgrade::upgradeGateway()
{
    // A call while a run is active is ignored, so the button cannot start overlapping restarts.
    if (m_upgrading)
        return;
    m_upgrading = true;
    // Clearing the old message before emitting lets the page drop a previous failure as soon as a
    // new attempt starts.
    m_errorMessage.reset();
    emit changed();
    m_task = TaskHandle<>::start([this](Cancellation token) { return run(std::move(token)); });
}

QCoro::Task<> CodexGatewayUpgrade::wait() const
{
    // Copies the handle so the wait keeps this task even if a later upgradeGateway replaces
    // m_task.
    const TaskHandle<> task = m_task;
    co_await task.wait();
}

QCoro::Task<> CodexGatewayUpgrade::run(Cancellation token)
{
    QPointer self(this);
    auto restart = m_steps.restart();
    const bool restarted = co_await std::move(restart);
    // self becomes null if this object was destroyed during the restart; members must not be
    // touched then.
    if (!self)
        co_return;
    if (!restarted) {
        // The refusal is read right after the failed restart, so the state and hold describe why
        // that restart was refused.
        const Refusal refusal = m_steps.refusal();
        qCInfo(lcCodexUpgrade) << "restart refused, hold" << int(refusal.hold);
        finish(upgradeRefusalMessage(refusal.error, refusal.state, refusal.hold));
        co_return;
    }
    auto wait = m_steps.waitUntilReady(token);
    const bool ready = co_await std::move(wait);
    if (!self)
        co_return;
    if (!ready) {
        // No version gives the timeout text; a version gives a message naming the build still
        // running.
        finish(upgradeWaitFailureMessage(m_steps.serverVersion()));
        co_return;
    }
    // Read while the upgrade mark still blocks the page's own buttons.
    auto read = m_steps.readCapabilities(token);
    co_await std::move(read);
    if (!self)
        co_return;
    finish(std::nullopt);
}

void CodexGatewayUpgrade::pageShown()
{
    ++m_pages;
}

void CodexGatewayUpgrade::pageLeft()
{
    // Stopping at zero keeps an extra pageLeft from driving the count negative, where a later
    // pageShown would no longer bring it back to one.
    if (m_pages > 0)
        --m_pages;
    // Only the last page leaving clears the message; with two pages shown, one leaving keeps it.
    if (m_pages == 0 && m_errorMessage) {
        m_errorMessage.reset();
        emit changed();
    }
}

void CodexGatewayUpgrade::finish(std::optional<QString> message)
{
    // Only a failure can be dropped here; success already arrives as nullopt.
    if (message && m_pages == 0) {
        // No page saw the upgrade end: the next visit starts without its message.
        qCInfo(lcCodexUpgrade).noquote() << "upgrade unfinished while no Codex page was shown:" << *message;
        message.reset();
    }
    m_errorMessage = std::move(message);
    m_upgrading = false;
    emit changed();
}

} // namespace pylora::codex
