#pragma once

#include "common/Error.h"

namespace pylora {

// A failed system call: the error number and the system's own wording of it.
class PosixError : public Error {
public:
    explicit PosixError(int code);

    int code() const noexcept { return m_code; }

private:
    int m_code;
};

} // namespace pylora
