/*
 * Takes the installer's cross-process lock, making the state folder private before the lock file
 * is opened inside it.
 */
#include "UpdateInstallLock.h"

#include "MacUpdateError.h"
#include "UpdateFiles.h"

namespace pylora::installer {

UpdateInstallLock::UpdateInstallLock(const QString &state)
{
    UpdateFiles::secureDirectory(state);
    m_descriptor = lockFile(state + QLatin1Char('/') + fileName(), QStringLiteral("安装助手仍在运行，请等待安装结束。"));
}

UniqueFd lockFile(const QString &path, const QString &busyMessage)
{
    // An invalid descriptor means another holder has the lock.
    UniqueFd fd = tryLockFile(path);
    if (!fd)
        throw MacUpdateError(busyMessage);
    return fd;
}

} // namespace pylora::installer
