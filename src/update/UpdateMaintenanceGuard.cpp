/*
 * Decides whether an update currently holds the Gateway by reading two records in the support
 * folder. The update transaction is read first, then the maintenance hold. A file that does not
 * exist means no hold from that source. Any exception while reading or decoding either file counts
 * as a hold, so callers never see an error.
 */
#include "UpdateMaintenanceGuard.h"

#include "gateway_client/UpdateMaintenance.h"

#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateFiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace pylora::update {

using gateway::UpdateMaintenanceTransaction;

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is missing. The entry
// itself is then left to the reader to accept or reject.
bool entryExists(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now)
{
    // Judges the transaction against the running process's release environment.
    return isUpdateMaintenanceActive(supportFolder, now, installer::ReleaseEnvironment::current());
}

bool isUpdateMaintenanceActive(const QString &supportFolder, const QDateTime &now,
                               const installer::ReleaseEnvironment &environment)
{
    const QDir folder(supportFolder);
    // The single try covers both reads, and the catch below turns every failure into "active".
    try {
        if (entryExists(folder.filePath(QLatin1String(installer::MacUpdateTransaction::fileName)))) {
            const auto transaction = installer::MacUpdateTransaction::read(supportFolder, environment);
            using Phase = installer::MacUpdateTransaction::Phase;
            // A transaction in any phase other than Ready or Recovered is a hold by itself, and
            // the maintenance file is then not read.
            if (transaction.phase != Phase::Ready && transaction.phase != Phase::Recovered)
                return true;
        }
        const QString maintenancePath = folder.filePath(QLatin1String(UpdateMaintenanceFileName));
        if (!entryExists(maintenancePath))
            return false;
        // Read like every update record: a private regular file, no link followed, size capped.
        const auto hold = json::decodeRecord(installer::UpdateFiles::readRecord(maintenancePath),
                                             UpdateMaintenanceTransaction::decode);
        // A Stopping hold counts without regard to its lease. A Prepared hold counts only while
        // its lease runs, so an unclaimed lease lapses on its own.
        switch (hold.phase) {
        case UpdateMaintenanceTransaction::Phase::Stopping:
            return true;
        case UpdateMaintenanceTransaction::Phase::Prepared:
            return hold.leaseRuns(now);
        case UpdateMaintenanceTransaction::Phase::Cancelled:
        case UpdateMaintenanceTransaction::Phase::Expired:
            return false;
        }
        // Reached only by a phase value outside the listed enumerators, which is treated as a
        // hold.
        return true;
    } catch (...) {
        return true;
    }
}

bool isAcceptanceSnapshotRequested(const std::optional<QString> &bundleIdentifier, const QProcessEnvironment &environment)
{
    // The identifier comparison is exact and case-sensitive.
    return bundleIdentifier && *bundleIdentifier == QLatin1String("works.vandrelle.pylora.macos.acceptance")
        && (environment.contains(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT"))
            || environment.contains(QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY")));
}

} // namespace pylora::update
