#pragma once

#include <cstddef>

namespace pylora::system {

// Fills `bytes` from the kernel's random source; false when it gives fewer than `size` bytes.
bool randomBytes(unsigned char *bytes, size_t size);

} // namespace pylora::system
