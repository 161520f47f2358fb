#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace pylora::test {

// Runs `call` on this thread while a watchdog waits `limit` for it to end. A call still running
// then is taken as stuck on the FIFO at `fifo` (opening one waits for the other end, reading one
// waits for data): the watchdog keeps opening the FIFO from both ends and letting go until the
// call ends, so that a test reports the hang as a failure instead of hanging. Returns whether
// the call had to be freed that way.
inline bool blockedOnFifo(const QString &fifo, const std::function<void()> &call,
                          std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool freed = false;
    const QByteArray path = QFile::encodeName(fifo);
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (ended.wait_for(lock, limit, [&] { return done; }))
            return;
        freed = true;
        // A writer let go after its reader left again must see EPIPE, not die of the signal.
        ::signal(SIGPIPE, SIG_IGN);
        while (!done) {
            lock.unlock();
            const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fd >= 0) {
                char sink[4096];
                while (::read(fd, sink, sizeof sink) > 0) {
                }
                ::close(fd); // a reader let go now reads the end of its input
            }
            lock.lock();
            ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
        }
    });
    std::exception_ptr failure;
    try {
        call();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    if (failure)
        std::rethrow_exception(failure);
    return freed;
}

} // namespace pylora::test
