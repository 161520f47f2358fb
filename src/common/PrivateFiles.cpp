#include "PrivateFiles.h"

#include "common/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::PrivateFiles {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString reasonText(UnsafeFileError::Reason reason)
{
    switch (reason) {
    case UnsafeFileError::Reason::NotRegular:
        return QStringLiteral("文件不是普通文件。");
    case UnsafeFileError::Reason::NotOwned:
        return QStringLiteral("文件不属于当前用户。");
    case UnsafeFileError::Reason::OpenToOthers:
        return QStringLiteral("文件对其他用户开放。");
    case UnsafeFileError::Reason::TooLarge:
        return QStringLiteral("文件过大。");
    }
    return {};
}

void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, data, size_t(remaining));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw PosixError(EIO);
        data += written;
        remaining -= written;
    }
}

} // namespace

UnsafeFileError::UnsafeFileError(Reason reason) : Error(reasonText(reason)), m_reason(reason) {}

void createFolder(const QString &path, Existing existing)
{
    const QString target = absoluteClean(path);
    const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString &part : parts) {
        prefix += QLatin1Char('/') + part;
        if (::mkdir(encoded(prefix).constData(), 0700) != 0 && errno != EEXIST)
            throw PosixError(errno);
    }
    struct stat status {};
    if (::lstat(encoded(target).constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw UnsafeFolderError();
    if ((status.st_mode & 077) == 0)
        return;
    if (existing == Existing::Refuse)
        throw UnsafeFolderError();
    // Narrowed through a descriptor, checked again, so that the folder changed is the folder tested.
    UniqueFd fd(::open(encoded(target).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid() || ::fchmod(fd.get(), 0700) != 0)
        throw UnsafeFolderError();
}

QByteArray readFile(const QString &path, qint64 cap, Modes modes)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw PosixError(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw PosixError(errno);
    using Reason = UnsafeFileError::Reason;
    if (!S_ISREG(status.st_mode))
        throw UnsafeFileError(Reason::NotRegular);
    if (status.st_uid != ::geteuid())
        throw UnsafeFileError(Reason::NotOwned);
    if (modes == Modes::OwnerOnly && (status.st_mode & 077) != 0)
        throw UnsafeFileError(Reason::OpenToOthers);
    if (status.st_size > cap)
        throw UnsafeFileError(Reason::TooLarge);

    QByteArray bytes;
    // The file may have grown since the check; it may not grow past the cap.
    if (!readAll(fd.get(), cap, bytes))
        throw UnsafeFileError(Reason::TooLarge);
    return bytes;
}

bool readAll(int fd, qint64 cap, QByteArray &out)
{
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw PosixError(errno);
        if (count == 0)
            return true;
        if (out.size() + count > cap)
            return false;
        out.append(buffer, count);
    }
}

void writeFile(const QString &path, const QByteArray &bytes, const QString &temporaryPrefix)
{
    const QString target = absoluteClean(path);
    const QString folder = QFileInfo(target).path();
    createFolder(folder);

    const QString temporary = folder + QLatin1Char('/') + temporaryPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray temporaryName = encoded(temporary);
    UniqueFd fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw PosixError(EIO);

    struct Cleanup {
        UniqueFd &fd;
        const QByteArray &name;
        ~Cleanup()
        {
            fd.reset();
            ::unlink(name.constData()); // nothing left after a successful rename
        }
    } cleanup{fd, temporaryName};

    writeAll(fd.get(), bytes);
    if (::fsync(fd.get()) != 0)
        throw PosixError(EIO);
    if (::rename(temporaryName.constData(), encoded(target).constData()) != 0)
        throw PosixError(EIO);
    syncFolder(folder);
}

void syncFolder(const QString &path)
{
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        throw PosixError(EIO);
}

} // namespace pylora::PrivateFiles
