/*
 * Unpacks a tar archive held in memory into a folder, and copies an unpacked tree to a new place;
 * neither one follows a path out of its folder or creates one that leads out. unpack runs
 * libarchive on a worker thread whose working folder is the target. checkEntry checks each header
 * before libarchive writes it, and any exception from the worker is rethrown on the caller's
 * thread. copyTree walks the source through directory descriptors with copyContents. Each entry is
 * created owner-only and gets its mode only after its contents are written. copyFile moves the
 * bytes with copy_file_range, or with read and write when the kernel refuses that call.
 */
#include "PackageArchive.h"

#include "CodeManifest.h"
#include "FileAccess.h"
#include "MacUpdateError.h"
#include "common/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pylora::installer::PackageArchive {

namespace {

// Deleters that free the reader and the disk writer on every exit from unpackInto, throws
// included.
struct ReaderFree {
    void operator()(archive *handle) const { archive_read_free(handle); }
};
struct WriterFree {
    void operator()(archive *handle) const { archive_write_free(handle); }
};

// Returns libarchive's last message for the handle, or a fixed text when there is none.
QString archiveText(archive *handle)
{
    const char *text = archive_error_string(handle);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

// The entry's name with "." parts dropped; empty when it is absolute or climbs with "..".
QString relativeName(const char *raw)
{
    // Example: "./a//b/./c" gives "a/b/c". "/etc/x" and "a/../b" give an empty name, and so does
    // "." alone; checkEntry then refuses it.
    if (!raw || raw[0] == '/')
        return {};
    QStringList kept;
    for (const QString &part : QFile::decodeName(raw).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

// Checks one entry before anything of it is written; remembers the files that later hard
// links may point at.
void checkEntry(archive_entry *entry, QSet<QString> &files)
{
    const QString name = relativeName(archive_entry_pathname(entry));
    if (name.isEmpty())
        throw ArchiveError(QStringLiteral("absolute, empty or climbing name: ") + QString::fromLocal8Bit(archive_entry_pathname(entry)));
    if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0)
        throw ArchiveError(QStringLiteral("setuid or setgid bit on ") + name);
    // A name written again first drops out of the set, so a later hard link can target it only if
    // the new entry is itself a file: file "a", then a symbolic link named "a", then a hard link
    // to "a" is refused.
    files.remove(name);
    if (const char *link = archive_entry_hardlink(entry)) {
        const QString target = relativeName(link);
        // The target must be a file named earlier in this same archive, so a hard link never
        // reaches anything outside what was unpacked.
        if (target.isEmpty() || !files.contains(target))
            throw ArchiveError(QStringLiteral("hard link to something that is not an unpacked file: ") + name);
        files.insert(name);
        return;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        return;
    case AE_IFREG:
        files.insert(name);
        return;
    case AE_IFLNK: {
        const char *target = archive_entry_symlink(entry);
        // linkStaysInside judges the target against the entry's own name. A link with no target is
        // refused as well.
        if (!target || !linkStaysInside(name, QFile::decodeName(target)))
            throw ArchiveError(QStringLiteral("link leaves the folder: ") + name);
        return;
    }
    // Block and character devices, FIFOs, sockets and any other type land here.
    default:
        throw ArchiveError(QStringLiteral("not a file, folder or link: ") + name);
    }
}

// Runs on a thread of its own whose working folder is the target folder, so that the
// archive's relative names land there and libarchive's secure flags (which refuse absolute
// names outright) apply unchanged. `prefix` is used only where the thread cannot have a
// working folder of its own.
void unpackInto(const QByteArray &bytes, const QString &prefix)
{
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        throw ArchiveError(QStringLiteral("libarchive cannot start"));
    archive_read_support_format_tar(reader.get());
    // NODOTDOT and SECURE_SYMLINKS repeat checkEntry's rules inside libarchive. PERM applies the
    // stored modes, whose setuid and setgid bits checkEntry has already refused.
    int flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM;
    // With a prefix, every written name is absolute, so the absolute-name guard is left off only
    // in that case; the entries were already checked in their relative form.
    if (prefix.isEmpty())
        flags |= ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    archive_write_disk_set_options(writer.get(), flags);
    if (archive_read_open_memory(reader.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
        throw ArchiveError(archiveText(reader.get()));

    QSet<QString> files;
    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            throw ArchiveError(archiveText(reader.get()));
        // The check runs before the header is written, so a refused entry puts nothing of itself
        // on disk. Entries written before it stay.
        checkEntry(entry, files);
        if (!prefix.isEmpty()) {
            // The name is rebuilt from its normalized relative form: with prefix "/t/", the entry
            // "./a/b" is written as "/t/a/b". A hard link's target is rebuilt the same way.
            archive_entry_copy_pathname(entry, QFile::encodeName(prefix + relativeName(archive_entry_pathname(entry))).constData());
            if (const char *link = archive_entry_hardlink(entry))
                archive_entry_copy_hardlink(entry, QFile::encodeName(prefix + relativeName(link)).constData());
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw ArchiveError(archiveText(writer.get()));
        const void *block = nullptr;
        size_t size = 0;
        // Each block carries its offset, so gaps in a sparse entry are written at their proper
        // place.
        la_int64_t offset = 0;
        for (;;) {
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read != ARCHIVE_OK)
                throw ArchiveError(archiveText(reader.get()));
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                throw ArchiveError(archiveText(writer.get()));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            throw ArchiveError(archiveText(writer.get()));
    }
    // Closing flushes what libarchive defers to the end, such as folder modes, so a failure here
    // counts as a failed unpack.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw ArchiveError(archiveText(writer.get()));
}

[[noreturn]] void throwSystemError()
{
    // errno is read when the throw happens; if it is zero, EIO is thrown instead.
    throw PosixError(errno != 0 ? errno : EIO);
}

void copyFile(int sourceFd, int destinationFd)
{
    // Starts with copy_file_range, which moves up to 1 GiB per call inside the kernel. If the
    // kernel or the file systems refuse it, the loop switches for good to reading and writing 64
    // KiB at a time.
    bool kernelCopy = true;
    for (;;) {
        ssize_t copied = 0;
        if (kernelCopy) {
            copied = ::copy_file_range(sourceFd, nullptr, destinationFd, nullptr, 1 << 30, 0);
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            char buffer[1 << 16];
            copied = ::read(sourceFd, buffer, sizeof buffer);
            // Keeps writing until the whole block that was read is out, because write may take
            // fewer bytes than asked.
            for (ssize_t done = 0; copied > 0 && done < copied;) {
                const ssize_t written = ::write(destinationFd, buffer + done, size_t(copied - done));
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    throwSystemError();
                done += written;
            }
        }
        // Shared by both paths: EINTR retries, any other error throws, and a count of zero means
        // the source has reached its end.
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0)
            throwSystemError();
        if (copied == 0)
            return;
    }
}

// Walks the tree through descriptors. Each folder is opened with O_NOFOLLOW relative to its
// parent, so if a link is swapped in for a folder, the open fails instead of following it.
void copyContents(int sourceDir, int destinationDir, const QString &path)
{
    for (const QByteArray &name : files::entryNames(sourceDir)) {
        const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat status {};
        if (::fstatat(sourceDir, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            throwSystemError();
        // The mask 01777 keeps the permission and sticky bits and drops setuid and setgid, so
        // those two bits are never copied.
        const mode_t mode = status.st_mode & 01777;
        if (S_ISDIR(status.st_mode)) {
            // Created owner-only so it can be filled whatever its final mode is; mkdirat also
            // fails if the name already exists.
            if (::mkdirat(destinationDir, name.constData(), 0700) != 0)
                throwSystemError();
            const UniqueFd from(::openat(sourceDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const UniqueFd to(::openat(destinationDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!from || !to)
                throwSystemError();
            copyContents(from.get(), to.get(), entryPath);
            // Last, so that a read-only folder is filled before it is closed.
            if (::fchmod(to.get(), mode) != 0)
                throwSystemError();
        } else if (S_ISREG(status.st_mode)) {
            // O_NONBLOCK keeps the open from hanging if the name became a FIFO after fstatat; the
            // fstat that follows refuses anything that is not a regular file.
            const UniqueFd from(::openat(sourceDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!from || ::fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
                throwSystemError();
            // O_EXCL together with O_NOFOLLOW refuses a name that already exists and any link
            // planted in the destination.
            const UniqueFd to(::openat(destinationDir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!to)
                throwSystemError();
            copyFile(from.get(), to.get());
            if (::fchmod(to.get(), opened.st_mode & 01777) != 0)
                throwSystemError();
        } else if (S_ISLNK(status.st_mode)) {
            // The buffer is one byte longer than the size lstat reported, so a target that grew in
            // between fills it completely and is refused instead of being cut short.
            QByteArray target(qsizetype(status.st_size) + 1, Qt::Uninitialized);
            const ssize_t length = ::readlinkat(sourceDir, name.constData(), target.data(), size_t(target.size()));
            if (length < 0 || length >= target.size())
                throwSystemError();
            target.truncate(length);
            if (::symlinkat(target.constData(), destinationDir, name.constData()) != 0)
                throwSystemError();
        } else {
            // Devices, FIFOs and sockets are not copied; the copy stops with EINVAL.
            throw PosixError(EINVAL);
        }
    }
}

} // namespace

void unpack(const QByteArray &archive, const QString &folder)
{
    const UniqueFd target = files::openDirectory(folder);
    if (!target)
        throw ArchiveError(QStringLiteral("cannot open ") + folder);
    // An exception cannot cross from one thread to another, so the worker stores it here and it is
    // rethrown after the join.
    std::exception_ptr failure;
    // If unshare or fchdir fails, the worker keeps the process's working folder and writes through
    // absolute names under the folder instead.
    std::thread worker([&] {
        try {
            // A working folder of this thread's own; the rest of the process keeps its own.
            if (::unshare(CLONE_FS) == 0 && ::fchdir(target.get()) == 0)
                unpackInto(archive, QString());
            else
                unpackInto(archive, QFileInfo(folder).absoluteFilePath() + QLatin1Char('/'));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Joined at once: the worker exists only to own a working folder, and it uses the archive, the
    // folder and the descriptor by reference.
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The destination's parent must exist. The destination folder is created here owner-only, and
// mkdirat fails with EEXIST if it is already there. The folder gets the source root's mode,
// without setuid and setgid, only after it has been filled.
void copyTree(const QString &source, const QString &destination)
{
    const UniqueFd from = files::openDirectory(source);
    struct stat status {};
    if (!from || ::fstat(from.get(), &status) != 0)
        throwSystemError();
    const QFileInfo info(destination);
    const UniqueFd parent = files::openDirectory(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (!parent || ::mkdirat(parent.get(), name.constData(), 0700) != 0)
        throwSystemError();
    const UniqueFd to(::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to)
        throwSystemError();
    copyContents(from.get(), to.get(), destination);
    if (::fchmod(to.get(), status.st_mode & 01777) != 0)
        throwSystemError();
}

} // namespace pylora::installer::PackageArchive
