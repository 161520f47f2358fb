/*
 * Builds, serializes and parses a manifest of a bundle folder. It records every folder, file and
 * symbolic link with its mode, each file with its size and SHA-256, and each link with its target.
 * scan duplicates the bundle descriptor and hands it to a Scanner, which records the root, walks
 * the tree without following links, then hashes the files on up to four threads. FileDigests
 * caches digests by device and inode, reusing one only while size, modification time and change
 * time are unchanged. scan, serialize and parse all sort entries by path, so manifests of the same
 * tree list entries in the same order.
 */
#include "CodeManifest.h"

#include "FileAccess.h"
#include "MacUpdateError.h"
#include "Sha256.h"
#include "common/WireTexts.h"

#include "common/Json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace pylora::installer {

namespace {

constexpr WireTexts kinds(std::array{
    std::pair{CodeManifestEntry::Kind::Directory, "directory"},
    std::pair{CodeManifestEntry::Kind::File, "file"},
    std::pair{CodeManifestEntry::Kind::SymbolicLink, "symlink"},
});

// This records the entry's index in the entry list along with the device and inode the walk saw,
// so that hashing can tell whether a different file now sits at that path.
struct PendingFile {
    qsizetype entry;
    dev_t device;
    ino_t inode;
};

// A folder's, file's or link's own entry; the mode of a link means nothing and is not checked.
CodeManifestEntry describe(const QString &path, const struct stat &status)
{
    // Files, folders and links with setuid or setgid are refused outright rather than recorded.
    if ((status.st_mode & (S_ISUID | S_ISGID)) != 0)
        throw BundleContentError(QStringLiteral("setuid or setgid bit on ") + path);
    // Anyone else who may write a folder may put entries in it, and a file may be changed.
    if (!S_ISLNK(status.st_mode) && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw BundleContentError(QStringLiteral("writable by group or others: ") + path);
    CodeManifestEntry entry;
    entry.path = path;
    // Only permission, setuid/setgid and sticky bits are kept: a st_mode of 0100755 becomes 0755.
    entry.mode = int(status.st_mode & 07777);
    return entry;
}

// The calls must come in this order: addRoot, walk, hashFiles, then takeEntries. takeEntries moves
// the list out, so the scanner cannot be reused afterwards.
class Scanner {
public:
    Scanner(UniqueFd root, FileDigests *digests) : m_root(std::move(root)), m_digests(digests) {}

    // The bundle folder itself, under the path ".".
    void addRoot()
    {
        struct stat status {};
        if (::fstat(m_root.get(), &status) != 0 || !S_ISDIR(status.st_mode))
            throw BundleContentError(QStringLiteral("cannot inspect the bundle folder"));
        CodeManifestEntry entry = describe(QStringLiteral("."), status);
        entry.kind = CodeManifestEntry::Kind::Directory;
        m_entries.append(entry);
    }

    void walk(int dirFd, const QString &prefix)
    {
        for (const QByteArray &rawName : files::entryNames(dirFd)) {
            const QString name = QFile::decodeName(rawName);
            // Top-level names carry no prefix, so paths look like "Contents/Info.plist", never
            // "./Contents/Info.plist".
            const QString path = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
            struct stat status {};
            // AT_SYMLINK_NOFOLLOW makes a link describe itself rather than what it points to.
            if (::fstatat(dirFd, rawName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                throw BundleContentError(QStringLiteral("cannot inspect ") + path);
            CodeManifestEntry entry = describe(path, status);
            if (S_ISDIR(status.st_mode)) {
                entry.kind = CodeManifestEntry::Kind::Directory;
                m_entries.append(entry);
                // The signature folder's own mode is covered; what it holds is the signature.
                if (path == CodeManifest::signatureFolder())
                    continue;
                // O_NOFOLLOW and O_DIRECTORY make the open fail if the folder was replaced by a
                // link after fstatat, instead of descending through it.
                UniqueFd sub(::openat(dirFd, rawName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub)
                    throw BundleContentError(QStringLiteral("cannot open ") + path);
                walk(sub.get(), path);
            } else if (S_ISREG(status.st_mode)) {
                entry.kind = CodeManifestEntry::Kind::File;
                entry.size = status.st_size;
                // The index is taken before the append, so it is the position of the entry
                // appended on the next line.
                m_files.push_back({m_entries.size(), status.st_dev, status.st_ino});
                m_entries.append(entry);
            } else if (S_ISLNK(status.st_mode)) {
                entry.kind = CodeManifestEntry::Kind::SymbolicLink;
                // The buffer is one byte larger than the size lstat reported. A result that fills
                // it means the target grew meanwhile: st_size 10 gives a buffer of 11, and a read
                // of 11 bytes is refused.
                QByteArray target(qsizetype(status.st_size) + 1, Qt::Uninitialized);
                const ssize_t length = ::readlinkat(dirFd, rawName.constData(), target.data(), size_t(target.size()));
                if (length < 0 || length >= target.size())
                    throw BundleContentError(QStringLiteral("cannot read link ") + path);
                entry.target = QFile::decodeName(target.left(length));
                if (!linkStaysInside(path, entry.target))
                    throw BundleContentError(QStringLiteral("link leaves the bundle: ") + path);
                m_entries.append(entry);
            } else {
                // Devices, FIFOs and sockets stop the scan.
                throw BundleContentError(QStringLiteral("not a file, folder or link: ") + path);
            }
        }
    }

    void hashFiles()
    {
        // Large files first, so that one big file does not start last on a single thread.
        std::sort(m_files.begin(), m_files.end(),
                  [&](const PendingFile &a, const PendingFile &b) { return m_entries.at(a.entry).size > m_entries.at(b.entry).size; });
        // Workers write their own entries through one pointer taken here, so that no thread
        // makes the list detach while others use it.
        m_entryData = m_entries.data();
        // hardware_concurrency may return 0, so the count is held between 1 and 4 threads, the
        // calling thread included.
        const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
        std::vector<std::thread> threads;
        // Starting at 1 counts the calling thread, and the file count caps the total: with two
        // files, at most one extra thread starts.
        for (unsigned i = 1; i < threadCount && i < m_files.size(); ++i) {
            try {
                threads.emplace_back([this] { hashWork(); });
            } catch (const std::system_error &) {
                break; // no thread to spare: fewer workers, never a joinable thread left behind
            }
        }
        // The calling thread hashes too, and joins only after its own share runs out.
        hashWork();
        for (std::thread &thread : threads)
            thread.join();
        // The error is thrown only after every thread has joined, so no worker still writes to the
        // entries.
        if (!m_failure.isEmpty())
            throw BundleContentError(m_failure);
    }

    QList<CodeManifestEntry> takeEntries()
    {
        // Entries are sorted by QString comparison, which orders by UTF-16 code units.
        std::sort(m_entries.begin(), m_entries.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
        return std::move(m_entries);
    }

private:
    void hashWork()
    {
        // Each worker gets its own 1 MiB buffer, so reads need no locking.
        auto buffer = std::make_unique<unsigned char[]>(BufferSize);
        for (;;) {
            // fetch_add gives each file index to exactly one worker.
            const size_t index = m_next.fetch_add(1);
            // After any failure the other workers stop at their next file rather than hashing the
            // rest.
            if (index >= m_files.size() || m_failed.load())
                return;
            const PendingFile &pending = m_files[index];
            CodeManifestEntry &entry = m_entryData[pending.entry];
            const QString failure = hashOne(pending, entry, buffer.get());
            if (!failure.isEmpty()) {
                std::lock_guard lock(m_failureMutex);
                // Only the first failure is kept; later ones are dropped under the same lock.
                if (m_failure.isEmpty())
                    m_failure = failure;
                m_failed = true;
                return;
            }
        }
    }

    // Returns the failure, or nothing. The file is opened anew below the root and must be the
    // very file the walk saw, unchanged.
    QString hashOne(const PendingFile &pending, CodeManifestEntry &entry, unsigned char *buffer)
    {
        // The clock is read before opening the file, so remember can refuse a digest if the file
        // was changed at or after this moment.
        const timespec readFrom = m_digests ? FileDigests::now() : timespec{};
        // O_NONBLOCK keeps the open from waiting if the path was replaced by a FIFO; the S_ISREG
        // check below then refuses it.
        const UniqueFd fd = files::openBeneath(m_root.get(), entry.path, O_RDONLY | O_NONBLOCK);
        struct stat status {};
        // Device, inode, size and mode must all still match what the walk recorded.
        if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != pending.device
            || status.st_ino != pending.inode || status.st_size != entry.size || int(status.st_mode & 07777) != entry.mode)
            return QStringLiteral("file changed while it was read: ") + entry.path;
        if (m_digests) {
            if (auto known = m_digests->find(status)) {
                entry.sha256 = *std::move(known);
                return {};
            }
        }
        Sha256 hash;
        qint64 total = 0;
        for (;;) {
            const ssize_t count = ::read(fd.get(), buffer, BufferSize);
            // A read interrupted by a signal is retried rather than treated as failure.
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return QStringLiteral("cannot read ") + entry.path;
            if (count == 0)
                break;
            total += count;
            hash.add(buffer, size_t(count));
        }
        // A file that shrank or grew during the read fails here even if the inode is unchanged.
        if (total != entry.size)
            return QStringLiteral("file changed while it was read: ") + entry.path;
        const QByteArray digest = hash.finish();
        if (digest.isEmpty())
            return QStringLiteral("cannot hash ") + entry.path;
        entry.sha256 = files::hex(digest);
        if (m_digests)
            m_digests->remember(status, readFrom, entry.sha256);
        return {};
    }

    static constexpr size_t BufferSize = 1 << 20;

    UniqueFd m_root;
    FileDigests *m_digests = nullptr;
    QList<CodeManifestEntry> m_entries;
    CodeManifestEntry *m_entryData = nullptr;
    std::vector<PendingFile> m_files;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_failed{false};
    std::mutex m_failureMutex;
    QString m_failure;
};

} // namespace

namespace {

// The version tuple is the size plus the nanosecond modification and change times; any difference
// makes a cached digest stale.
auto versionOf(const struct stat &status)
{
    return std::tuple{status.st_size, long(status.st_mtim.tv_sec), long(status.st_mtim.tv_nsec), long(status.st_ctim.tv_sec),
                      long(status.st_ctim.tv_nsec)};
}

} // namespace

std::optional<QString> FileDigests::find(const struct stat &status) const
{
    std::lock_guard lock(m_mutex);
    // The key is the device and inode pair, so a renamed file keeps its cached digest.
    const auto found = m_digests.find({status.st_dev, status.st_ino});
    if (found == m_digests.end() || found->second.first != versionOf(status))
        return std::nullopt;
    return found->second.second;
}

timespec FileDigests::now()
{
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &time);
    return time;
}

void FileDigests::remember(const struct stat &status, timespec readFrom, const QString &sha256)
{
    const auto changed = std::tuple{status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
    // If the file's change time is not strictly before reading began, it may have changed during
    // the read and is not cached. A ctime equal to readFrom, for example, is dropped.
    if (changed >= std::tuple{readFrom.tv_sec, readFrom.tv_nsec})
        return;
    std::lock_guard lock(m_mutex);
    // A newer version of the same inode replaces the older one.
    m_digests.insert_or_assign(Identity{status.st_dev, status.st_ino}, std::pair{versionOf(status), sha256});
}

bool linkStaysInside(const QString &linkPath, const QString &target)
{
    // Empty and absolute targets always count as leaving the bundle.
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    qsizetype climbs = 0;
    bool descended = false;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        // Only leading ".." parts are allowed. "a/../b" is refused even though it resolves inside,
        // because a "..", once a name has come before it, could climb out through a link in the
        // middle.
        if (part == QLatin1String("..")) {
            if (descended)
                return false;
            ++climbs;
        } else {
            descended = true;
        }
    }
    // depth counts the folders above the link: "Contents/MacOS/tool" has depth 2.
    // "../../Resources/x" (2 climbs) passes, and "../../../x" fails.
    const qsizetype depth = linkPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size() - 1;
    return climbs <= depth;
}

QByteArray CodeManifest::serialize() const
{
    // A sorted copy leaves the caller's entries in their own order.
    QList<CodeManifestEntry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    QJsonArray list;
    for (const CodeManifestEntry &entry : std::as_const(sorted)) {
        QJsonObject object{{QStringLiteral("path"), entry.path}, {QStringLiteral("type"), kinds.text(entry.kind)},
                           {QStringLiteral("mode"), entry.mode}};
        // Size and digest are written only for files, and the target only for links, which mirrors
        // what parse reads back.
        if (entry.kind == CodeManifestEntry::Kind::File) {
            object.insert(QStringLiteral("size"), entry.size);
            object.insert(QStringLiteral("sha256"), entry.sha256);
        } else if (entry.kind == CodeManifestEntry::Kind::SymbolicLink) {
            object.insert(QStringLiteral("target"), entry.target);
        }
        list.append(object);
    }
    const QJsonObject root{{QStringLiteral("bundleIdentifier"), bundleIdentifier}, {QStringLiteral("version"), version},
                           {QStringLiteral("build"), build}, {QStringLiteral("entries"), list}};
    return json::serialize(root);
}

CodeManifest CodeManifest::parse(const QByteArray &bytes)
{
    const json::ObjectReader reader(json::parseObject(bytes));
    CodeManifest manifest;
    manifest.bundleIdentifier = reader.string(QStringLiteral("bundleIdentifier"));
    manifest.version = reader.string(QStringLiteral("version"));
    manifest.build = reader.string(QStringLiteral("build"));
    manifest.entries = reader.list(QStringLiteral("entries"), [](const json::ObjectReader &item) {
        CodeManifestEntry entry;
        entry.path = item.string(QStringLiteral("path"));
        entry.kind = item.enumeration(QStringLiteral("type"), [](const QString &text) { return kinds.value(text); });
        // Read whole, so that a mode past the file mode bits cannot be cut down to one that matches.
        const qint64 mode = item.integer(QStringLiteral("mode"));
        // Any value above 07777 or below 0 is Corrupted, so 0107777 cannot pass by being truncated
        // to a matching mode.
        if (mode < 0 || mode > 07777)
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, QStringLiteral("mode"));
        entry.mode = int(mode);
        if (entry.kind == CodeManifestEntry::Kind::File) {
            entry.size = item.integer(QStringLiteral("size"));
            entry.sha256 = item.string(QStringLiteral("sha256"));
        } else if (entry.kind == CodeManifestEntry::Kind::SymbolicLink) {
            entry.target = item.string(QStringLiteral("target"));
        }
        return entry;
    });
    // Sorting here gives a parsed manifest the same order scan produces, whatever order the JSON
    // listed.
    std::sort(manifest.entries.begin(), manifest.entries.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    return manifest;
}

QList<CodeManifestEntry> CodeManifest::scan(const QString &bundlePath)
{
    const UniqueFd root = files::openDirectory(bundlePath);
    if (!root)
        throw BundleContentError(QStringLiteral("cannot open the bundle folder"));
    return scan(root.get());
}

QList<CodeManifestEntry> CodeManifest::scan(int bundleFd, FileDigests *digests)
{
    // The caller's descriptor is duplicated, so the scanner can close its own copy while the
    // caller's stays open.
    UniqueFd root(::fcntl(bundleFd, F_DUPFD_CLOEXEC, 0));
    if (!root)
        throw BundleContentError(QStringLiteral("cannot open the bundle folder"));
    const int rootFd = root.get();
    Scanner scanner(std::move(root), digests);
    // Errors raised while listing folders become BundleContentError. hashFiles stays outside the
    // try because it already throws that type.
    try {
        scanner.addRoot();
        scanner.walk(rootFd, QString());
    } catch (const PosixError &error) {
        throw BundleContentError(QStringLiteral("cannot list the bundle: ") + error.description());
    }
    scanner.hashFiles();
    return scanner.takeEntries();
}

} // namespace pylora::installer
