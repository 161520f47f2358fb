/*
 * Makes a folder and its missing ancestors owner-only by recursing toward the root before each
 * mkdir. Existing folders stop the walk, and a non-folder at any level throws ENOTDIR.
 */
#include "PrivateFolder.h"

#include "installer/MacUpdateError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace pylora::lifecycle {

void createPrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    struct stat info {};
    if (::stat(QFile::encodeName(clean).constData(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            throw installer::PosixError(ENOTDIR);
        return;
    }
    const QString parent = QFileInfo(clean).path();
    // The root's parent is itself, which ends the recursion.
    if (parent != clean)
        createPrivateFolder(parent);
    // EEXIST is accepted because another process may have made the folder after the stat.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        throw installer::PosixError(errno);
}

} // namespace pylora::lifecycle
