#pragma once

#include <QString>

#include <exception>
#include <sys/stat.h>

// The preferences' handling of a file that cannot be read: which failures say so, and moving
// such a file aside without losing it or anything else. Internal to Preferences.
namespace pylora::UnreadableFiles {

// Whether a failed read says something of the file itself, so that it is to be set aside:
// content that does not parse or is not an object, a file that is not a regular file or is too
// large, or one this user may not read. Anything else passes (a lease, an interrupted call, an
// I/O error, a stale handle): the file stays where it is and is read again later.
bool saysTheFileIsUnreadable(const std::exception &error);

// How a file is moved aside. Link is what Rename falls back to where the filesystem has no
// RENAME_NOREPLACE (NFS); tests ask for it directly.
enum class Method { Rename, Link };

struct SetAside {
    enum class Outcome {
        Moved,          // `aside` names the file read
        NotTheFileRead, // the path holds another file; left there, or stranded at `aside` when it could not go back
        Failed,         // nothing moved; `error` is the system's error number
    };
    Outcome outcome;
    QString aside;
    int error = 0;
};

// Moves the file at `path` to "<path>.unreadable-<stamp>", or "-2", "-3"... after it when that
// name is taken. No existing file is ever replaced, and only the file that was read (`read`,
// its status following links) is moved.
SetAside setAside(const QString &path, const struct stat &read, const QString &stamp, Method method = Method::Rename);

} // namespace pylora::UnreadableFiles
