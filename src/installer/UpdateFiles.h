#pragma once

#include "common/UniqueFd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Record files and folders shared by the app, the installer and the launcher: owner-only
// folders, bounded owner-only reads, atomic durable writes and folder sync (common/PrivateFiles,
// with the update's own messages), running a tool and removing a tree.
// Everything here blocks and keeps no state; any thread may call it.
namespace pylora::installer::UpdateFiles {

// Largest record file accepted; a file of exactly this size is still read.
inline constexpr qint64 MaximumRecordSize = 1024 * 1024;

// Creates the folder (and missing parents) with 0700, then requires it to be a real folder,
// owned by the effective user, with no group or other bit. An existing folder with wider
// permissions is refused, never repaired.
// Throws PosixError when a folder cannot be created, MacUpdateError "更新目录的权限不安全。".
void secureDirectory(const QString &path);

// Reads a private record file: a regular file (no link in the last component), owned by the
// effective user, with no group or other bit, at most `cap` bytes. The checks run on the
// opened descriptor, so the file tested is the file read.
// Throws PosixError with the open's error number (ENOENT, ELOOP, ...), MacUpdateError
// "更新记录的权限或大小无效。" for a file that breaks a rule, PosixError on a read error.
QByteArray readRecord(const QString &path, qint64 cap = MaximumRecordSize);

// Replaces `path` durably: makes its folder private, writes a `temporaryPrefix` + "<UUID>"
// file there created 0600, fsyncs it, renames it onto `path` and syncs the folder. Readers see
// the old or the new record, never a torn one. A failed system call throws PosixError(EIO) and
// leaves the old record and no temporary file behind.
void writeRecord(const QString &path, const QByteArray &bytes, const QString &temporaryPrefix = QStringLiteral(".update-"));

// Removes what killed writeRecord calls left in `folder`: entries named `temporaryPrefix` +
// "<UUID>" that are files or links (never a folder, never a link's target). Only for a caller
// holding both update locks (the install lock and the Gateway operation lock), so that no
// writer's live temporary file is taken from under it. A missing folder is no error.
// Throws PosixError.
void removeStaleTemporaries(const QString &folder, const QString &temporaryPrefix = QStringLiteral(".update-"));

// Takes an exclusive non-blocking flock on the folder itself (opened without following a link),
// held for as long as the returned descriptor stays open: a download holds its work folder so.
// Returns an invalid descriptor when another open of the folder holds it. Throws PosixError
// when the folder cannot be opened.
UniqueFd tryLockFolder(const QString &path);

// Removes the work folders in `updatesFolder` (entries named by an upper-case UUID that are real
// folders, never links) other than `kept`, skipping any that a running download holds with
// tryLockFolder. Only for a caller holding both update locks. A missing folder is no error.
// Throws PosixError.
void removeWorkFoldersExcept(const QString &updatesFolder, const QString &kept);

// Flushes a folder's entries to disk. Throws PosixError(EIO).
void syncDirectory(const QString &path);

// Runs an executable (absolute path, no shell) with stdin and stderr on /dev/null and
// returns what it wrote to stdout. Throws PosixError when it cannot be started, and
// MacUpdateError "<name> 校验失败（<status>）。" when it exits with a nonzero status.
QByteArray command(const QString &executable, const QStringList &arguments);

// Removes a file, a link (never its target) or a folder with everything in it, without
// following any link. A missing path is no error. Throws PosixError.
void removeTree(const QString &path);

} // namespace pylora::installer::UpdateFiles
