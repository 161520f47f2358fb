#include "UnreadableFiles.h"

#include "Json.h"
#include "PosixError.h"
#include "PrivateFiles.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace pylora::UnreadableFiles {

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Follows links, as the read did: the user may keep the file elsewhere.
bool isFileRead(const QByteArray &name, const struct stat &read)
{
    struct stat status {};
    return ::stat(name.constData(), &status) == 0 && sameFile(status, read);
}

} // namespace

bool saysTheFileIsUnreadable(const std::exception &error)
{
    if (dynamic_cast<const json::DecodingError *>(&error) || dynamic_cast<const PrivateFiles::UnsafeFileError *>(&error))
        return true;
    const auto *failure = dynamic_cast<const PosixError *>(&error);
    return failure && failure->code() == EACCES;
}

SetAside setAside(const QString &path, const struct stat &read, const QString &stamp, Method method)
{
    using Outcome = SetAside::Outcome;
    const QByteArray from = QFile::encodeName(path);
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    for (int number = 1;; ++number) {
        const QString aside = number == 1 ? base : base + QLatin1Char('-') + QString::number(number);
        const QByteArray to = QFile::encodeName(aside);
        if (method == Method::Rename) {
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
                if (isFileRead(to, read))
                    return {Outcome::Moved, aside};
                // Another copy's file took the path after the read: it goes back, over nothing.
                if (::renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE) == 0)
                    return {Outcome::NotTheFileRead, {}};
                return {Outcome::NotTheFileRead, aside};
            }
            if (errno == EEXIST)
                continue;
            if (errno != EINVAL)
                return {Outcome::Failed, {}, errno};
            method = Method::Link; // no RENAME_NOREPLACE on this filesystem (NFS)
        }

        // link() never replaces a name either. Only a second name is ever removed: one of the
        // two names of the file read, or of another copy's file still at the path. A file put at
        // the path between the check and the unlink would go; no call closes that window.
        if (::link(from.constData(), to.constData()) != 0) {
            if (errno == EEXIST)
                continue;
            return {Outcome::Failed, {}, errno};
        }
        struct stat atPath {}, atAside {};
        const bool twoNames =
            ::lstat(from.constData(), &atPath) == 0 && ::lstat(to.constData(), &atAside) == 0 && sameFile(atPath, atAside);
        if (isFileRead(to, read)) {
            if (twoNames && ::unlink(from.constData()) != 0) {
                const int error = errno;
                ::unlink(to.constData());
                return {Outcome::Failed, {}, error};
            }
            return {Outcome::Moved, aside};
        }
        if (twoNames) {
            ::unlink(to.constData());
            return {Outcome::NotTheFileRead, {}};
        }
        return {Outcome::NotTheFileRead, aside};
    }
}

} // namespace pylora::UnreadableFiles
