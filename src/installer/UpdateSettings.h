#pragma once

#include <QString>
#include <QVersionNumber>

#include <optional>

namespace pylora::installer {

// Info.json keys under which a genuine bundle carries the two public keys.
inline constexpr auto UpdatePublicKeyInfoKey = "SUPublicEDKey";
inline constexpr auto AppSigningPublicKeyInfoKey = "PyloraAppSigningPublicKey";

// The Ed25519 public keys (standard base64 of 32 bytes) that update packages and app bundles
// must be signed with.
struct UpdateKeys {
    QString update;     // signs packages
    QString appSigning; // signs a bundle's code manifest

    // The build's settings (PYLORA_UPDATE_PUBLIC_KEY, PYLORA_APP_SIGNING_PUBLIC_KEY); a key
    // the build leaves empty comes from the running bundle's Info.json. Empty when neither
    // has it, which makes every verification fail.
    static UpdateKeys configured();
};

// What a release is judged against: the download host, the program's architecture and the
// running system's version.
struct ReleaseEnvironment {
    QString downloadHost;
    QString architecture;
    QVersionNumber systemVersion;

    // The build's download host (PYLORA_UPDATE_DOWNLOAD_HOST), the build's architecture and
    // the running kernel's version.
    static ReleaseEnvironment current();
};

// "arm64" or "x86_64" for the architecture this program was built for; empty for others.
QString buildArchitecture();

// The leading dotted numbers of a kernel release text ("6.1.0-18-amd64" gives 6.1.0).
QVersionNumber kernelVersion(const QString &release);

// Standard base64 with padding and nothing else; nothing for any other text.
std::optional<QByteArray> decodeBase64(const QString &text);
QString encodeBase64(const QByteArray &bytes);


} // namespace pylora::installer
