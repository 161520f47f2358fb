#include "Failure.h"

#include <cstring>

namespace pylora::system {

Failure::Failure(int code) : m_code(code), m_text(errorText(code)) {}

std::string errorText(int code)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char *text = ::strerror_r(code, buffer, sizeof buffer);
    return text ? text : buffer;
}

} // namespace pylora::system
