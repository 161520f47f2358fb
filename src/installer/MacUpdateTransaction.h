#pragma once

#include "MacUpdateRelease.h"
#include "UpdateProcess.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace pylora::installer {

// The record of one update, in app-update.json of the support folder, from the staging of a
// verified package until its files are removed. The app, the Gateway lifecycle and the installer
// hand the update to each other through it, across processes and across the app's relaunch.
struct MacUpdateTransaction {
    enum class Phase { Ready, Stopping, Stopped, Installing, Installed, Cancelled, Failed, Recovered };

    static constexpr auto fileName = "app-update.json";

    QString id;
    QString operationID;
    MacUpdateRelease release;
    QString sha256;
    QString gatewayBuild;
    QString sourceBuild;
    QString destination; // the installed bundle, as a file URL's absolute string
    QString bundleID;
    std::optional<QString> hostID;
    std::optional<QString> previousInstance;
    bool desiredRunning = false;
    QList<UpdateProcess> processes;
    std::optional<qint32> gatewayGroup;
    Phase phase = Phase::Ready;
    std::optional<QString> detail;
    std::optional<bool> automatic;

    bool operator==(const MacUpdateTransaction &) const = default;

    static QString toWire(Phase phase);
    static std::optional<Phase> phaseFromWire(const QString &text);

    // Reads app-update.json and checks identifiers, edition, destination, digests and the release.
    // Throws the record file's errors, MacUpdateError "更新事务无效。" or the release's error.
    static MacUpdateTransaction read(const QString &stateFolder);
    static MacUpdateTransaction read(const QString &stateFolder, const ReleaseEnvironment &environment);
    // Writes app-update.json atomically and owner-only.
    void save(const QString &stateFolder) const;

    // The local path of `destination` ("" when it is not a file URL).
    QString destinationPath() const;
    static QString destinationURL(const QString &path);

    QString directory(const QString &stateFolder) const; // <state>/Updates/<id>
    QString package(const QString &stateFolder) const;   // <transaction folder>/update.dmg
    QString candidate(const QString &stateFolder) const; // <transaction folder>/candidate.app
    // The hidden copy of the new app beside the installed one; after the exchange, the old app.
    QString replacement() const;
    // The exchange probe's two scratch folders beside the installed app, named after the
    // transaction so that those of a killed installer are found again.
    QStringList exchangeProbes() const;
    // "-n" (with "-g", "-j" for an automatic update) and the destination's path.
    QStringList relaunchArguments() const;

    // Removes the replacement, the exchange probes and the transaction folder; only in phase
    // ready or recovered.
    void removeArtifacts(const QString &stateFolder) const;
    // Takes the install lock and the Gateway operation lock of the state folder without waiting
    // and, holding both, removes what killed work left there: the temporary files of record
    // writes, and the work folders under "Updates" that no record names and no running download
    // holds (a download or verification that was killed). While the record cannot be read,
    // every work folder stays. Returns whether it ran; a busy lock or a failure is logged, and
    // the files wait for the next start.
    static bool removeAbandonedFiles(const QString &stateFolder);
    // Succeeds only when every recorded Gateway process and the recorded group are gone.
    void proveStopped() const;

    QJsonObject toJson() const;
    static MacUpdateTransaction decode(const json::ObjectReader &reader);

    // "Pylora Acceptance.app" for the acceptance identifier, else "Pylora.app".
    static QString appName(const QString &bundleID);
    // The two places an edition's app may be installed in: "/opt/<name>" and "~/Applications/<name>",
    // the home folder with its links resolved.
    static QStringList installLocations(const QString &bundleID);
    // The path with every symbolic link resolved; the part that does not exist is kept as written.
    static QString resolvedPath(const QString &path);
};

} // namespace pylora::installer
