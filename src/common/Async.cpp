/*
 * Coroutine waits that end either on their own event (a timer, a deadline or a finished network
 * reply) or when a Cancellation token fires. Each wait checks the token before and after it
 * suspends, so a cancellation surfaces as an exception in the caller instead of a normal return.
 */
#include "Async.h"

#include <QNetworkReply>

namespace pylora {

QCoro::Task<> sleepFor(std::chrono::milliseconds span, Cancellation token)
{
    token.throwIfCancelled();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    detail::Wake wake(token);
    QObject::connect(&timer, &QTimer::timeout, &wake, [&wake] { wake.fire(); });
    timer.start(span);
    co_await wake.suspended();
    token.throwIfCancelled();
}

QCoro::Task<> sleepUntil(Deadline deadline, Cancellation token)
{
    // The timer runs on the monotonic clock, which stops during suspend; loop on the boot clock.
    while (!deadline.hasPassed())
        co_await sleepFor(deadline.remaining(), token);
    token.throwIfCancelled();
}

QCoro::Task<> awaitReply(QNetworkReply *reply, Cancellation token)
{
    if (token.isCancelled()) {
        reply->abort();
        throw CancelledError();
    }
    if (!reply->isFinished()) {
        detail::Wake wake(token);
        QObject::connect(reply, &QNetworkReply::finished, &wake, [&wake] { wake.fire(); });
        co_await wake.suspended();
        // Woken while the reply is still running, which means the wait ended some other way, so
        // the request is aborted before the token check below throws.
        if (!reply->isFinished())
            reply->abort();
    }
    token.throwIfCancelled();
}

} // namespace pylora
