#include "BootClock.h"

#include <time.h>

namespace pylora {

BootClock::time_point BootClock::now() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::chrono::milliseconds Deadline::remaining() const
{
    const auto left = m_point - BootClock::now();
    if (left <= BootClock::duration::zero())
        return std::chrono::milliseconds::zero();
    // Round up so that a wait for `remaining()` never ends just before the deadline.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

} // namespace pylora
