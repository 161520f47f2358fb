/*
 * Runs a page's coroutine work while the page is active, restarting it when its work or key
 * changes and cancelling it when it is hidden or destroyed. Each start is queued with a fresh
 * generation token, so only the last request of one event-loop turn passes the check in restart.
 * restart cancels and awaits the previous task before starting the new one, so runs never overlap.
 * A shared alive flag lets a coroutine resuming after the object is gone return without touching
 * it.
 */
#include "PageWork.h"

#include <QLoggingCategory>

namespace pylora {

Q_LOGGING_CATEGORY(lcPageWork, "pylora.pagework")

PageWork::PageWork(QObject *parent) : QObject(parent) {}

PageWork::PageWork(Work work, QObject *parent) : QObject(parent), m_work(std::move(work)) {}

// Clears the shared flag first, so a restart coroutine still suspended returns on resumption
// instead of touching this destroyed object.
PageWork::~PageWork()
{
    *m_alive = false;
    m_task.cancel();
}

void PageWork::setWork(Work work)
{
    m_work = std::move(work);
    if (m_active)
        runNow();
}

void PageWork::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (active) {
        runNow();
    } else {
        // Renewing the generation makes any restart already queued or waiting on the old task a
        // no-op.
        m_generation.renew();
        m_task.cancel();
    }
}

void PageWork::setKey(const QVariant &key)
{
    if (m_key == key)
        return;
    m_key = key;
    emit keyChanged();
    if (m_active)
        runNow();
}

void PageWork::runNow()
{
    if (!m_active || !m_work)
        return;
    // Queued, so that changes made in one turn of the event loop (shown, then given its key)
    // start one run; a call that never runs leaves nothing behind.
    QMetaObject::invokeMethod(this, [this, generation = m_generation.renew()] { restart(generation); }, Qt::QueuedConnection);
}

QCoro::Task<> PageWork::stop()
{
    // Renewing before cancelling keeps a queued restart from starting new work behind this stop.
    m_generation.renew();
    m_task.cancel();
    const TaskHandle<> previous = m_task;
    try {
        co_await previous.wait();
    } catch (...) {
    }
}

QCoro::Task<> PageWork::restart(Revision::Token generation)
{
    // Copied before any co_await, since the object may be destroyed while this coroutine is
    // suspended.
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_generation.isCurrent(generation))
        co_return;
    const TaskHandle<> previous = m_task;
    previous.cancel();
    try {
        co_await previous.wait();
    } catch (...) {
    }
    // After the wait the object may be gone, a later runNow may have superseded this call, or the
    // page may have been hidden.
    if (!*alive || !m_generation.isCurrent(generation) || !m_active)
        co_return;
    ++m_runs;
    setRunning(true);
    const Work work = m_work;
    m_task = TaskHandle<>::start(work);
    const TaskHandle<> current = m_task;
    try {
        co_await current.wait();
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        // The work publishes its own failures; one that escapes is a programming slip.
        qCWarning(lcPageWork) << "page work failed:" << error.what();
    }
    // A newer run may have replaced m_task by now; running then stays true for it.
    if (*alive)
        setRunning(m_task.isRunning());
}

void PageWork::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged();
}

} // namespace pylora
