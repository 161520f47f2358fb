/*
 * Fills the buffer from getrandom in a loop, because one call may return fewer bytes than asked or
 * be interrupted by a signal.
 */
#include "Random.h"

#include <cerrno>
#include <sys/random.h>

namespace pylora::system {

bool randomBytes(unsigned char *bytes, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::getrandom(bytes + filled, size - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        filled += size_t(n);
    }
    return true;
}

} // namespace pylora::system
