#pragma once

#include "Async.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace pylora {

// The tasks an object starts and owns: each start forgets the ones that have ended, so the
// list holds only running work.
//
// When the group goes away it cancels every running task. Cancelling cannot stop a coroutine
// from resuming: work started here checks a QPointer to its object after each co_await and
// ends there. Work that must outlive the object that asked for it (a request the Gateway may
// already have applied) belongs in the group of a longer-lived owner.
template <typename T = void>
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;
    // The moved-from group is left empty; the tasks go with the new one.
    TaskGroup(TaskGroup &&other) noexcept : m_tasks(std::exchange(other.m_tasks, std::make_shared<Tasks>())) {}
    TaskGroup &operator=(TaskGroup &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_tasks = std::exchange(other.m_tasks, std::make_shared<Tasks>());
        }
        return *this;
    }
    ~TaskGroup() { cancel(); }

    // Starts `work(token)` at once and keeps it.
    template <typename Work>
    TaskHandle<T> start(Work &&work)
    {
        std::erase_if(*m_tasks, [](const TaskHandle<T> &task) { return !task.isRunning(); });
        m_tasks->push_back(TaskHandle<T>::start(std::forward<Work>(work)));
        return m_tasks->back();
    }

    bool isRunning() const
    {
        return std::any_of(m_tasks->cbegin(), m_tasks->cend(), [](const TaskHandle<T> &task) { return task.isRunning(); });
    }
    void cancel() const
    {
        for (const auto &task : *m_tasks)
            task.cancel();
    }

    // Awaits until no task runs, including tasks started meanwhile; their errors are theirs to
    // report. Safe if the group goes away while waiting.
    QCoro::Task<> wait() const
    {
        const std::shared_ptr<Tasks> tasks = m_tasks;
        for (;;) {
            const auto running = std::find_if(tasks->cbegin(), tasks->cend(), [](const TaskHandle<T> &task) { return task.isRunning(); });
            if (running == tasks->cend())
                co_return;
            const TaskHandle<T> task = *running;
            try {
                co_await task.wait();
            } catch (...) {
            }
        }
    }

    // The kept tasks, the ended ones not yet forgotten included.
    auto begin() const { return m_tasks->cbegin(); }
    auto end() const { return m_tasks->cend(); }

private:
    using Tasks = std::vector<TaskHandle<T>>;
    std::shared_ptr<Tasks> m_tasks = std::make_shared<Tasks>();
};

} // namespace pylora
