/*
 * Builds a PosixError from an error number, worded by the system.
 */
#include "PosixError.h"

#include "common/system/Failure.h"

namespace pylora {

PosixError::PosixError(int code) : Error(QString::fromLocal8Bit(system::errorText(code))), m_code(code) {}

} // namespace pylora
