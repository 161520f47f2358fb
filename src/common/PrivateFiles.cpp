/*
 * Wraps the system layer's private-file rules for Qt callers. Each public function encodes its
 * QString path with QFile::encodeName, runs the system call inside translated, and maps that
 * layer's UnsafeFile, UnsafeFolder and Failure exceptions to UnsafeFileError, UnsafeFolderError
 * and PosixError. No state is kept between calls.
 */
#include "PrivateFiles.h"

#include "common/system/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pylora::PrivateFiles {

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

QString absoluteClean(const QString &path)
{
    // Resolves a relative path against the current working directory and folds "." and ".." away,
    // so "a/../b" from /home/u becomes /home/u/b. Only createFolder and writeFile use it; the
    // other functions pass the path as given.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString reasonText(UnsafeFileError::Reason reason)
{
    switch (reason) {
    case UnsafeFileError::Reason::NotRegular:
        return QStringLiteral("文件不是普通文件。");
    case UnsafeFileError::Reason::NotOwned:
        return QStringLiteral("文件不属于当前用户。");
    case UnsafeFileError::Reason::OpenToOthers:
        return QStringLiteral("文件对其他用户开放。");
    case UnsafeFileError::Reason::TooLarge:
        return QStringLiteral("文件过大。");
    }
    return {};
}

UnsafeFileError::Reason reasonOf(system::PrivateFiles::UnsafeFile::Reason reason)
{
    using Core = system::PrivateFiles::UnsafeFile::Reason;
    switch (reason) {
    case Core::NotRegular:
        return UnsafeFileError::Reason::NotRegular;
    case Core::NotOwned:
        return UnsafeFileError::Reason::NotOwned;
    case Core::OpenToOthers:
        return UnsafeFileError::Reason::OpenToOthers;
    case Core::TooLarge:
        // TooLarge, like any value outside the listed cases, falls through to the final return, so
        // every system reason maps to one of this module's reasons.
        break;
    }
    return UnsafeFileError::Reason::TooLarge;
}

// Runs a rule of the shared system layer, turning its failures into this module's errors.
template <typename Step>
auto translated(Step step)
{
    // The step's own return type is deduced, so void and value-returning steps both pass through.
    // Handlers are tried in order, so UnsafeFile and UnsafeFolder are matched before the general
    // Failure handler.
    try {
        return step();
    } catch (const system::PrivateFiles::UnsafeFile &error) {
        throw UnsafeFileError(reasonOf(error.reason()));
    } catch (const system::PrivateFiles::UnsafeFolder &) {
        throw UnsafeFolderError();
    } catch (const system::Failure &error) {
        throw PosixError(error.code());
    }
}

// A zero or negative cap is passed on as 0, e.g. capOf(-1) gives 0.
size_t capOf(qint64 cap) { return cap > 0 ? size_t(cap) : 0; }

} // namespace

UnsafeFileError::UnsafeFileError(Reason reason) : Error(reasonText(reason)), m_reason(reason) {}

void createFolder(const QString &path, Existing existing)
{
    // Existing::Narrow becomes true and Refuse becomes false in the system call.
    translated([&] { system::PrivateFiles::createFolder(encoded(absoluteClean(path)).toStdString(), existing == Existing::Narrow); });
}

UniqueFd openRegular(const QString &path, int flags, mode_t mode)
{
    return translated([&] { return system::PrivateFiles::openRegular(encoded(path).toStdString(), flags, mode); });
}

QByteArray readFile(const QString &path, qint64 cap, Modes modes)
{
    return QByteArray::fromStdString(
        translated([&] { return system::PrivateFiles::readFile(encoded(path).toStdString(), capOf(cap), modes == Modes::Any); }));
}

bool readAll(int fd, qint64 cap, QByteArray &out)
{
    return translated([&] { return system::PrivateFiles::readAll(fd, capOf(cap), out); });
}

void writeFile(const QString &path, const QByteArray &bytes, const QString &temporaryPrefix)
{
    translated([&] {
        system::PrivateFiles::writeFile(encoded(absoluteClean(path)).toStdString(), bytes.toStdString(),
                                        encoded(temporaryPrefix).toStdString());
    });
}

void syncFolder(const QString &path)
{
    translated([&] { system::PrivateFiles::syncFolder(encoded(path).toStdString()); });
}

} // namespace pylora::PrivateFiles
