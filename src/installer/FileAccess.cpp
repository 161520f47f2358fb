/*
 * Opens files and folders by descriptor without following symbolic links, and lists the names in
 * an open folder. openBeneath walks a relative path one component at a time, opening each step
 * relative to the descriptor of the step before. openDirectoryWithoutLinks asks the kernel to
 * refuse links anywhere on the path in one call, and falls back to checking only the last
 * component. entryNames reads through a duplicate descriptor, so the caller's own stays usable.
 */
#include "FileAccess.h"

#include "MacUpdateError.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pylora::installer::files {

UniqueFd openBeneath(int rootFd, const QString &relative, int flags)
{
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty path or any "." or ".." component fails with EINVAL, so the walk can only descend;
    // "a//b" gives two parts because empty pieces are skipped.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."))) {
        errno = EINVAL;
        return {};
    }
    UniqueFd current;
    int at = rootFd;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        const bool last = i == parts.size() - 1;
        // Every component but the last must be a real folder, since O_DIRECTORY with O_NOFOLLOW
        // fails on a link. Only the last one gets the caller's flags.
        const int openFlags = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        UniqueFd next(::openat(at, name.constData(), openFlags));
        if (!next)
            return {};
        current = std::move(next);
        // `current` keeps alive the descriptor that `at` names for the next openat.
        at = current.get();
    }
    return current;
}

UniqueFd openDirectory(const QString &path)
{
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openDirectoryWithoutLinks(const QString &path)
{
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, QFile::encodeName(path).constData(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        return openDirectory(path); // an older kernel, or a filter refusing the call
    return UniqueFd(int(fd));
}

std::vector<QByteArray> entryNames(int dirFd)
{
    std::vector<QByteArray> names;
    // fdopendir takes over its descriptor and closedir closes it, so a duplicate is handed over
    // and dirFd stays open. The duplicate shares dirFd's read position, hence the rewinddir.
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        throw PosixError(errno);
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        const int error = errno;
        ::close(listFd);
        throw PosixError(error);
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart after the loop.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw PosixError(error);
    return names;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace pylora::installer::files
