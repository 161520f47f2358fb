#pragma once

#include "common/PosixError.h"
#include "common/UniqueFd.h"

#include <cerrno>
#include <sys/types.h>

#include <QByteArray>
#include <QString>

// Owner-only folders and files: creating folders, bounded reads that check the file on the
// opened descriptor, and atomic durable writes. Everything here blocks and keeps no state; any
// thread may call it.
namespace pylora::PrivateFiles {

// An existing folder that is not a real folder of this user with no group or other bit. It is
// refused, never repaired.
class UnsafeFolderError : public PosixError {
public:
    UnsafeFolderError() : PosixError(EACCES) {}
};

// A file that breaks a rule of readFile.
class UnsafeFileError : public Error {
public:
    enum class Reason { NotRegular, NotOwned, OpenToOthers, TooLarge };
    explicit UnsafeFileError(Reason reason);
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// Whether readFile refuses a file with group or other bits. A file another program writes
// for us keeps whatever mode that program gave it.
enum class Modes { OwnerOnly, Any };

// What createFolder does with an existing folder of this user that is open to others: refuse it,
// or narrow it to 0700 (a folder the program itself owns, such as the support folder, that an
// older copy or another tool left wider).
enum class Existing { Refuse, Narrow };

// Creates the folder and its missing parents, each new one 0700, then requires the result to be
// a real folder (not a link) owned by the effective user, with no group or other bit.
// Throws PosixError when a folder cannot be created, UnsafeFolderError for an unsafe result.
void createFolder(const QString &path, Existing existing = Existing::Refuse);

// Opens a state file or a log by the rule for them all: non-blocking, so that a FIFO or a
// device in the file's place cannot hang the open, then refusing what is not a regular file
// (UnsafeFileError NotRegular). `flags` are open's; O_NOFOLLOW is the caller's. The descriptor
// returned blocks again. Throws PosixError with the open's error number.
UniqueFd openRegular(const QString &path, int flags, mode_t mode = 0600);

// Reads a regular file owned by the effective user, never through a link in its last
// component, of at most `cap` bytes (a file of exactly `cap` bytes is still read).
// Throws PosixError with the open's or the read's error number, UnsafeFileError otherwise.
QByteArray readFile(const QString &path, qint64 cap, Modes modes = Modes::OwnerOnly);

// Reads an opened file to its end, refusing more than `cap` bytes (returns false then).
// Throws PosixError on a read error.
bool readAll(int fd, qint64 cap, QByteArray &out);

// Replaces `path` durably: creates its folder (createFolder), writes a `temporaryPrefix` +
// "<UUID>" file there created 0600, fsyncs it, renames it onto `path` and syncs the folder.
// Readers see the old or the new file, never a torn one. A failed system call throws
// PosixError(EIO) and leaves the old file and no temporary file behind.
void writeFile(const QString &path, const QByteArray &bytes, const QString &temporaryPrefix);

// Flushes a folder's entries to disk. Throws PosixError(EIO).
void syncFolder(const QString &path);

} // namespace pylora::PrivateFiles
