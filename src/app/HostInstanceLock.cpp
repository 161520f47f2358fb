#include "HostInstanceLock.h"

#include <QDir>

#include <cerrno>
#include <cstring>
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

// mkdir -p with 0700 for the folders it creates.
void createFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path.at(i) != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            throw PosixError(currentErrno());
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
    int fd;
};

} // namespace

PosixError::PosixError(int code) : Error(QString::fromLocal8Bit(::strerror(code))), m_code(code) {}

HostInstanceLock::~HostInstanceLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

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
    createFolder(folder);
    Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0)
        throw PosixError(currentErrno());
    struct stat info{};
    if (::fstat(dir.fd, &info) != 0 || info.st_uid != ::geteuid())
        throw PosixError(EACCES);

    Descriptor file(::openat(dir.fd, FileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0)
        throw PosixError(currentErrno());
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        throw PosixError(EACCES);

    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            char buffer[32];
            const ssize_t count = ::pread(file.fd, buffer, sizeof buffer, 0);
            throw HostInstanceAlreadyRunning(count > 0 ? parseHolder(QByteArray(buffer, int(count))) : std::nullopt);
        }
        throw PosixError(currentErrno());
    }
    if (::fchmod(dir.fd, 0700) != 0 || ::fchmod(file.fd, 0600) != 0 || ::ftruncate(file.fd, 0) != 0)
        throw PosixError(currentErrno());
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    // A failed write is a short one: either way the file does not name its holder.
    if (::pwrite(file.fd, text.constData(), size_t(text.size()), 0) < text.size())
        throw PosixError(EIO);
    return std::shared_ptr<HostInstanceLock>(new HostInstanceLock(file.release()));
}

} // namespace pylora::app
