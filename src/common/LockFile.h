#pragma once

#include "common/UniqueFd.h"

#include <QString>

namespace pylora {

// Tries an exclusive non-blocking flock on a lock file, held for as long as the returned
// descriptor stays open. The file is created 0600, never opened through a link, and must be a
// regular file of this user. When flock refuses, returns an invalid descriptor with errno set
// to flock's error (EWOULDBLOCK: another holder). Throws PosixError(EACCES) when the file
// cannot be opened or is not acceptable, whatever the reason.
UniqueFd tryLockFile(const QString &path);

} // namespace pylora
