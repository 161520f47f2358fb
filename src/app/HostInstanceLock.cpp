#include "HostInstanceLock.h"

#include "common/LockFile.h"
#include "common/PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::app {

namespace {

constexpr int MaximumPosixCode = 133; // EHWPOISON, the last code Linux defines

int currentErrno()
{
    const int code = errno;
    return code > 0 && code <= MaximumPosixCode ? code : EIO;
}

} // namespace

std::optional<qint32> HostInstanceLock::parseHolder(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes).trimmed();
    qsizetype start = 0;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')))
        start = 1;
    if (start >= text.size())
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    // QString::toInt takes a leading '+' too and rejects values beyond 32 bits.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}

std::shared_ptr<HostInstanceLock> HostInstanceLock::acquire(const QString &folder)
{
    PrivateFiles::createFolder(folder, PrivateFiles::Existing::Narrow);
    const QString path = QDir(folder).filePath(QLatin1String(FileName));
    UniqueFd file = tryLockFile(path);
    if (!file) {
        if (errno == EWOULDBLOCK) {
            char buffer[32];
            // The holder's descriptor is not ours: read the pid through one of our own.
            const UniqueFd reader(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            const ssize_t count = reader ? ::pread(reader.get(), buffer, sizeof buffer, 0) : -1;
            throw HostInstanceAlreadyRunning(count > 0 ? parseHolder(QByteArray(buffer, int(count))) : std::nullopt);
        }
        throw PosixError(currentErrno());
    }
    if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0)
        throw PosixError(currentErrno());
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    // A failed write is a short one: either way the file does not name its holder.
    if (::pwrite(file.get(), text.constData(), size_t(text.size()), 0) < text.size())
        throw PosixError(EIO);
    return std::shared_ptr<HostInstanceLock>(new HostInstanceLock(std::move(file)));
}

} // namespace pylora::app
