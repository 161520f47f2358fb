#pragma once

#include "Failure.h"
#include "common/UniqueFd.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Owner-only folders and files: creating folders, bounded reads that check the file on the
// opened descriptor, and atomic durable writes. Paths are absolute and clean. Everything here
// blocks and keeps no state; any thread may call it.
namespace pylora::system::PrivateFiles {

// An existing folder that is not a real folder of this user with no group or other bit.
class UnsafeFolder : public Failure {
public:
    UnsafeFolder() : Failure(EACCES) {}
};

// A file that breaks a rule of readFile.
class UnsafeFile : public Failure {
public:
    enum class Reason { NotRegular, NotOwned, OpenToOthers, TooLarge };
    explicit UnsafeFile(Reason reason) : Failure(EACCES), m_reason(reason) {}
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// Creates the folder and its missing parents, each new one 0700, then requires the result to be
// a real folder (not a link) owned by the effective user. One open to group or others is
// narrowed to 0700 (`narrow`) or refused. Throws Failure when a folder cannot be created,
// UnsafeFolder for an unsafe result.
void createFolder(const std::string &path, bool narrow);

// Opens a state file or a log by the one rule for them all: non-blocking, so that a FIFO or a
// device put in the file's place cannot hang the open, then refusing what is not a regular
// file (UnsafeFile NotRegular), tested on the opened descriptor. `flags` are open's; O_CLOEXEC
// and O_NOCTTY are added, O_NOFOLLOW is the caller's (a private file is never reached through a link); `mode`
// is that of a file O_CREAT makes. The descriptor returned blocks again, as a log handed on to
// the Gateway must. `status`, when given, receives its fstat. Throws Failure with the open's
// error number.
UniqueFd openRegular(const std::string &path, int flags, mode_t mode = 0600, struct stat *status = nullptr);

// Reads a regular file owned by the effective user, never through a link in its last
// component, of at most `cap` bytes (a file of exactly `cap` bytes is still read), with no group
// or other bit unless `anyMode`. Throws Failure with the open's or the read's error number,
// UnsafeFile otherwise.
std::string readFile(const std::string &path, size_t cap, bool anyMode = false);

// Reads an opened file to its end into `out` (a std::string or a byte array alike), refusing
// more than `cap` bytes (returns false then). Throws Failure on a read error.
template <typename Bytes>
bool readAll(int fd, size_t cap, Bytes &out)
{
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw Failure(errno);
        if (count == 0)
            return true;
        if (size_t(out.size()) + size_t(count) > cap)
            return false;
        out.append(buffer, decltype(out.size())(count));
    }
}

// Replaces `path` durably: creates its folder (createFolder, refusing), writes a
// `temporaryPrefix` + upper-case UUID file there created 0600, fsyncs it, renames it onto `path`
// and syncs the folder. Readers see the old or the new file, never a torn one. A failed system
// call throws Failure(EIO), a temporary file or folder that cannot be opened Failure(openError)
// (the launcher's records report EACCES there), and leaves the old file and no temporary file behind.
void writeFile(const std::string &path, const std::string &bytes, const std::string &temporaryPrefix, int openError = EIO);

// Flushes a folder's entries to disk. Throws Failure(openError) when the folder cannot be
// opened, Failure(EIO) when the sync fails.
void syncFolder(const std::string &path, int openError = EIO);

} // namespace pylora::system::PrivateFiles
