#pragma once

#include <chrono>

namespace pylora {

// The continuous clock: CLOCK_BOOTTIME keeps counting while the machine sleeps,
// so deadlines and grace periods include time spent suspended.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};

// A point on the continuous clock after which work should stop.
class Deadline {
public:
    Deadline() = default;
    static Deadline after(std::chrono::nanoseconds span) { return Deadline(BootClock::now() + span); }
    static Deadline at(BootClock::time_point point) { return Deadline(point); }

    bool hasPassed() const { return BootClock::now() >= m_point; }
    std::chrono::milliseconds remaining() const;
    BootClock::time_point point() const { return m_point; }

private:
    explicit Deadline(BootClock::time_point point) : m_point(point) {}
    BootClock::time_point m_point{};
};

} // namespace pylora
