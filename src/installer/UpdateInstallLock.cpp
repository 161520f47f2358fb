#include "UpdateInstallLock.h"

#include "MacUpdateError.h"
#include "UpdateFiles.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace pylora::installer {

UpdateInstallLock::UpdateInstallLock(const QString &state)
{
    UpdateFiles::secureDirectory(state);
    m_descriptor = lockFile(state + QLatin1Char('/') + fileName(), QStringLiteral("安装助手仍在运行，请等待安装结束。"));
}

UniqueFd tryLockFile(const QString &path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw PosixError(EACCES);
    // flock locks belong to the open file, so a second open in this very process is refused too.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

UniqueFd lockFile(const QString &path, const QString &busyMessage)
{
    UniqueFd fd = tryLockFile(path);
    if (!fd)
        throw MacUpdateError(busyMessage);
    return fd;
}

} // namespace pylora::installer
