#pragma once

#include "Async.h"
#include "Revision.h"

#include <QObject>
#include <QVariant>

#include <functional>

namespace pylora {

// The work a page does while it is shown: started when the page becomes active or its key
// (the port, a project) changes while active, cancelled when it is hidden or goes away. A new
// run starts only after the cancelled one has ended, so two runs never overlap, and changes
// made in one turn of the event loop start one run.
//
// Cancelling cannot stop a coroutine from resuming: work that outlives its owner must check a
// QPointer after each co_await, or the owner awaits stop() before it dies.
class PageWork : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QVariant key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
public:
    using Work = std::function<QCoro::Task<>(Cancellation)>;

    explicit PageWork(QObject *parent = nullptr);
    PageWork(Work work, QObject *parent = nullptr);
    ~PageWork() override;

    void setWork(Work work);

    bool active() const { return m_active; }
    void setActive(bool active);
    QVariant key() const { return m_key; }
    void setKey(const QVariant &key);
    bool running() const { return m_running; }
    int runs() const { return m_runs; }

    // Starts the work afresh (the running one is cancelled first); nothing while inactive.
    Q_INVOKABLE void runNow();
    // Cancels the running work and waits for its end.
    QCoro::Task<> stop();

Q_SIGNALS:
    void activeChanged();
    void keyChanged();
    void runningChanged();

private:
    QCoro::Task<> restart(Revision::Token generation);
    void setRunning(bool running);

    Work m_work;
    bool m_active = false;
    QVariant m_key;
    bool m_running = false;
    int m_runs = 0;
    Revision m_generation;
    TaskHandle<> m_task;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace pylora
