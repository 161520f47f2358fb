#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace pylora::management {

// What one awaited request ended with: its reply, or what it threw. The failure is kept rather
// than thrown on, so that the caller first checks that it still exists and still holds the
// client the request went through, and only then decides whether and how to publish it.
template <typename T>
struct Attempt {
    std::optional<T> reply;
    std::exception_ptr failure;
};

template <>
struct Attempt<void> {
    std::exception_ptr failure;
};

// Awaits `request` (already running: tasks start when called) and captures its outcome.
template <typename T>
QCoro::Task<Attempt<T>> attempt(QCoro::Task<T> request)
{
    Attempt<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(request);
        else
            outcome.reply = co_await std::move(request);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace pylora::management
