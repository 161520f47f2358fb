/*
 * Decides whether an update holds the Gateway by reading two records in the support folder in
 * turn, the update transaction first and then the maintenance hold, and turns any read or decode
 * error into a hold whose problem names the file being read. The acceptance snapshot check beside
 * it looks only at a bundle identifier and two environment variables.
 */
#include "UpdateMaintenanceGuard.h"

#include "gateway_client/UpdateMaintenance.h"

#include "common/PrivateFiles.h"
#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateFiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcUpdateMaintenance, "pylora.update.maintenance")

namespace pylora::update {

using gateway::UpdateMaintenanceTransaction;

namespace {

// lstat does not follow links, so a link counts as an entry even when its target is missing, and
// the read that follows then decides. Any lstat failure, not only a missing entry, reads as
// absent.
bool entryExists(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

UpdateMaintenanceState readUpdateMaintenance(const QString &supportFolder, const QDateTime &now)
{
    // Uses the release environment of the running process; the other overload lets a caller choose
    // it.
    return readUpdateMaintenance(supportFolder, now, installer::ReleaseEnvironment::current());
}

UpdateMaintenanceState readUpdateMaintenance(const QString &supportFolder, const QDateTime &now,
                                             const installer::ReleaseEnvironment &environment)
{
    const QDir folder(supportFolder);
    // `reading` names the file the error text will blame; it is switched before the second file is
    // touched, so a failure there names the maintenance record and not the transaction.
    QString reading = QLatin1String(installer::MacUpdateTransaction::fileName);
    const auto held = [&reading](const QString &cause) {
        const QString problem = reading + QStringLiteral(": ") + cause;
        qCWarning(lcUpdateMaintenance).noquote() << "Holding management actions; an update record cannot be read:" << problem;
        return UpdateMaintenanceState{true, problem};
    };
    try {
        // Without a transaction file this step is skipped and only the maintenance record decides.
        if (entryExists(folder.filePath(reading))) {
            const auto transaction = installer::MacUpdateTransaction::read(supportFolder, environment);
            using Phase = installer::MacUpdateTransaction::Phase;
            // Any phase other than the two finished ones holds, so an update still in flight wins
            // over whatever the maintenance record says.
            if (transaction.phase != Phase::Ready && transaction.phase != Phase::Recovered)
                return {true, std::nullopt};
        }
        reading = QLatin1String(UpdateMaintenanceFileName);
        const QString maintenancePath = folder.filePath(reading);
        // A missing maintenance record is the only outcome with no hold and no problem.
        if (!entryExists(maintenancePath))
            return {false, std::nullopt};
        const auto hold = json::decodeRecord(
            PrivateFiles::readFile(maintenancePath, installer::UpdateFiles::MaximumRecordSize, PrivateFiles::Modes::Any),
            UpdateMaintenanceTransaction::decode);
        switch (hold.phase) {
        case UpdateMaintenanceTransaction::Phase::Stopping:
            return {true, std::nullopt};
        case UpdateMaintenanceTransaction::Phase::Prepared:
            // A prepared hold lasts only while its lease runs at `now`, so passing a later time
            // can end the hold without the file changing.
            return {hold.leaseRuns(now), std::nullopt};
        case UpdateMaintenanceTransaction::Phase::Cancelled:
        case UpdateMaintenanceTransaction::Phase::Expired:
            return {false, std::nullopt};
        }
        // Reached only by a phase value outside the listed cases; it is treated as a hold.
        return {true, std::nullopt};
    } catch (const Error &error) {
        return held(error.description());
    } catch (const std::exception &error) {
        return held(QString::fromUtf8(error.what()));
    } catch (...) {
        return held(QStringLiteral("unknown error"));
    }
}

bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now)
{
    return readUpdateMaintenance(supportFolder, now).active;
}

bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now,
                               const installer::ReleaseEnvironment &environment)
{
    return readUpdateMaintenance(supportFolder, now, environment).active;
}

bool isAcceptanceSnapshotRequested(const std::optional<QString> &bundleIdentifier, const QProcessEnvironment &environment)
{
    // The bundle identifier must be present and equal; each variable only has to exist, so one set
    // to an empty value still asks for a snapshot.
    return bundleIdentifier && *bundleIdentifier == QLatin1String("works.vandrelle.pylora.macos.acceptance")
        && (environment.contains(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT"))
            || environment.contains(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY")));
}

} // namespace pylora::update
