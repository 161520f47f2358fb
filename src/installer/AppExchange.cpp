/*
 * Swaps two paths atomically with Linux renameat2 and RENAME_EXCHANGE. It also provides a probe
 * that tries the swap once on two empty scratch folders, so that an unsupported volume is found
 * before anything is stopped.
 */
#include "AppExchange.h"

#include "MacUpdateError.h"
#include "UpdateFiles.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
// This supplies the exchange flag when the system headers do not define it.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace pylora::installer::AppExchange {

void exchange(const QString &first, const QString &second)
{
    const QByteArray a = QFile::encodeName(first), b = QFile::encodeName(second);
    // Both paths are taken relative to the current directory through AT_FDCWD.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) != 0)
        throw PosixError(errno);
}

void probe(const QString &firstPath, const QString &secondPath)
{
    // Leftovers from an earlier probe are removed first; otherwise mkdir would fail with EEXIST.
    UpdateFiles::removeTree(firstPath);
    UpdateFiles::removeTree(secondPath);
    const QByteArray first = QFile::encodeName(firstPath);
    const QByteArray second = QFile::encodeName(secondPath);
    if (::mkdir(first.constData(), 0700) != 0)
        throw PosixError(errno);
    if (::mkdir(second.constData(), 0700) != 0) {
        // errno is saved before rmdir, which could overwrite it.
        const int error = errno;
        ::rmdir(first.constData());
        throw PosixError(error);
    }
    const int result = ::renameat2(AT_FDCWD, first.constData(), AT_FDCWD, second.constData(), RENAME_EXCHANGE);
    // errno is captured right after the exchange, because the cleanup rmdir calls below can change
    // it.
    const int error = errno;
    ::rmdir(first.constData());
    ::rmdir(second.constData());
    if (result == 0)
        return;
    // These error numbers mean the kernel or file system lacks the exchange, so they get the
    // user-facing message; any other failure stays a PosixError.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        throw MacUpdateError(QStringLiteral("App 所在的磁盘不支持原子替换，安装已取消。"));
    throw PosixError(error);
}

} // namespace pylora::installer::AppExchange
