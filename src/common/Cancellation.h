#pragma once

#include "Error.h"

#include <QObject>
#include <memory>

namespace pylora {

namespace detail {
class CancellationState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void cancelRequested();
};
} // namespace detail

// A shared cancellation flag. Copies observe the same flag; cancelling wakes whatever
// waits on it (a reply is aborted, a sleep ends) and every later check throws.
class Cancellation {
public:
    Cancellation() : m_state(std::make_shared<detail::CancellationState>()) {}

    bool isCancelled() const { return m_state->cancelled; }
    void cancel() const;
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw CancelledError();
    }
    // Emits cancelRequested() once, when cancel() is first called.
    QObject *notifier() const { return m_state.get(); }
    // Calls `slot` (in `context`'s thread, queued) when cancelled.
    template <typename F>
    QMetaObject::Connection onCancel(QObject *context, F &&slot) const
    {
        return QObject::connect(m_state.get(), &detail::CancellationState::cancelRequested, context,
                                std::forward<F>(slot), Qt::QueuedConnection);
    }

    friend bool operator==(const Cancellation &a, const Cancellation &b) { return a.m_state == b.m_state; }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace pylora
