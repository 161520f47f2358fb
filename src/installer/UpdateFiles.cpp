/*
 * Carries out the update's file-system work. It makes private folders and owner-only records
 * through PrivateFiles and turns their unsafe-folder and unsafe-file errors into MacUpdateError.
 * Sweeps remove leftover temporary files and abandoned work folders, a folder lock is taken
 * without waiting, a tool is run to collect its output, and trees are removed recursively. Folders
 * are entered through descriptors opened with O_NOFOLLOW, so a symbolic link is removed as a name
 * and never followed. Each sweep syncs its folder once, and only when it removed something.
 */
#include "UpdateFiles.h"

#include "MacUpdateError.h"
#include "FileAccess.h"
#include "common/PrivateFiles.h"
#include "common/UniqueFd.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


// The spawned tool inherits this process's environment through it.
extern char **environ;

namespace pylora::installer::UpdateFiles {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

[[noreturn]] void throwUnsafeDirectory() { throw MacUpdateError(QStringLiteral("更新目录的权限不安全。")); }
[[noreturn]] void throwInvalidRecord() { throw MacUpdateError(QStringLiteral("更新记录的权限或大小无效。")); }

// Removes depth first. A name that is already gone (ENOENT) is skipped, so another remover working
// at the same time does not cause a failure.
void removeContents(int dirFd)
{
    for (const QByteArray &name : files::entryNames(dirFd)) {
        struct stat status {};
        if (::fstatat(dirFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw PosixError(errno);
        }
        if (S_ISDIR(status.st_mode)) {
            UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub)
                throw PosixError(errno);
            // A read-only folder inside a bundle must still be emptied.
            ::fchmod(sub.get(), (status.st_mode & 07777) | S_IRWXU);
            removeContents(sub.get());
            if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                throw PosixError(errno);
        } else if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT) {
            throw PosixError(errno);
        }
    }
}

} // namespace

// Only UnsafeFolderError is turned into MacUpdateError; any other error from PrivateFiles passes
// through unchanged.
void secureDirectory(const QString &path)
{
    try {
        PrivateFiles::createFolder(path);
    } catch (const PrivateFiles::UnsafeFolderError &) {
        throwUnsafeDirectory();
    }
}

// cap is handed to PrivateFiles::readFile unchanged; only its UnsafeFileError is turned into
// MacUpdateError.
QByteArray readRecord(const QString &path, qint64 cap)
{
    try {
        return PrivateFiles::readFile(path, cap);
    } catch (const PrivateFiles::UnsafeFileError &) {
        throwInvalidRecord();
    }
}

// Only UnsafeFolderError is turned into MacUpdateError; other errors from PrivateFiles::writeFile
// pass through.
void writeRecord(const QString &path, const QByteArray &bytes, const QString &temporaryPrefix)
{
    try {
        PrivateFiles::writeFile(path, bytes, temporaryPrefix);
    } catch (const PrivateFiles::UnsafeFolderError &) {
        throwUnsafeDirectory();
    }
}

namespace {

// Removes the entries of `folder` that `removes` takes (given the entry's name and its lstat),
// then syncs the folder once if anything went. A missing folder holds nothing.
template<typename Removes>
void sweepFolder(const QString &folder, Removes removes)
{
    // O_NOFOLLOW makes the open fail and throw when a link stands in the folder's place, instead
    // of sweeping through it.
    UniqueFd dir(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT)
            return;
        throw PosixError(errno);
    }
    bool removed = false;
    for (const QByteArray &rawName : files::entryNames(dir.get())) {
        struct stat status {};
        if (::fstatat(dir.get(), rawName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            throw PosixError(errno);
        }
        if (removes(dir.get(), rawName, status))
            removed = true;
    }
    // Any fsync failure is reported as EIO, whatever errno says.
    if (removed && ::fsync(dir.get()) != 0)
        throw PosixError(EIO);
}

} // namespace

void removeStaleTemporaries(const QString &folder, const QString &temporaryPrefix)
{
    sweepFolder(folder, [&](int dir, const QByteArray &rawName, const struct stat &status) {
        const QString name = QFile::decodeName(rawName);
        if (!name.startsWith(temporaryPrefix))
            return false;
        const QString suffix = name.mid(temporaryPrefix.size());
        // The rest of the name must be exactly 36 characters that parse as a UUID in its braceless
        // form. With prefix "t-", "t-12345678-ABCD-ABCD-ABCD-123456789ABC" matches; a braced or
        // shortened suffix does not.
        if (suffix.size() != 36 || QUuid::fromString(suffix).isNull())
            return false;
        // A folder, or any other type, with a matching name stays.
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            return false;
        if (::unlinkat(dir, rawName.constData(), 0) != 0 && errno != ENOENT)
            throw PosixError(errno);
        return true;
    });
}

// Returns an empty descriptor when another descriptor holds the flock. Throws when the folder
// cannot be opened, including when it does not exist. The lock lasts as long as the returned
// descriptor stays open.
UniqueFd tryLockFolder(const QString &path)
{
    UniqueFd fd(::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw PosixError(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            throw PosixError(errno);
        fd.reset();
    }
    return fd;
}

void removeWorkFoldersExcept(const QString &updatesFolder, const QString &kept)
{
    sweepFolder(updatesFolder, [&](int, const QByteArray &rawName, const struct stat &status) {
        const QString name = QFile::decodeName(rawName);
        // Only names of exactly 36 characters, in upper case, that parse as a UUID are treated as
        // work folders. A lower-case or braced name, and the kept one, are never removed.
        if (name == kept || name.size() != 36 || name != name.toUpper() || QUuid::fromString(name).isNull())
            return false;
        if (!S_ISDIR(status.st_mode))
            return false;
        // Held while its tree goes, so a download cannot take it up again meanwhile.
        const UniqueFd held = tryLockFolder(updatesFolder + QLatin1Char('/') + name);
        // A folder whose lock someone else holds stays for a later sweep.
        if (!held)
            return false;
        removeTree(updatesFolder + QLatin1Char('/') + name);
        return true;
    });
}

void syncDirectory(const QString &path)
{
    PrivateFiles::syncFolder(path);
}

QByteArray command(const QString &executable, const QStringList &arguments)
{
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the tool; the dup2 action gives the child the write
    // end as stdout, and a duplicate made by dup2 stays inheritable.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw PosixError(errno);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(encoded(executable));
    for (const QString &argument : arguments)
        argumentBytes.push_back(encoded(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions); error != 0)
        throw PosixError(error);
    // The tool gets the three standard streams and nothing else of this process.
    int spawnError = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (spawnError == 0)
        spawnError = posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (spawnError == 0)
        spawnError = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (spawnError == 0)
        spawnError = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = 0;
    if (spawnError == 0)
        spawnError = ::posix_spawn(&pid, argumentBytes.front().constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0)
        throw PosixError(spawnError);
    // The parent must close its copy of the write end before reading; otherwise read would never
    // see end of file after the tool exits.
    writeEnd.reset();

    // All output is collected before waiting, so a talkative tool cannot block on a full pipe.
    QByteArray output;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // A read error ends the collection just like end of file; the exit status then decides the
        // result.
        if (count <= 0)
            break;
        output.append(buffer, count);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw PosixError(errno);
    }
    // A death by signal counts as 128 plus the signal's number: SIGKILL (9) gives 137, which fails
    // like any other non-zero exit.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitStatus != 0)
        throw MacUpdateError(QFileInfo(executable).fileName() + QStringLiteral(" 校验失败（") + QString::number(exitStatus) + QStringLiteral("）。"));
    return output;
}

// A missing path is not an error. Anything that is not a real folder, including a link to one, is
// unlinked as a name.
void removeTree(const QString &path)
{
    const QByteArray name = encoded(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw PosixError(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            throw PosixError(errno);
        return;
    }
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw PosixError(errno);
    ::fchmod(fd.get(), (status.st_mode & 07777) | S_IRWXU);
    removeContents(fd.get());
    if (::rmdir(name.constData()) != 0 && errno != ENOENT)
        throw PosixError(errno);
}

} // namespace pylora::installer::UpdateFiles
