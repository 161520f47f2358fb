/*
 * Checks an update release against the running program and converts it to and from JSON. validate
 * applies its rules in a fixed order and throws at the first that fails: build format and
 * increase, version format, size, URL scheme, host and extra parts, architecture, package path,
 * signature length, and finally the minimum system version. That last rule is the only one with
 * its own message. fromJson reads back what toJson writes and leaves validation to the caller.
 */
#include "MacUpdateRelease.h"

#include "MacUpdateError.h"
#include "common/Decimal.h"

#include <QRegularExpression>

namespace pylora::installer {

namespace {

// Upper bound on the package length: 1 GiB.
constexpr qint64 MaximumPackageSize = 1024LL * 1024 * 1024;
const auto PackageFolder = QStringLiteral("/linux/");
const auto PackageExtension = QStringLiteral(".tar");

bool matches(const QString &text, const QString &pattern)
{
    return QRegularExpression(pattern).match(text).hasMatch();
}

[[noreturn]] void throwInvalid()
{
    throw MacUpdateError(QStringLiteral("更新信息无效或构建号没有递增。"));
}

bool packagePathIsValid(const MacUpdateRelease &release, const QString &architecture)
{
    // The path is compared decoded, so percent-encoded text must decode to one of the accepted
    // forms.
    const QString path = release.url.path(QUrl::FullyDecoded);
    const QString stable = PackageFolder + QStringLiteral("stable/");
    // Two short names are accepted in the stable folder: the version and architecture, with or
    // without the fixed name prefix.
    if (path == stable + release.version + QLatin1Char('-') + architecture + PackageExtension)
        return true;
    if (path == stable + QStringLiteral("Pylora-") + release.version + QLatin1Char('-') + architecture + PackageExtension)
        return true;
    // Otherwise the long name with the build is required, in the stable folder or in one
    // acceptance folder. Its file name must equal releasePackageName for this very release, which
    // pins the pattern's loose digits to this release's version and build.
    return matches(path, QStringLiteral("^/linux/(stable|acceptance/[A-Za-z0-9-]+)/Pylora-[0-9.]+-[0-9]+-(arm64|x86_64)\\.tar$"))
        && path.section(QLatin1Char('/'), -1) == releasePackageName(release.version, release.build, architecture);
}

bool systemIsRecentEnough(const QString &minimum, const QVersionNumber &system)
{
    // Only two or three dotted numbers are accepted; a two-piece minimum such as 5.15 is compared
    // as 5.15.0.
    if (!matches(minimum, QStringLiteral("^[0-9]+\\.[0-9]+(\\.[0-9]+)?$")))
        return false;
    // Pieces too long for 64 bits are dropped; the rest are compared at their full width, so a
    // huge piece never wraps or vanishes into a smaller requirement.
    QList<qint64> values;
    for (const QString &piece : minimum.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (const auto value = parseDecimal(piece))
            values.append(*value);
    }
    // A null running version never meets a requirement.
    if ((values.size() != 2 && values.size() != 3) || system.isNull())
        return false;
    values.resize(3, 0);
    // Pieces are compared left to right and the first difference decides; segmentAt gives 0 for a
    // piece the running version lacks. With the system at 6.1 and a minimum of 5.15, 6 > 5 returns
    // true at once. At 5.4, the second piece gives 4 < 15 and returns false.
    for (qsizetype i = 0; i < values.size(); ++i) {
        const qint64 running = system.segmentAt(i);
        if (running != values.at(i))
            return running > values.at(i);
    }
    return true;
}

} // namespace

QString releasePackageName(const QString &version, const QString &build, const QString &architecture)
{
    return QStringLiteral("Pylora-") + version + QLatin1Char('-') + build + QLatin1Char('-') + architecture + PackageExtension;
}

void MacUpdateRelease::validate(const QString &currentBuild) const
{
    validate(currentBuild, ReleaseEnvironment::current());
}

void MacUpdateRelease::validate(const QString &currentBuild, const ReleaseEnvironment &environment) const
{
    // The build must be one to nine digits without a leading zero, so the comparison below is
    // numeric: "10" is newer than "9".
    if (!matches(build, QStringLiteral("^[1-9][0-9]{0,8}$")))
        throwInvalid();
    const auto newValue = parseDecimal(build);
    const auto currentValue = parseDecimal(currentBuild);
    // The current build must parse as well. A new build equal to or below it is refused, so a
    // release can neither reinstall nor downgrade.
    if (!newValue || !currentValue || *currentValue >= *newValue)
        throwInvalid();
    if (!matches(version, QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$")))
        throwInvalid();
    if (size < 1 || size > MaximumPackageSize)
        throwInvalid();
    if (url.scheme() != QLatin1String("https"))
        throwInvalid();
    // The host must equal the environment's download host exactly, and an empty host is refused
    // outright.
    if (url.host().isEmpty() || url.host() != environment.downloadHost)
        throwInvalid();
    // No credentials, explicit port, query or fragment are allowed, so the path checked below is
    // the only free part of the URL.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 || url.hasQuery() || url.hasFragment())
        throwInvalid();
    if (environment.architecture != QLatin1String("arm64") && environment.architecture != QLatin1String("x86_64"))
        throwInvalid();
    if (!packagePathIsValid(*this, environment.architecture))
        throwInvalid();
    const auto signatureBytes = decodeBase64(signature);
    // An Ed25519 signature is 64 bytes, and the text must decode to exactly that many.
    if (!signatureBytes || signatureBytes->size() != 64)
        throwInvalid();
    // Only this rule's message names the required version, so the user can act on it.
    if (!systemIsRecentEnough(minimumSystemVersion, environment.systemVersion))
        throw MacUpdateError(QStringLiteral("此更新需要 Linux ") + minimumSystemVersion + QStringLiteral(" 或更高版本。"));
}

QJsonObject MacUpdateRelease::toJson() const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
        {QStringLiteral("minimumSystemVersion"), minimumSystemVersion},
        {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)},
        {QStringLiteral("size"), size},
        {QStringLiteral("signature"), signature},
        {QStringLiteral("notes"), notes},
    };
}

MacUpdateRelease MacUpdateRelease::fromJson(const json::ObjectReader &reader)
{
    MacUpdateRelease release;
    release.version = reader.string(QStringLiteral("version"));
    release.build = reader.string(QStringLiteral("build"));
    release.minimumSystemVersion = reader.string(QStringLiteral("minimumSystemVersion"));
    const QString url = reader.string(QStringLiteral("url"));
    release.url = QUrl(url, QUrl::StrictMode);
    // Empty or invalid URL text is reported as a corrupted url field.
    if (url.isEmpty() || !release.url.isValid())
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, QStringLiteral("url"));
    release.size = reader.integer(QStringLiteral("size"));
    release.signature = reader.string(QStringLiteral("signature"));
    release.notes = reader.string(QStringLiteral("notes"));
    return release;
}

} // namespace pylora::installer
