#pragma once

#include "UpdateSettings.h"

#include "common/Json.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace pylora::installer {

// One release of the app as the update feed offers it.
struct MacUpdateRelease {
    QString version;              // three dotted numbers, shown to users
    QString build;                // positive decimal of at most nine digits; decides what is newer
    QString minimumSystemVersion; // lowest kernel version the release runs on
    QUrl url;                     // where the package is downloaded from
    qint64 size = 0;              // exact package length in bytes
    QString signature;            // base64 of the Ed25519 signature over the whole package
    QString notes;                // release notes, possibly empty

    bool operator==(const MacUpdateRelease &) const = default;

    // Throws MacUpdateError at the first broken rule; the environment defaults to the
    // running program's.
    void validate(const QString &currentBuild) const;
    void validate(const QString &currentBuild, const ReleaseEnvironment &environment) const;

    // The architecture this program was built for ("arm64" or "x86_64").
    static QString architecture() { return buildArchitecture(); }

    QJsonObject toJson() const;
    static MacUpdateRelease fromJson(const json::ObjectReader &reader);
};

// The package file name a release is published under, in its long form with the build.
QString releasePackageName(const QString &version, const QString &build, const QString &architecture);

} // namespace pylora::installer
