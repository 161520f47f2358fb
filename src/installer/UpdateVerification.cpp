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

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>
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

// Fills the buffer from the file on a few threads, each reading its own share with pread: one
// thread copying from the page cache and faulting in fresh pages is the slowest part of the load.
// Returns 0, the errno of a read error, or -1 when the file ended early.
int readWhole(int fd, PackageBuffer &buffer)
{
    constexpr qsizetype Chunk = 8 * 1024 * 1024;
    const qsizetype size = buffer.size();
    const unsigned readers = unsigned(std::clamp<qsizetype>(size / (4 * 1024 * 1024), 1, 4));
    std::atomic<int> failure{0};
    const auto readShare = [&](unsigned index) {
        const qsizetype share = size / readers;
        qsizetype offset = share * index;
        const qsizetype end = index + 1 == readers ? size : offset + share;
        while (offset < end && failure.load() == 0) {
            const ssize_t count = ::pread(fd, buffer.data() + offset, size_t(qMin(Chunk, end - offset)), off_t(offset));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                int expected = 0;
                failure.compare_exchange_strong(expected, count < 0 ? errno : -1); // -1: shrank since the check
                return;
            }
            offset += count;
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned index = 1; index < readers; ++index) {
            try {
                threads.emplace_back(readShare, index);
            } catch (const std::system_error &) {
                readShare(index); // no thread to spare: this one reads that share too
            }
        }
        readShare(0);
    } // joined here
    return failure.load();
}

// Reads the package once; the signature test and the digest run over that one buffer, the
// digest on a second thread while the signature is checked, and extraction unpacks the very
// same bytes. Extraction has no use for the digest and skips it.
VerifiedPackage loadVerifiedPackage(const QString &package, const MacUpdateRelease &release, const UpdateKeys &keys, Digest digestMode)
{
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
    int failure = readWhole(fd.get(), *result.buffer);
    char extra = 0;
    if (failure == 0 && ::pread(fd.get(), &extra, 1, off_t(status.st_size)) > 0)
        failure = -1; // grew since the check
    if (failure > 0)
        throw PosixError(failure);
    if (failure < 0)
        throw sizeOrPermission;

    const QByteArray bytes = result.bytes();
    QByteArray digest;
    std::optional<std::jthread> hasher; // joined on every way out
    if (digestMode == Digest::compute) {
        const auto hashAll = [&] {
            Sha256 hash;
            hash.add(bytes.constData(), size_t(bytes.size()));
            digest = hash.finish();
        };
        try {
            hasher.emplace(hashAll);
        } catch (const std::system_error &) {
            hashAll();
        }
    }
    const bool signed_ = signatureIsValid(bytes, release.signature, keys.update);
    if (hasher)
        hasher->join();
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

void verifyCodeSignature(int rootFd, const QString &bundleID, const QString &build, const QString &version, const UpdateKeys &keys,
                         FileDigests *digests)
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
    const QList<CodeManifestEntry> found = CodeManifest::scan(rootFd, digests);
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
    constexpr qsizetype KeySize = 32;
    constexpr qsizetype SignatureSize = 64;
    const auto key = decodeBase64(publicKey);
    const auto signatureBytes = decodeBase64(signature);
    if (!key || !signatureBytes || key->size() != KeySize || signatureBytes->size() != SignatureSize)
        return false;
    // libcrypto, not libsodium: its SHA-512 takes a third less time over a package of hundreds of MiB.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(key->constData()), size_t(KeySize)),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signatureBytes->constData()), size_t(SignatureSize),
                            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
        == 1;
}

QString verifyPackage(const QString &package, const MacUpdateRelease &release, const UpdateKeys &keys)
{
    return loadVerifiedPackage(package, release, keys, Digest::compute).sha256;
}

namespace {

QString verifyApp(const QString &app, const QString &bundleID, const QString &build, const UpdateKeys &keys, FileDigests *digests)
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
        verifyCodeSignature(root.get(), bundleID, build, info.value(QLatin1String("CFBundleShortVersionString")).toString(), keys,
                            digests);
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

} // namespace

QString verifyApp(const QString &app, const QString &bundleID, const QString &build, const UpdateKeys &keys)
{
    return verifyApp(app, bundleID, build, keys, nullptr);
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
    // The candidate is the verified tree moved, not a copy: its files are not read again unless changed.
    FileDigests digests;
    verifyApp(mounted, bundleID, release.build, keys, &digests);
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
    return verifyApp(candidate, bundleID, release.build, keys, &digests);
}

} // namespace pylora::installer::UpdateFiles
