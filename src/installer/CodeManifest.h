#pragma once

#include "common/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tuple>

namespace pylora::installer {

// A bundle whose contents cannot be described or signed (a device node, a setuid bit, a
// link leaving the bundle, a file changing while it is read). The text is for developers
// and logs; the update code shows its own.
class BundleContentError : public Error {
public:
    using Error::Error;
};

// One entry of a bundle, relative to the bundle folder ("Contents/MacOS/Pylora").
struct CodeManifestEntry {
    enum class Kind { Directory, File, SymbolicLink };

    QString path;
    Kind kind = Kind::File;
    int mode = 0;     // permission bits
    qint64 size = 0;  // files only
    QString sha256;   // files only: lower-case hexadecimal
    QString target;   // links only

    bool operator==(const CodeManifestEntry &) const = default;
};

// Digests of files hashed during one operation, so that a bundle scanned twice (verified, then
// moved and verified again) is read once. A file is known by its device and inode and taken as
// unchanged only while its size, modification and change times are the ones it was hashed
// with: a write sets the change time to the present, and no caller can set it back.
class FileDigests {
public:
    // The clock that file change times are taken from, read before a file is opened for hashing.
    static timespec now();

    std::optional<QString> find(const struct stat &status) const;
    // `status` is the file's as it was opened, `readFrom` the time taken before that. Nothing is
    // kept for a file last changed in the clock tick its reading began: a write in that same tick
    // would leave the change time as it was.
    void remember(const struct stat &status, timespec readFrom, const QString &sha256);

private:
    using Identity = std::tuple<dev_t, ino_t>;
    using Version = std::tuple<off_t, long, long, long, long>;
    mutable std::mutex m_mutex;
    std::map<Identity, std::pair<Version, QString>> m_digests;
};

// The signed description of a bundle's contents in "Contents/_CodeSignature/": every
// directory, file and link with its mode, and each file's size and SHA-256 or each link's
// target, plus the bundle's identity. The bundle folder itself (path ".") and the signature
// folder are entries too, for their modes. The signature is Ed25519 over the manifest file's bytes.
struct CodeManifest {
    QString bundleIdentifier;
    QString version;
    QString build;
    QList<CodeManifestEntry> entries; // sorted by path

    bool operator==(const CodeManifest &) const = default;

    QByteArray serialize() const;
    // Throws json::DecodingError.
    static CodeManifest parse(const QByteArray &bytes);

    // Describes the bundle as it is on disk, hashing its files on a few threads. Everything
    // below `signatureFolder()` is left out. Never follows a link. Throws BundleContentError for
    // what a signed bundle may not hold: other kinds of file, setuid or setgid bits, a folder
    // or file writable by group or others, links that are absolute or lead out of the bundle.
    static QList<CodeManifestEntry> scan(const QString &bundlePath);
    // The same for a bundle folder already open; files found unchanged in `digests` are not
    // read again, and those read are added to it.
    static QList<CodeManifestEntry> scan(int bundleFd, FileDigests *digests = nullptr);

    static QString signatureFolder() { return QStringLiteral("Contents/_CodeSignature"); }
    static QString manifestName() { return QStringLiteral("CodeResources.json"); }
    static QString signatureName() { return QStringLiteral("CodeResources.sig"); }
};

// Whether a link at `linkPath` (relative to a root folder) with `target` stays inside that
// root: relative, any ".." only at its start and not climbing above the root. A link whose
// target climbs after descending could escape through another link, so that form is refused.
bool linkStaysInside(const QString &linkPath, const QString &target);

} // namespace pylora::installer
