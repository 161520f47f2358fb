#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>

#include "installer/UpdateSettings.h"

#include <optional>

namespace pylora::update {

inline constexpr auto UpdateMaintenanceFileName = "update-maintenance.json";

// Whether an update holds the Gateway: an update transaction that is neither "ready" nor
// "recovered", or a running maintenance hold in update-maintenance.json. Reads both files on
// every call; anything unreadable or not understood counts as a hold. Never throws.
bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now = QDateTime::currentDateTimeUtc());
// The same, judging the transaction's release against a given environment.
bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now,
                               const installer::ReleaseEnvironment &environment);

// Whether the acceptance edition is asked to take a snapshot inside the maintenance window:
// the acceptance bundle identifier and either snapshot variable present (its value not looked at).
bool isAcceptanceSnapshotRequested(const std::optional<QString> &bundleIdentifier, const QProcessEnvironment &environment);

} // namespace pylora::update
