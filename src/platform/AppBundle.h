#pragma once

#include "common/system/Edition.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pylora::platform {

using system::AcceptanceBundleIdentifier;
using system::ReleaseBundleIdentifier;

// An installed app folder ("Pylora.app") with its "Contents/Info.json", which holds the
// bundle's keys with their JSON types (CFBundleIdentifier, CFBundleVersion, ...).
class AppBundle {
public:
    // The bundle around an executable at "<bundle>/Contents/MacOS/<name>" or
    // "<bundle>/Contents/Library/LaunchServices/<name>"; nothing when it lies elsewhere.
    static std::optional<AppBundle> containing(const QString &executablePath);
    // The bundle of the running program (from /proc/self/exe).
    static std::optional<AppBundle> current();
    // A bundle folder given directly; reads its Info.json.
    static AppBundle at(const QString &bundlePath);

    const QString &path() const { return m_path; }
    QString contentsPath() const { return m_path + QStringLiteral("/Contents"); }
    QString filePath(const QString &relativeToContents) const { return contentsPath() + QLatin1Char('/') + relativeToContents; }

    // The keys of Info.json; empty when the file is missing, too large or not a JSON object.
    const QJsonObject &info() const { return m_info; }
    std::optional<QJsonValue> value(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    QString bundleIdentifier() const { return stringValue(QStringLiteral("CFBundleIdentifier")).value_or(QString()); }
    // Decided from Info.json as the launcher decides it.
    bool isAcceptance() const;

private:
    explicit AppBundle(QString path);

    QString m_path;
    QJsonObject m_info;
};

// The executable of the running process, links resolved.
QString currentExecutablePath();

} // namespace pylora::platform
