#pragma once

#include "common/LockFile.h"

#include <QString>

namespace pylora::installer {

// The cross-process lock of an installer run: `update-installer.lock` in the state folder.
// An instance exists only while it holds the lock; destroying it releases the lock. Nobody
// waits for it: a busy lock is reported at once.
class UpdateInstallLock {
public:
    // Makes the state folder private, opens the lock file (created 0600, never through a
    // link) and takes an exclusive non-blocking flock.
    // Throws the error of UpdateFiles::secureDirectory, PosixError(EACCES) when the file
    // cannot be opened, MacUpdateError "安装助手仍在运行，请等待安装结束。" when it is held.
    explicit UpdateInstallLock(const QString &state);

    UpdateInstallLock(const UpdateInstallLock &) = delete;
    UpdateInstallLock &operator=(const UpdateInstallLock &) = delete;

    int descriptor() const { return m_descriptor.get(); }

    static QString fileName() { return QStringLiteral("update-installer.lock"); }

private:
    UniqueFd m_descriptor;
};

// tryLockFile(), throwing MacUpdateError(`busyMessage`) when the lock is not taken.
UniqueFd lockFile(const QString &path, const QString &busyMessage);

} // namespace pylora::installer
