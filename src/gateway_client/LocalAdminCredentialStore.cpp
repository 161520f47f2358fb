#include "LocalAdminCredentialStore.h"

#include "GatewayAdminError.h"
#include "common/PrivateFiles.h"
#include "common/Text.h"
#include "installer/PyloraPaths.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringDecoder>

#include <ctime>
#include <optional>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcGatewayCredential, "pylora.gateway.credential")

namespace pylora::gateway {

namespace {

constexpr qint64 maximumTokenFileSize = 4096;
constexpr qsizetype tokenLength = 64;
// File times come from a coarse clock: two writes within one of its ticks can leave the same
// times. A file changed this recently is read again rather than trusted by its times.
constexpr time_t settleSeconds = 2;

// The cause goes to the log and stays on the error; it never holds the token's text.
[[noreturn]] void throwUnavailable(const QString &path, const QString &cause)
{
    qCWarning(lcGatewayCredential).noquote() << "The local admin token in" << path << "cannot be used:" << cause;
    throw GatewayAdminError::localAdminCredentialUnavailable(cause);
}

// What lstat says of the file: any write, replacement, permission or owner change alters it
// (a write or chmod moves the change time, which no one can set back).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size && mode == other.mode
            && owner == other.owner && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec
            && changed.tv_nsec == other.changed.tv_nsec;
    }
    bool settled() const
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return modified.tv_sec + settleSeconds < now.tv_sec;
    }
};

std::optional<FileIdentity> identityOf(const QByteArray &path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_uid, status.st_mtim, status.st_ctim};
}

// The last token read, for the file it came from. Every client asks for the token before each
// request; an unchanged file gives the same answer, so its checks need not run again.
struct CachedToken {
    QString path;
    FileIdentity identity;
    QString token;
};
QMutex cacheMutex;
std::optional<CachedToken> cache;

QString readTokenFile(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = PrivateFiles::readFile(path, maximumTokenFileSize);
    } catch (const Error &error) {
        throwUnavailable(path, error.description());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throwUnavailable(path, QStringLiteral("not UTF-8"));
    const QString token = text.trimmed();
    // Characters, not code units: a code unit count is only a lower bound.
    const qsizetype length = graphemeCount(token);
    if (length != tokenLength)
        throwUnavailable(path, QStringLiteral("%1 characters instead of %2").arg(length).arg(tokenLength));
    return token;
}

} // namespace

LocalAdminCredentialStore::LocalAdminCredentialStore()
    : m_tokenPath(installer::PyloraPaths::state() + QStringLiteral("/local-admin-token"))
{
}

QString LocalAdminCredentialStore::readToken() const
{
    const QByteArray path = QFile::encodeName(m_tokenPath);
    const auto before = identityOf(path);
    if (before) {
        const QMutexLocker lock(&cacheMutex);
        if (cache && cache->identity == *before && cache->path == m_tokenPath)
            return cache->token;
    }
    QString token;
    try {
        token = readTokenFile(m_tokenPath);
    } catch (...) {
        const QMutexLocker lock(&cacheMutex);
        if (cache && cache->path == m_tokenPath)
            cache.reset();
        throw;
    }
    // Kept only when the file read is the one looked at, unchanged meanwhile and not just written.
    const auto after = identityOf(path);
    if (before && after && *before == *after && after->settled()) {
        const QMutexLocker lock(&cacheMutex);
        cache = CachedToken{m_tokenPath, *after, token};
    }
    return token;
}

} // namespace pylora::gateway
