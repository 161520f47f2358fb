/*
 * A test-build hook that records a named point and stops the process when the environment asks for
 * that point. Without PYLORA_TEST_HOOKS the body is empty.
 */
#include "TestHooks.h"

#ifdef PYLORA_TEST_HOOKS
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pylora::testhooks {

void stopPoint([[maybe_unused]] const char *point)
{
#ifdef PYLORA_TEST_HOOKS
    const char *wanted = std::getenv("PYLORA_TEST_STOP_AT");
    if (!wanted || std::strcmp(wanted, point) != 0)
        return;
    if (const char *report = std::getenv("PYLORA_TEST_STOP_REPORT")) {
        char line[256];
        const int length = std::snprintf(line, sizeof line, "%s %d\n", point, int(::getpid()));
        const int fd = ::open(report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // A line that snprintf had to cut short (256 bytes or more) is not written at all, yet
            // the process still stops.
            if (length > 0 && length < int(sizeof line))
                (void)!::write(fd, line, size_t(length));
            ::close(fd);
        }
    }
    ::raise(SIGSTOP);
#endif
}

} // namespace pylora::testhooks
