#include "PosixError.h"

#include <cstring>

namespace pylora {

namespace {
QString systemText(int code)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char *text = strerror_r(code, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text ? text : buffer);
}
} // namespace

PosixError::PosixError(int code) : Error(systemText(code)), m_code(code) {}

} // namespace pylora
