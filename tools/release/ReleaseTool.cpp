/*
 * Builds a release from a bundle folder: keys, signatures, a package and its feed. Signing uses
 * libsodium's Ed25519: generateKeyPair makes base64 keys, and sign makes a base64 detached
 * signature with a base64 secret key. signBundle writes a manifest of the bundle and its signature
 * into the bundle's signature folder, so it has to run before packBundle for those files to be in
 * the package. packBundle writes the folder as a pax tar through libarchive under the name
 * Pylora.app, signPackage gives the package's size and signature, and feed writes the RSS item
 * that announces a release with those values.
 */
#include "ReleaseTool.h"

#include "installer/CodeManifest.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace pylora::release {

using installer::CodeManifest;

namespace {

void startSodium()
{
    // sodium_init may be called many times; only a negative result is a failure.
    if (sodium_init() < 0)
        throw ReleaseError(QStringLiteral("libsodium cannot start"));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReleaseError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions)
{
    QFile file(path);
    // A failed open, a short write or failed permissions each throw, with the file's error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.setPermissions(permissions))
        throw ReleaseError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

struct WriterFree {
    void operator()(archive *handle) const { archive_write_free(handle); }
};
struct EntryFree {
    void operator()(archive_entry *entry) const { archive_entry_free(entry); }
};

class Packer {
public:
    Packer(const QString &bundle, const QString &package) : m_bundle(QDir::cleanPath(bundle)), m_writer(archive_write_new())
    {
        // Restricted pax writes plain ustar headers and adds pax extensions only for entries that
        // need them.
        archive_write_set_format_pax_restricted(m_writer.get());
        if (archive_write_open_filename(m_writer.get(), QFile::encodeName(package).constData()) != ARCHIVE_OK)
            fail();
    }

    void add(const QString &relative)
    {
        // An empty relative path means the bundle folder itself.
        const QString path = relative.isEmpty() ? m_bundle : m_bundle + QLatin1Char('/') + relative;
        struct stat status {};
        // lstat does not follow links, so a symbolic link is stored as a link and never as its
        // target.
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            throw ReleaseError(QStringLiteral("cannot inspect ") + path);
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        // Entries are always named under Pylora.app, whatever the bundle folder is called.
        const QString name = relative.isEmpty() ? QStringLiteral("Pylora.app") : QStringLiteral("Pylora.app/") + relative;
        archive_entry_copy_pathname(entry.get(), QFile::encodeName(name).constData());
        // Only the permission bits are kept, and the time is kept to the second.
        archive_entry_set_perm(entry.get(), status.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), status.st_mtime, 0);
        if (S_ISDIR(status.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            // A folder's header goes before its children, which are added by name so the package
            // order is the same on every run.
            writeHeader(entry.get());
            QDir dir(path);
            const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &child : names)
                add(relative.isEmpty() ? child : relative + QLatin1Char('/') + child);
        } else if (S_ISLNK(status.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_copy_symlink(entry.get(), QFile::encodeName(readLink(path)).constData());
            writeHeader(entry.get());
        } else if (S_ISREG(status.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The header carries the size from lstat, so the data written next has to match it.
            archive_entry_set_size(entry.get(), status.st_size);
            writeHeader(entry.get());
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw ReleaseError(QStringLiteral("cannot read ") + path);
            // Files are copied through one 1 MiB buffer rather than read whole.
            QByteArray buffer(1 << 20, Qt::Uninitialized);
            for (qint64 count; (count = file.read(buffer.data(), buffer.size())) > 0;) {
                if (archive_write_data(m_writer.get(), buffer.constData(), size_t(count)) != count)
                    fail();
            }
        } else {
            // Devices, sockets and pipes are refused.
            throw ReleaseError(QStringLiteral("not a file, folder or link: ") + path);
        }
    }

    void finish()
    {
        if (archive_write_close(m_writer.get()) != ARCHIVE_OK)
            fail();
    }

private:
    static QString readLink(const QString &path)
    {
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
        // A result that fills the whole buffer may be cut short, so it is treated as an error too.
        if (length < 0 || length >= target.size())
            throw ReleaseError(QStringLiteral("cannot read link ") + path);
        return QFile::decodeName(target.left(length));
    }

    void writeHeader(archive_entry *entry)
    {
        if (archive_write_header(m_writer.get(), entry) != ARCHIVE_OK)
            fail();
    }

    [[noreturn]] void fail()
    {
        const char *text = archive_error_string(m_writer.get());
        // libarchive's own message is used when it has one.
        throw ReleaseError(QStringLiteral("cannot write the package: ") + QString::fromLocal8Bit(text ? text : "unknown error"));
    }

    QString m_bundle;
    std::unique_ptr<archive, WriterFree> m_writer;
};

} // namespace

KeyPair generateKeyPair()
{
    startSodium();
    QByteArray publicKey(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()), reinterpret_cast<unsigned char *>(secretKey.data()));
    KeyPair pair{installer::encodeBase64(publicKey), installer::encodeBase64(secretKey)};
    // The raw secret key is cleared once encoded; the base64 copy in the pair is all that remains.
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
    return pair;
}

QString sign(const QByteArray &data, const QString &secretKey)
{
    startSodium();
    // Whitespace is trimmed, so a key read from a file with a trailing newline still decodes.
    const auto key = installer::decodeBase64(secretKey.trimmed());
    if (!key || key->size() != crypto_sign_SECRETKEYBYTES)
        throw ReleaseError(QStringLiteral("the secret key is not base64 of a 64-byte Ed25519 key"));
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
                         reinterpret_cast<const unsigned char *>(key->constData()));
    return installer::encodeBase64(signature);
}

void signBundle(const QString &bundlePath, const QString &appSigningSecretKey)
{
    const QString bundle = QDir::cleanPath(bundlePath);
    QJsonParseError error{};
    const QJsonObject info = QJsonDocument::fromJson(readFile(bundle + QStringLiteral("/Contents/Info.json")), &error).object();
    CodeManifest manifest;
    manifest.bundleIdentifier = info.value(QStringLiteral("CFBundleIdentifier")).toString();
    manifest.version = info.value(QStringLiteral("CFBundleShortVersionString")).toString();
    manifest.build = info.value(QStringLiteral("CFBundleVersion")).toString();
    // Parse errors are checked after the fields are read; a failed parse leaves them empty anyway,
    // and all three must be non-empty.
    if (error.error != QJsonParseError::NoError || manifest.bundleIdentifier.isEmpty() || manifest.version.isEmpty() || manifest.build.isEmpty())
        throw ReleaseError(QStringLiteral("Contents/Info.json needs CFBundleIdentifier, CFBundleShortVersionString and CFBundleVersion texts"));

    const QString folder = bundle + QLatin1Char('/') + CodeManifest::signatureFolder();
    try {
        // Any earlier signature folder is removed, so old manifest or signature files are not
        // scanned into the new manifest.
        installer::UpdateFiles::removeTree(folder);
    } catch (const Error &failure) {
        throw ReleaseError(QStringLiteral("cannot sign the bundle: ") + failure.description());
    }
    // Made before the scan: the manifest covers the folder's mode.
    if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        throw ReleaseError(QStringLiteral("cannot create ") + folder);
    try {
        manifest.entries = CodeManifest::scan(bundle);
    } catch (const Error &failure) {
        throw ReleaseError(QStringLiteral("cannot sign the bundle: ") + failure.description());
    }
    const QByteArray bytes = manifest.serialize();
    // The manifest bytes are serialized once, signed and written as they are, so the file on disk
    // is exactly what was signed.
    const QString signature = sign(bytes, appSigningSecretKey);
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    writeFile(folder + QLatin1Char('/') + CodeManifest::manifestName(), bytes, readable);
    // The base64 signature goes in its own file, followed by a newline; both files are 0644.
    writeFile(folder + QLatin1Char('/') + CodeManifest::signatureName(), signature.toLatin1() + '\n', readable);
}

void packBundle(const QString &bundlePath, const QString &packagePath)
{
    if (!QFileInfo(bundlePath).isDir())
        throw ReleaseError(QStringLiteral("not a bundle folder: ") + bundlePath);
    Packer packer(bundlePath, packagePath);
    packer.add(QString());
    packer.finish();
}

PackageSignature signPackage(const QString &packagePath, const QString &updateSecretKey)
{
    const QByteArray bytes = readFile(packagePath);
    // The whole package is read into memory; the size returned is its byte count.
    return {bytes.size(), sign(bytes, updateSecretKey)};
}

QByteArray feed(const installer::MacUpdateRelease &release, const QString &architecture)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("rss"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    writer.writeAttribute(QStringLiteral("xmlns:sparkle"), QStringLiteral("urn:pylora:appcast"));
    writer.writeStartElement(QStringLiteral("channel"));
    writer.writeTextElement(QStringLiteral("title"), QStringLiteral("Pylora"));
    writer.writeStartElement(QStringLiteral("item"));
    writer.writeTextElement(QStringLiteral("title"), release.version);
    writer.writeTextElement(QStringLiteral("sparkle:version"), release.build);
    writer.writeTextElement(QStringLiteral("sparkle:shortVersionString"), release.version);
    writer.writeTextElement(QStringLiteral("sparkle:minimumSystemVersion"), release.minimumSystemVersion);
    // Only arm64 gets a hardware requirement; any other architecture writes none.
    if (architecture == QLatin1String("arm64"))
        writer.writeTextElement(QStringLiteral("sparkle:hardwareRequirements"), architecture);
    // Empty notes leave out the description element.
    if (!release.notes.isEmpty())
        writer.writeTextElement(QStringLiteral("description"), release.notes);
    writer.writeEmptyElement(QStringLiteral("enclosure"));
    // Attributes written after writeEmptyElement belong to that enclosure element; the URL is
    // written fully percent-encoded.
    writer.writeAttribute(QStringLiteral("url"), release.url.toString(QUrl::FullyEncoded));
    writer.writeAttribute(QStringLiteral("length"), QString::number(release.size));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("application/x-tar"));
    writer.writeAttribute(QStringLiteral("sparkle:edSignature"), release.signature);
    writer.writeEndElement(); // item
    writer.writeEndElement(); // channel
    writer.writeEndElement(); // rss
    writer.writeEndDocument();
    return xml;
}

} // namespace pylora::release
