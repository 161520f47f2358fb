#pragma once

// The page renderer's waits: the loop spun for a while, until a condition, or until a task ends.
#include <QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <exception>
#include <functional>

namespace pylora::render {

// Spins the event loop until `done()` or `limit` milliseconds; returns `done()`.
inline bool spinUntil(const std::function<bool()> &done, int limit = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Spins the event loop for `milliseconds`, as animations and reads need to settle.
inline void spinFor(int milliseconds)
{
    spinUntil([] { return false; }, milliseconds);
}

// Runs `task` to its end, spinning the loop, for at most `limit` milliseconds. A task that
// throws ends the wait there (its error printed): the scene is drawn as the failure left it.
// True when the task ended without an error.
template <typename T>
bool await(QCoro::Task<T> task, int limit = 20000)
{
    bool done = false;
    bool failed = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &error) {
            failed = true;
            std::fprintf(stderr, "a render step failed: %s\n", error.what());
        } catch (...) {
            failed = true;
            std::fprintf(stderr, "a render step failed\n");
        }
        done = true;
    };
    auto running = wrapper();
    return spinUntil([&] { return done; }, limit) && !failed;
}

} // namespace pylora::render
