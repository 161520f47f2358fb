#pragma once

#include "common/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <vector>

// Descriptor-based file access for the bundle and package code: nothing here follows a link.
namespace pylora::installer::files {

// Opens `relative` below the folder `rootFd` one component at a time, never following a
// link on the way or at the end. Returns an invalid descriptor and sets errno on failure.
UniqueFd openBeneath(int rootFd, const QString &relative, int flags);

// Opens a folder given by path, refusing a link in its last component.
UniqueFd openDirectory(const QString &path);
// Opens a folder given by an absolute path, refusing a link anywhere on the way, in one step
// (where the kernel has openat2), so that a path checked for links is the path opened.
UniqueFd openDirectoryWithoutLinks(const QString &path);

// The names in an open folder, "." and ".." left out, read whole before the caller changes
// anything in it. Throws PosixError.
std::vector<QByteArray> entryNames(int dirFd);

// Lower-case hexadecimal of bytes.
QString hex(const QByteArray &bytes);

} // namespace pylora::installer::files
