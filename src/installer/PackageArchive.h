#pragma once

#include "common/Error.h"

#include <QByteArray>
#include <QString>

// Unpacking an update package (a tar archive) and copying the app out of it.
namespace pylora::installer::PackageArchive {

// An archive entry or a copy that may not be written; the text is for developers and logs.
class ArchiveError : public Error {
public:
    using Error::Error;
};

// Unpacks a tar archive held in memory into an existing, empty folder. Refuses absolute
// names, ".." components, devices, FIFOs and sockets, setuid or setgid bits, links whose
// target leaves the folder and hard links to anything but a file unpacked before. Throws
// ArchiveError.
void unpack(const QByteArray &archive, const QString &folder);

// Copies a folder tree to `destination` (which must not exist) keeping modes and links;
// never follows a link. Throws PosixError.
void copyTree(const QString &source, const QString &destination);

} // namespace pylora::installer::PackageArchive
