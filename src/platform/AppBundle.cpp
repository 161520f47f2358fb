/*
 * Finds an app bundle folder from an executable path or a given path, and reads its
 * Contents/Info.json once, in the constructor. containing walks back from the executable to a
 * "Contents" folder whose parent ends in ".app", and current applies that to the running program.
 * value and stringValue then read keys from the stored object.
 */
#include "AppBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace pylora::platform {

namespace {
constexpr qint64 maximumInfoSize = system::MaximumInfoSize;
}

AppBundle::AppBundle(QString path) : m_path(std::move(path))
{
    QFile file(filePath(QStringLiteral("Info.json")));
    // An oversized or unreadable file leaves m_info empty. The read is capped as well, so a file
    // that grew after the size check is cut short and then fails to parse.
    if (QFileInfo(file).size() > maximumInfoSize || !file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maximumInfoSize), &error);
    // A parse error or a top-level array also leaves m_info empty.
    if (error.error == QJsonParseError::NoError && document.isObject())
        m_info = document.object();
}

AppBundle AppBundle::at(const QString &bundlePath)
{
    return AppBundle(QDir::cleanPath(bundlePath));
}

std::optional<AppBundle> AppBundle::containing(const QString &executablePath)
{
    const QString clean = QDir::cleanPath(executablePath);
    const QStringList parts = clean.split(QLatin1Char('/'));
    // .../X.app/Contents/MacOS/exe  or  .../X.app/Contents/Library/LaunchServices/exe
    auto bundleAt = [&](qsizetype contentsIndex) -> std::optional<AppBundle> {
        // Index 0 is refused, so a bundle name always precedes Contents.
        // "/Apps/X.app/Contents/MacOS/x" splits into 6 parts with Contents at 3, giving
        // "/Apps/X.app".
        if (contentsIndex < 1 || parts.at(contentsIndex) != QLatin1String("Contents"))
            return std::nullopt;
        if (!parts.at(contentsIndex - 1).endsWith(QLatin1String(".app")))
            return std::nullopt;
        return AppBundle(parts.mid(0, contentsIndex).join(QLatin1Char('/')));
    };
    const qsizetype n = parts.size();
    // n ≥ 4 keeps n−3 at 1 or more, as bundleAt needs.
    if (n >= 4 && parts.at(n - 2) == QLatin1String("MacOS"))
        return bundleAt(n - 3);
    if (n >= 5 && parts.at(n - 2) == QLatin1String("LaunchServices") && parts.at(n - 3) == QLatin1String("Library"))
        return bundleAt(n - 4);
    return std::nullopt;
}

std::optional<AppBundle> AppBundle::current()
{
    return containing(currentExecutablePath());
}

bool AppBundle::isAcceptance() const
{
    return system::isAcceptanceBundle(QFile::encodeName(contentsPath()).toStdString());
}

std::optional<QJsonValue> AppBundle::value(const QString &key) const
{
    const auto it = m_info.constFind(key);
    if (it == m_info.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> AppBundle::stringValue(const QString &key) const
{
    const auto v = value(key);
    // A key that is present with a non-string value counts as missing.
    return v && v->isString() ? std::optional(v->toString()) : std::nullopt;
}

QString currentExecutablePath()
{
    // canonicalFilePath resolves the link and gives an empty string if the target cannot be
    // resolved.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace pylora::platform
