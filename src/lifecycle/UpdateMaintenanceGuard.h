#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

#include "installer/UpdateSettings.h"

#include <optional>

namespace pylora::update {

inline constexpr auto UpdateMaintenanceFileName = "update-maintenance.json";

// What the guard found: whether an update holds the Gateway and, when a record could not be
// read or understood (which holds too), why: the file's name and the error's text.
struct UpdateMaintenanceState {
    bool active = false;
    std::optional<QString> problem;
};

// Whether an update holds the Gateway: an update transaction that is neither "ready" nor
// "recovered", or a running maintenance hold in update-maintenance.json. Reads both files on
// every call; anything unreadable or not understood counts as a hold and is logged with its
// cause. The Gateway writes update-maintenance.json with the mode it chooses: it is read as a
// regular file of this user, not through a link, within the record cap, whatever its mode
// bits. Never throws.
UpdateMaintenanceState readUpdateMaintenance(const QString &supportFolder, const QDateTime &now,
                                             const installer::ReleaseEnvironment &environment);
UpdateMaintenanceState readUpdateMaintenance(const QString &supportFolder,
                                             const QDateTime &now = QDateTime::currentDateTimeUtc());

// readUpdateMaintenance(...).active.
bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now = QDateTime::currentDateTimeUtc());
bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now,
                               const installer::ReleaseEnvironment &environment);

// Whether the acceptance edition is asked to take a snapshot inside the maintenance window:
// the acceptance bundle identifier and either snapshot variable present (its value not looked at).
bool isAcceptanceSnapshotRequested(const std::optional<QString> &bundleIdentifier, const QProcessEnvironment &environment);

} // namespace pylora::update
