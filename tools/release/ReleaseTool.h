#pragma once

#include "installer/MacUpdateRelease.h"

#include "common/Error.h"

#include <QByteArray>
#include <QString>

// The release side of updates: key pairs, bundle signing, packing and package signing, and the
// feed that announces a package. Used by the pylora-release command and by tests that need
// real signed bundles and packages.
namespace pylora::release {

// A failure of the release tool; the text is for the person running it.
class ReleaseError : public Error {
public:
    using Error::Error;
};

struct KeyPair {
    QString publicKey; // base64 of 32 bytes
    QString secretKey; // base64 of libsodium's 64-byte Ed25519 secret key
};

KeyPair generateKeyPair();

// Ed25519 signature (base64) over `data`.
QString sign(const QByteArray &data, const QString &secretKey);

// Writes the bundle's code manifest and its signature into "Contents/_CodeSignature/",
// describing everything else in the bundle and naming the identifier, version and build of
// its Info.json. Throws ReleaseError.
void signBundle(const QString &bundlePath, const QString &appSigningSecretKey);

// Packs the bundle as "Pylora.app" at the root of a tar archive, keeping modes and links.
// Throws ReleaseError.
void packBundle(const QString &bundlePath, const QString &packagePath);

// The package's size and its signature by the update key. Throws ReleaseError.
struct PackageSignature {
    qint64 size = 0;
    QString signature;
};
PackageSignature signPackage(const QString &packagePath, const QString &updateSecretKey);

// An appcast document offering exactly this release. `architecture` "arm64" adds the hardware
// requirement that builds for that architecture expect.
QByteArray feed(const installer::MacUpdateRelease &release, const QString &architecture);

} // namespace pylora::release
