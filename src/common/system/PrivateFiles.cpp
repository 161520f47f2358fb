#include "PrivateFiles.h"

#include "Paths.h"
#include "Random.h"
#include "common/UniqueFd.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace pylora::system::PrivateFiles {

namespace {

std::string upperCaseUuid()
{
    unsigned char bytes[16] = {};
    randomBytes(bytes, sizeof bytes); // short of bytes, the exclusive create still refuses a name in use
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

void writeAll(int fd, const std::string &bytes)
{
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure(EIO);
        written += size_t(n);
    }
}

} // namespace

void createFolder(const std::string &path, bool narrow)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw Failure(errno);
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw UnsafeFolder();
    if ((status.st_mode & 077) == 0)
        return;
    if (!narrow)
        throw UnsafeFolder();
    // Narrowed through a descriptor, checked again, so that the folder changed is the folder tested.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid() || ::fchmod(fd.get(), 0700) != 0)
        throw UnsafeFolder();
}

UniqueFd openRegular(const std::string &path, int flags, mode_t mode, struct stat *status)
{
    // O_NOCTTY: a terminal opened by a session leader would become its terminal, even though
    // the open is refused below.
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) {
        // A FIFO nobody reads, opened for writing, fails here at once; no regular file gives ENXIO.
        if (errno == ENXIO)
            throw UnsafeFile(UnsafeFile::Reason::NotRegular);
        throw Failure(errno);
    }
    struct stat own {};
    struct stat &info = status ? *status : own;
    if (::fstat(fd.get(), &info) != 0)
        throw Failure(errno);
    if (!S_ISREG(info.st_mode))
        throw UnsafeFile(UnsafeFile::Reason::NotRegular);
    const int current = ::fcntl(fd.get(), F_GETFL);
    if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0)
        throw Failure(errno);
    return fd;
}

std::string readFile(const std::string &path, size_t cap, bool anyMode)
{
    struct stat status {};
    const UniqueFd fd = openRegular(path, O_RDONLY | O_NOFOLLOW, 0, &status);
    using Reason = UnsafeFile::Reason;
    if (status.st_uid != ::geteuid())
        throw UnsafeFile(Reason::NotOwned);
    if (!anyMode && (status.st_mode & 077) != 0)
        throw UnsafeFile(Reason::OpenToOthers);
    if (size_t(status.st_size) > cap)
        throw UnsafeFile(Reason::TooLarge);
    std::string bytes;
    // The file may have grown since the check; it may not grow past the cap.
    if (!readAll(fd.get(), cap, bytes))
        throw UnsafeFile(Reason::TooLarge);
    return bytes;
}

void writeFile(const std::string &path, const std::string &bytes, const std::string &temporaryPrefix, int openError)
{
    const std::string folder = parentPath(path);
    createFolder(folder, false);

    const std::string temporary = folder + '/' + temporaryPrefix + upperCaseUuid();
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw Failure(openError);
    struct Cleanup {
        UniqueFd &fd;
        const std::string &name;
        ~Cleanup()
        {
            fd.reset();
            ::unlink(name.c_str()); // nothing left after a successful rename
        }
    } cleanup{fd, temporary};

    writeAll(fd.get(), bytes);
    // The rename only ever publishes a file that is on disk whole.
    if (::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
        throw Failure(EIO);
    syncFolder(folder, openError);
}

void syncFolder(const std::string &path, int openError)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw Failure(openError);
    if (::fsync(fd.get()) != 0)
        throw Failure(EIO);
}

} // namespace pylora::system::PrivateFiles
