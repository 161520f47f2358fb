/*
 * Builds test material for the installer tests: files with exact modes, a small signed app bundle,
 * a release entry signed for a package, and tar archives written entry by entry in memory.
 * makeBundle writes every file through writeFile and signs the bundle only once all of them exist.
 * releaseFor and makeTar do not touch the bundle code; releaseFor signs a package file on disk,
 * while makeTar returns bytes.
 */
#include "UpdateFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace test {

// Parent folders are created first. chmod comes after the write so the mode is exact and not cut
// by the umask. A failed ASSERT returns only from writeFile, not from the calling test.
void writeFile(const QString &path, const QByteArray &bytes, int mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// Info.json carries the bundle identity from options and both public keys of signing.
void makeBundle(const QString &path, const UpdateSigning &signing, const BundleOptions &options)
{
    const QJsonObject info{
        {QStringLiteral("CFBundleIdentifier"), options.bundleID},
        {QStringLiteral("CFBundleShortVersionString"), options.version},
        {QStringLiteral("CFBundleVersion"), options.build},
        {QStringLiteral("SUPublicEDKey"), signing.update.publicKey},
        {QStringLiteral("PyloraAppSigningPublicKey"), signing.appSigning.publicKey},
    };
    writeFile(path + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson());
    writeFile(path + QStringLiteral("/Contents/MacOS/Pylora"), "#!/bin/sh\n", 0755);
    // Only a null buildIdText skips the file; an empty but non-null string writes an empty
    // build-id.
    if (!options.buildIdText.isNull())
        writeFile(path + QStringLiteral("/Contents/Resources/Gateway/build-id"), options.buildIdText.toUtf8());
    writeFile(path + QStringLiteral("/Contents/Resources/Gateway/gateway.mjs"), "console.log('gateway');\n");
    ::symlink("Gateway/gateway.mjs", QFile::encodeName(path + QStringLiteral("/Contents/Resources/entry.mjs")).constData());
    for (const auto &[relative, bytes] : options.files)
        writeFile(path + QLatin1Char('/') + relative, bytes);
    // Runs last so every file above, including options.files, already exists when the bundle is
    // signed.
    pylora::release::signBundle(path, signing.appSigning.secretKey);
}

// Signs the package file with the update secret key and returns a release with fixed version,
// minimum system and URL, the given build, and the signature's size and value.
pylora::installer::MacUpdateRelease releaseFor(const QString &package, const UpdateSigning &signing, const QString &build)
{
    const auto signature = pylora::release::signPackage(package, signing.update.secretKey);
    return {QStringLiteral("1.4.0"), build, QStringLiteral("6.1"),
            QUrl(QStringLiteral("https://updates.example.test/linux/stable/Pylora-1.4.0-arm64.tar")), signature.size,
            signature.signature, QString()};
}

// Writes the archive into a fixed 4 << 20 = 4,194,304-byte buffer in restricted pax format, then
// trims it to the bytes used. None of the libarchive return codes are checked.
QByteArray makeTar(const QList<TarEntry> &entries)
{
    archive *writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    QByteArray buffer(4 << 20, '\0');
    size_t used = 0;
    archive_write_open_memory(writer, buffer.data(), size_t(buffer.size()), &used);
    for (const TarEntry &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, QFile::encodeName(item.name).constData());
        // set_perm sets only permission bits; the entry type comes from set_filetype in the
        // switch.
        archive_entry_set_perm(entry, mode_t(item.mode));
        switch (item.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.content.size());
            break;
        case TarEntry::Kind::Directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::SymbolicLink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_copy_symlink(entry, QFile::encodeName(item.target).constData());
            break;
        // A hard link entry has a regular-file type, a link target, and no size or data.
        case TarEntry::Kind::HardLink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_copy_hardlink(entry, QFile::encodeName(item.target).constData());
            break;
        case TarEntry::Kind::CharacterDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case TarEntry::Kind::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        // Only files with content get a data block; an empty file is just its header.
        if (item.kind == TarEntry::Kind::File && !item.content.isEmpty())
            archive_write_data(writer, item.content.constData(), size_t(item.content.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // libarchive updates used as it writes, so after close it holds the archive's exact length.
    buffer.truncate(qsizetype(used));
    return buffer;
}

} // namespace test
