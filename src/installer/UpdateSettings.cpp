/*
 * Supplies the keys that packages and bundles are verified with, the environment releases are
 * checked against and a strict base64 decoder. Keys come from build definitions first, with the
 * running bundle's Info.json filling any left empty. The kernel version comes from uname.
 */
#include "UpdateSettings.h"

#include "platform/AppBundle.h"

#include <sodium.h>
#include <sys/utsname.h>

#include <limits>

namespace pylora::installer {

UpdateKeys UpdateKeys::configured()
{
    UpdateKeys keys{QStringLiteral(PYLORA_UPDATE_PUBLIC_KEY), QStringLiteral(PYLORA_APP_SIGNING_PUBLIC_KEY)};
    // The bundle is read only when a build key is empty, so a build key always wins.
    if (keys.update.isEmpty() || keys.appSigning.isEmpty()) {
        if (const auto bundle = platform::AppBundle::current()) {
            if (keys.update.isEmpty())
                keys.update = bundle->stringValue(QLatin1String(UpdatePublicKeyInfoKey)).value_or(QString());
            if (keys.appSigning.isEmpty())
                keys.appSigning = bundle->stringValue(QLatin1String(AppSigningPublicKeyInfoKey)).value_or(QString());
        }
    }
    return keys;
}

QString buildArchitecture()
{
#if defined(__aarch64__)
    return QStringLiteral("arm64");
#elif defined(__x86_64__)
    return QStringLiteral("x86_64");
#else
    return {};
#endif
}

QVersionNumber kernelVersion(const QString &release)
{
    return QVersionNumber::fromString(release);
}

ReleaseEnvironment ReleaseEnvironment::current()
{
    struct utsname name {};
    QVersionNumber system;
    // If uname fails, the version stays a null QVersionNumber with no segments.
    if (::uname(&name) == 0)
        system = kernelVersion(QString::fromLatin1(name.release));
    return {QStringLiteral(PYLORA_UPDATE_DOWNLOAD_HOST), buildArchitecture(), system};
}

std::optional<QByteArray> decodeBase64(const QString &text)
{
    // libsodium is initialized before its helper is used; a failed init counts as text that cannot
    // be decoded.
    if (sodium_init() < 0)
        return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    // toLatin1 alters characters outside Latin-1, so a round trip that differs refuses the text.
    if (QString::fromLatin1(ascii) != text)
        return std::nullopt;
    // Three bytes for every four characters plus slack: 44 characters give 36 bytes, room for a
    // 32-byte key.
    QByteArray bytes(ascii.size() / 4 * 3 + 3, Qt::Uninitialized);
    size_t length = 0;
    const char *end = nullptr;
    // Decoding may stop early at a character it cannot use; requiring end at the text's end
    // refuses such trailing text.
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), size_t(bytes.size()), ascii.constData(),
                          size_t(ascii.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0
        || end != ascii.constData() + ascii.size())
        return std::nullopt;
    bytes.truncate(qsizetype(length));
    return bytes;
}

QString encodeBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace pylora::installer
