#pragma once

#include "installer/MacUpdateRelease.h"
#include "installer/UpdateSettings.h"
#include "release/ReleaseTool.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

// Real signed bundles and packages made with throwaway keys.
namespace test {

inline const QString ReleaseID = QStringLiteral("works.vandrelle.pylora.macos");
inline const QString AcceptanceID = QStringLiteral("works.vandrelle.pylora.macos.acceptance");
inline const QString BuildId = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

struct UpdateSigning {
    pylora::release::KeyPair update = pylora::release::generateKeyPair();
    pylora::release::KeyPair appSigning = pylora::release::generateKeyPair();
    pylora::installer::UpdateKeys keys() const { return {update.publicKey, appSigning.publicKey}; }
};

struct BundleOptions {
    QString bundleID = ReleaseID;
    QString version = QStringLiteral("1.4.0");
    QString build = QStringLiteral("140");
    QString buildIdText = BuildId + QLatin1Char('\n'); // null: no build-id file
    // Extra files below the bundle: relative path and content.
    QList<std::pair<QString, QByteArray>> files;
};

// Writes a small bundle at `path` (Info.json with both keys, an executable, the Gateway's
// build-id, a link inside) and signs it.
void makeBundle(const QString &path, const UpdateSigning &signing, const BundleOptions &options = {});

// Writes a file (and its folders) below a root.
void writeFile(const QString &path, const QByteArray &bytes, int mode = 0644);

// A release for a package file as the feed would announce it, signed with the update key.
pylora::installer::MacUpdateRelease releaseFor(const QString &package, const UpdateSigning &signing, const QString &build = QStringLiteral("140"));

// One entry of a hand-made tar archive.
struct TarEntry {
    enum class Kind { File, Directory, SymbolicLink, HardLink, CharacterDevice, Fifo };
    QString name;
    Kind kind = Kind::File;
    int mode = 0644;
    QByteArray content{};
    QString target{}; // links
};
QByteArray makeTar(const QList<TarEntry> &entries);

} // namespace test
