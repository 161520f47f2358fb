#pragma once

#include "BootClock.h"
#include "Cancellation.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QNetworkReply;

namespace pylora {

// Suspends for `span` (monotonic timer), or until `token` is cancelled.
// Throws CancelledError when the token is cancelled before or during the sleep.
QCoro::Task<> sleepFor(std::chrono::milliseconds span, Cancellation token = {});

// Sleeps until `deadline` on the continuous clock (re-checked after each wake-up,
// so time spent suspended counts).
QCoro::Task<> sleepUntil(Deadline deadline, Cancellation token = {});

// Waits for `reply` to finish. Cancelling the token aborts the reply and throws CancelledError.
// The caller keeps ownership of the reply.
QCoro::Task<> awaitReply(QNetworkReply *reply, Cancellation token = {});

// A task that ends at once, for a branch with no work to do (no model to ask, nothing allowed).
inline QCoro::Task<> completed()
{
    co_return;
}
template <typename T>
QCoro::Task<T> completed(T value)
{
    co_return value;
}

// Waits for a future from QtConcurrent::run without blocking the thread. The work itself
// cannot be interrupted; cancelling only stops waiting for it.
template <typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future, Cancellation token = {});

namespace detail {

// Resumes a suspended coroutine once, queued, when `trigger` fires or the token is cancelled.
// Queued so that the resumed coroutine may destroy the object whose signal woke it.
class Wake : public QObject {
public:
    explicit Wake(Cancellation token) : m_token(std::move(token)) {}

    // co_await wake.suspended(): returns at once when the token is already cancelled.
    auto suspended()
    {
        struct Awaiter {
            Wake *wake;
            bool await_ready() const { return wake->m_token.isCancelled(); }
            void await_suspend(std::coroutine_handle<> handle)
            {
                wake->m_handle = handle;
                wake->m_token.onCancel(wake, [w = wake] { w->fire(); });
            }
            void await_resume() {}
        };
        return Awaiter{this};
    }
    void fire()
    {
        if (!m_handle)
            return;
        auto handle = std::exchange(m_handle, {});
        QMetaObject::invokeMethod(this, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

private:
    Cancellation m_token;
    std::coroutine_handle<> m_handle;
};

} // namespace detail

template <typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future, Cancellation token)
{
    token.throwIfCancelled();
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        detail::Wake wake(token);
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &wake, [&wake] { wake.fire(); });
        watcher.setFuture(future);
        co_await wake.suspended();
    }
    token.throwIfCancelled();
    // Qt wraps what a worker throws in QUnhandledException; the caller wants the error itself,
    // with its type and its text for the user.
    try {
        if constexpr (std::is_void_v<T>) {
            future.waitForFinished(); // already finished: rethrows a stored exception
            co_return;
        } else {
            co_return future.result();
        }
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

class TaskNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

// A handle on one running task: the owner can cancel it, ask whether it still runs,
// and any number of coroutines can await its end (and its result or error).
template <typename T = void>
class TaskHandle {
public:
    TaskHandle() = default;

    // Starts `work(token)` at once and keeps its cancellation token.
    template <typename Work>
    static TaskHandle start(Work &&work)
    {
        TaskHandle handle;
        handle.m_state = std::make_shared<State>();
        runner(handle.m_state, std::forward<Work>(work)(handle.m_state->token));
        return handle;
    }

    bool isValid() const { return m_state != nullptr; }
    bool isRunning() const { return m_state && !m_state->finished; }
    bool isCancelled() const { return m_state && m_state->token.isCancelled(); }
    Cancellation token() const { return m_state ? m_state->token : Cancellation(); }
    void cancel() const
    {
        if (m_state)
            m_state->token.cancel();
    }
    // Forgets the task; it runs on (detached) unless cancelled first.
    void reset() { m_state.reset(); }

    // Awaits the end of the task. Rethrows its error; returns its result.
    // Waiting for an empty handle returns at once.
    QCoro::Task<T> wait() const
    {
        auto state = m_state;
        if (!state) {
            if constexpr (std::is_void_v<T>)
                co_return;
            else
                throw CancelledError();
        }
        if (!state->finished)
            co_await qCoro(state->notifier.get(), &TaskNotifier::finished);
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            // A copy for each awaiter: QCoro moves from an lvalue given to co_return, which
            // would leave the next awaiter an emptied result.
            T result = *state->result;
            co_return result;
        }
    }

private:
    struct State;

    static QCoro::Task<> runner(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                state->result = co_await std::move(task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->finished = true;
        emit state->notifier->finished();
    }

    std::shared_ptr<State> m_state;
};

template <typename T>
struct TaskHandle<T>::State {
    Cancellation token;
    bool finished = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::unique_ptr<TaskNotifier> notifier = std::make_unique<TaskNotifier>();
};

} // namespace pylora
