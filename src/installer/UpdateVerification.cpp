#include "UpdateVerification.h"

#include "CodeManifest.h"
#include "FileAccess.h"
#include "MacUpdateError.h"
#include "common/PrivateFiles.h"
#include "PackageArchive.h"
#include "Sha256.h"
#include "UpdateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcUpdateVerification, "pylora.installer.verify")

namespace pylora::installer::UpdateFiles {

namespace {

constexpr qint64 MaximumInfoSize = 1024 * 1024;
constexpr qint64 MaximumManifestSize = 64 * 1024 * 1024;
constexpr qint64 MaximumSignatureFileSize = 4096;
constexpr qint64 MaximumBuildIdSize = 4096;

[[noreturn]] void throwIdentity() { throw MacUpdateError(QStringLiteral("更新 App 的身份或版本不匹配。")); }
[[noreturn]] void throwContent() { throw MacUpdateError(QStringLiteral("Developer ID 或 App 内容校验失败。")); }

bool isEditionIdentifier(const QString &bundleID)
{
    return bundleID == QLatin1String("works.vandrelle.pylora.macos") || bundleID == QLatin1String("works.vandrelle.pylora.macos.acceptance");
}

// Anonymous memory for a whole package, in huge pages where the system allows, so that
// filling a buffer of up to 1 GiB does not cost a page fault every 4 KiB.
class PackageBuffer {
public:
    explicit PackageBuffer(qsizetype size) : m_size(size)
    {
        if (size == 0)
            return;
        void *memory = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw PosixError(errno);
        ::madvise(memory, size_t(size), MADV_HUGEPAGE);
        m_data = static_cast<char *>(memory);
    }
    PackageBuffer(const PackageBuffer &) = delete;
    PackageBuffer &operator=(const PackageBuffer &) = delete;
    ~PackageBuffer()
    {
        if (m_data)
            ::munmap(m_data, size_t(m_size));
    }
    char *data() { return m_data; }
    qsizetype size() const { return m_size; }
    // A view of the bytes; valid while the buffer lives.
    QByteArray bytes() const { return QByteArray::fromRawData(m_data ? m_data : "", m_size); }

private:
    char *m_data = nullptr;
    qsizetype m_size = 0;
};

struct VerifiedPackage {
    std::unique_ptr<PackageBuffer> buffer;
    QString sha256;
    QByteArray bytes() const { return buffer->bytes(); }
};

enum class Digest { compute, skip };

// Reads the package once; the signature test and the digest run over that one buffer, on two
// threads, and extraction unpacks the very same bytes. Extraction has no use for the digest and
// skips it.
VerifiedPackage loadVerifiedPackage(const QString &package, const MacUpdateRelease &release, const UpdateKeys &keys, Digest digestMode)
{
    if (sodium_init() < 0)
        throw MacUpdateError(QStringLiteral("更新包签名无效，原服务保持运行。"));
    const UniqueFd fd(::open(QFile::encodeName(package).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw MacUpdateError(QStringLiteral("更新包不可读。"));
    const MacUpdateError sizeOrPermission(QStringLiteral("更新包大小或权限不符。"));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 022) != 0 || status.st_size != release.size)
        throw sizeOrPermission;

    VerifiedPackage result;
    result.buffer = std::make_unique<PackageBuffer>(qsizetype(status.st_size));
    PackageBuffer &buffer = *result.buffer;
    const auto *start = reinterpret_cast<const unsigned char *>(buffer.data());

    // The digest follows the read chunk by chunk on a second thread; the signature needs every
    // byte and is checked once the read is done, while the digest finishes.
    std::mutex mutex;
    std::condition_variable progressed;
    qsizetype available = 0;
    bool finished = false;
    QByteArray digest;
    std::thread hasher([&] {
        if (digestMode == Digest::skip)
            return;
        Sha256 hash;
        qsizetype hashed = 0;
        for (;;) {
            qsizetype until = 0;
            bool done = false;
            {
                std::unique_lock lock(mutex);
                progressed.wait(lock, [&] { return available > hashed || finished; });
                until = available;
                done = finished;
            }
            hash.add(start + hashed, size_t(until - hashed));
            hashed = until;
            if (done)
                break;
        }
        digest = hash.finish();
    });
    const auto publish = [&](qsizetype used, bool done) {
        {
            std::lock_guard lock(mutex);
            available = used;
            finished = done;
        }
        progressed.notify_one();
    };

    qsizetype used = 0;
    int failure = 0; // errno of a read error, -1 for a size change
    constexpr qsizetype Chunk = 8 * 1024 * 1024;
    while (used < buffer.size()) {
        const ssize_t count = ::read(fd.get(), buffer.data() + used, size_t(qMin(Chunk, buffer.size() - used)));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            failure = count < 0 ? errno : -1; // shrank since the check
            break;
        }
        used += count;
        publish(used, false);
    }
    char extra = 0;
    if (failure == 0 && ::read(fd.get(), &extra, 1) > 0)
        failure = -1; // grew since the check
    publish(used, true);
    const bool signed_ = failure == 0 && signatureIsValid(result.bytes(), release.signature, keys.update);
    hasher.join();
    if (failure > 0)
        throw PosixError(failure);
    if (failure < 0)
        throw sizeOrPermission;
    if (!signed_)
        throw MacUpdateError(QStringLiteral("更新包签名无效，原服务保持运行。"));
    if (digestMode == Digest::compute) {
        if (digest.isEmpty())
            throw PosixError(ENOMEM); // the only way libcrypto fails a digest here
        result.sha256 = files::hex(digest);
    }
    return result;
}

// A small file below the bundle, read without following links; nothing when it cannot be.
std::optional<QByteArray> readBundleFile(int rootFd, const QString &relative, qint64 cap)
{
    const UniqueFd fd = files::openBeneath(rootFd, relative, O_RDONLY | O_NONBLOCK);
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > cap)
        return std::nullopt;
    QByteArray bytes;
    try {
        if (!PrivateFiles::readAll(fd.get(), cap, bytes))
            return std::nullopt;
    } catch (const PosixError &) {
        return std::nullopt;
    }
    return bytes;
}

bool hasStringValue(const QJsonObject &info, const char *key, const QString &expected)
{
    const QJsonValue value = info.value(QLatin1String(key));
    return value.isString() && !expected.isEmpty() && value.toString() == expected;
}

void verifyCodeSignature(int rootFd, const QString &bundleID, const QString &build, const QString &version, const UpdateKeys &keys)
{
    const QString folder = CodeManifest::signatureFolder();
    // The signature folder holds the manifest and its signature and nothing else.
    const UniqueFd signatureDir = files::openBeneath(rootFd, folder, O_RDONLY | O_DIRECTORY);
    if (!signatureDir)
        throw BundleContentError(QStringLiteral("no code signature"));
    auto names = files::entryNames(signatureDir.get());
    std::sort(names.begin(), names.end());
    const std::vector<QByteArray> expectedNames{QFile::encodeName(CodeManifest::manifestName()), QFile::encodeName(CodeManifest::signatureName())};
    if (names != expectedNames)
        throw BundleContentError(QStringLiteral("unexpected files in the code signature folder"));

    const auto manifestBytes = readBundleFile(rootFd, folder + QLatin1Char('/') + CodeManifest::manifestName(), MaximumManifestSize);
    const auto signature = readBundleFile(rootFd, folder + QLatin1Char('/') + CodeManifest::signatureName(), MaximumSignatureFileSize);
    if (!manifestBytes || !signature || !signatureIsValid(*manifestBytes, QString::fromLatin1(signature->trimmed()), keys.appSigning))
        throw BundleContentError(QStringLiteral("the code manifest is not signed by the app signing key"));

    const CodeManifest manifest = CodeManifest::parse(*manifestBytes);
    if (manifest.bundleIdentifier != bundleID || manifest.build != build || manifest.version != version)
        throw BundleContentError(QStringLiteral("the code manifest names another bundle or build"));
    const QList<CodeManifestEntry> found = CodeManifest::scan(rootFd);
    if (found != manifest.entries) {
        QString first;
        for (qsizetype i = 0; i < qMax(found.size(), manifest.entries.size()) && first.isEmpty(); ++i) {
            if (i >= found.size() || i >= manifest.entries.size() || found.at(i) != manifest.entries.at(i))
                first = i < found.size() ? found.at(i).path : manifest.entries.at(i).path;
        }
        throw BundleContentError(QStringLiteral("the bundle differs from its code manifest at ") + first);
    }
}

} // namespace

bool signatureIsValid(const QByteArray &data, const QString &signature, const QString &publicKey)
{
    if (sodium_init() < 0)
        return false;
    const auto key = decodeBase64(publicKey);
    const auto signatureBytes = decodeBase64(signature);
    if (!key || !signatureBytes || key->size() != crypto_sign_PUBLICKEYBYTES || signatureBytes->size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signatureBytes->constData()),
                                       reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                                       reinterpret_cast<const unsigned char *>(key->constData()))
        == 0;
}

QString verifyPackage(const QString &package, const MacUpdateRelease &release, const UpdateKeys &keys)
{
    return loadVerifiedPackage(package, release, keys, Digest::compute).sha256;
}

QString verifyApp(const QString &app, const QString &bundleID, const QString &build, const UpdateKeys &keys)
{
    if (!isEditionIdentifier(bundleID))
        throwIdentity();
    // No link anywhere on the way and no "." or ".." parts.
    const QString clean = QDir::cleanPath(app);
    const QString given = app.endsWith(QLatin1Char('/')) && app.size() > 1 ? app.chopped(1) : app;
    if (!QDir::isAbsolutePath(app) || given != clean || QFileInfo(clean).canonicalFilePath() != clean)
        throwIdentity();
    const UniqueFd root = files::openDirectoryWithoutLinks(clean);
    if (!root)
        throwIdentity();

    const auto infoBytes = readBundleFile(root.get(), QStringLiteral("Contents/Info.json"), MaximumInfoSize);
    QJsonParseError parseError{};
    const QJsonDocument document = infoBytes ? QJsonDocument::fromJson(*infoBytes, &parseError) : QJsonDocument();
    if (!infoBytes || parseError.error != QJsonParseError::NoError || !document.isObject())
        throwIdentity();
    const QJsonObject info = document.object();
    if (!hasStringValue(info, "CFBundleIdentifier", bundleID) || !hasStringValue(info, "CFBundleVersion", build)
        || !hasStringValue(info, UpdatePublicKeyInfoKey, keys.update) || !hasStringValue(info, AppSigningPublicKeyInfoKey, keys.appSigning))
        throwIdentity();

    try {
        verifyCodeSignature(root.get(), bundleID, build, info.value(QLatin1String("CFBundleShortVersionString")).toString(), keys);
    } catch (const Error &error) {
        qCWarning(lcUpdateVerification) << "code signature of" << clean << "refused:" << error.description();
        throwContent();
    }

    const UniqueFd buildIdFd = files::openBeneath(root.get(), QStringLiteral("Contents/Resources/Gateway/build-id"), O_RDONLY | O_NONBLOCK);
    if (!buildIdFd)
        throw PosixError(errno);
    QByteArray buildId;
    const MacUpdateError invalidBuild(QStringLiteral("Gateway 构建身份无效。"));
    if (!PrivateFiles::readAll(buildIdFd.get(), MaximumBuildIdSize, buildId))
        throw invalidBuild;
    const QString identity = QString::fromUtf8(buildId).trimmed();
    if (!QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{64}$")).match(identity).hasMatch())
        throw invalidBuild;
    return identity;
}

QString extract(const QString &package, const QString &transactionFolder, const MacUpdateRelease &release,
                const QString &bundleID, const UpdateKeys &keys)
{
    std::optional<VerifiedPackage> verified = loadVerifiedPackage(package, release, keys, Digest::skip);
    const QString mount = transactionFolder + QStringLiteral("/mount");
    secureDirectory(mount);
    // Whatever an earlier attempt left in the mount folder goes first.
    removeTree(mount);
    secureDirectory(mount);
    // Emptying the mount folder stands for detaching the image: done on every path.
    struct Detach {
        const QString &mount;
        ~Detach()
        {
            try {
                removeTree(mount);
                secureDirectory(mount);
            } catch (const Error &) {
            }
        }
    } detach{mount};

    try {
        PackageArchive::unpack(verified->bytes(), mount);
    } catch (const PackageArchive::ArchiveError &error) {
        qCWarning(lcUpdateVerification) << "package refused while unpacking:" << error.description();
        throwContent();
    }
    verified.reset(); // the package's memory is not needed past the unpack
    const QString mounted = mount + QStringLiteral("/Pylora.app");
    verifyApp(mounted, bundleID, release.build, keys);
    const QString candidate = transactionFolder + QStringLiteral("/candidate.app");
    removeTree(candidate);
    // The unpacked app is a private folder beside the candidate, emptied right after: moved
    // rather than copied, it keeps every file, mode and link it was verified with, and the
    // bundle is not written a second time. Copied only where the two are on different volumes.
    if (::rename(QFile::encodeName(mounted).constData(), QFile::encodeName(candidate).constData()) != 0) {
        if (errno != EXDEV)
            throw PosixError(errno);
        PackageArchive::copyTree(mounted, candidate);
    }
    return verifyApp(candidate, bundleID, release.build, keys);
}

} // namespace pylora::installer::UpdateFiles
