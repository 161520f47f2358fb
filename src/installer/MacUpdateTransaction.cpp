/*
 * Keeps the record of one app update in the state folder and derives from it every path the update
 * touches. read decodes the saved record and refuses it unless the ids are UUIDs and the bundle
 * identifier is one of two known ones. The destination must also be one of that bundle's install
 * locations with no link in its path, and the builds, digests and release must pass their format
 * checks. The path helpers name the work folder, a replacement beside the destination and two
 * exchange probes. removeArtifacts and removeAbandonedFiles delete these only under the phase or
 * lock conditions they check, and proveStopped decides from the recorded processes whether the old
 * app may be replaced.
 */
#include "MacUpdateTransaction.h"

#include "MacUpdateError.h"
#include "UpdateFiles.h"
#include "UpdateInstallLock.h"
#include "common/WireTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcUpdateTransaction, "pylora.installer.transaction")

namespace pylora::installer {

namespace {

// The spelling of each phase in the saved record. toWire and phaseFromWire both go through this
// table, and phaseFromWire gives no value for any other text.
constexpr WireTexts phases(std::array{
    std::pair{MacUpdateTransaction::Phase::Ready, "ready"},
    std::pair{MacUpdateTransaction::Phase::Stopping, "stopping"},
    std::pair{MacUpdateTransaction::Phase::Stopped, "stopped"},
    std::pair{MacUpdateTransaction::Phase::Installing, "installing"},
    std::pair{MacUpdateTransaction::Phase::Installed, "installed"},
    std::pair{MacUpdateTransaction::Phase::Cancelled, "cancelled"},
    std::pair{MacUpdateTransaction::Phase::Failed, "failed"},
    std::pair{MacUpdateTransaction::Phase::Recovered, "recovered"},
});

// The two bundle identifiers a record may name; the second selects the acceptance app's name and
// install locations.
constexpr auto releaseIdentifier = "works.vandrelle.pylora.macos";
constexpr auto acceptanceIdentifier = "works.vandrelle.pylora.macos.acceptance";
// The file in the state folder whose lock removeAbandonedFiles must obtain before it deletes
// anything.
constexpr auto operationLockName = "gateway-operation.lock";

bool isUuid(const QString &text)
{
    // Requiring length 36 keeps only the plain hyphenated form; QUuid also parses braced text, but
    // that is 38 characters long and so refused.
    return !QUuid::fromString(text).isNull() && text.size() == 36;
}

bool matches(const char *pattern, const QString &text)
{
    return QRegularExpression(QString::fromLatin1(pattern)).match(text).hasMatch();
}

[[noreturn]] void invalid()
{
    throw MacUpdateError(QStringLiteral("更新事务无效。"));
}

} // namespace

QString MacUpdateTransaction::toWire(Phase phase)
{
    return phases.text(phase);
}

std::optional<MacUpdateTransaction::Phase> MacUpdateTransaction::phaseFromWire(const QString &text)
{
    return phases.value(text);
}

QString MacUpdateTransaction::appName(const QString &bundleID)
{
    // Any identifier other than the acceptance one maps to the release name; read checks the
    // identifier separately.
    return bundleID == QLatin1String(acceptanceIdentifier) ? QStringLiteral("Pylora Acceptance.app")
                                                           : QStringLiteral("Pylora.app");
}

QStringList MacUpdateTransaction::installLocations(const QString &bundleID)
{
    const QString name = appName(bundleID);
    // Links in the home folder's own path are resolved, as for the support folder: a running app
    // knows its place resolved, so a linked home must still leave it one valid place.
    return {QStringLiteral("/opt/") + name, resolvedPath(QDir::homePath()) + QStringLiteral("/Applications/") + name};
}

QString MacUpdateTransaction::resolvedPath(const QString &path)
{
    // canonicalFilePath is empty when the path does not exist. The parent is then resolved
    // recursively and the missing last name appended, so an app not yet installed under a linked
    // home still gets the home resolved.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QFileInfo info(path);
    const QString parent = info.path();
    // The walk stops at the root, whose parent is itself, or at a bare name, which is returned
    // unresolved.
    if (parent == path || parent.isEmpty())
        return path;
    const QString resolvedParent = resolvedPath(parent);
    // The root resolves to "/", so no second slash is added before its children.
    return resolvedParent.endsWith(QLatin1Char('/')) ? resolvedParent + info.fileName()
                                                     : resolvedParent + QLatin1Char('/') + info.fileName();
}

QString MacUpdateTransaction::destinationURL(const QString &path)
{
    // Produces the percent-encoded file URL in which the destination is stored; destinationPath
    // turns it back into a path.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString MacUpdateTransaction::destinationPath() const
{
    const QUrl url(destination, QUrl::StrictMode);
    // A destination that is not a file URL gives an empty path.
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

MacUpdateTransaction MacUpdateTransaction::read(const QString &stateFolder)
{
    return read(stateFolder, ReleaseEnvironment::current());
}

MacUpdateTransaction MacUpdateTransaction::read(const QString &stateFolder, const ReleaseEnvironment &environment)
{
    const QByteArray bytes = UpdateFiles::readRecord(QDir(stateFolder).filePath(QLatin1String(fileName)));
    MacUpdateTransaction transaction = json::decodeRecord(bytes, decode);

    const QString name = appName(transaction.bundleID);
    if (!isUuid(transaction.id) || !isUuid(transaction.operationID))
        invalid();
    if (transaction.bundleID != QLatin1String(releaseIdentifier) && transaction.bundleID != QLatin1String(acceptanceIdentifier))
        invalid();
    const QUrl url(transaction.destination, QUrl::StrictMode);
    // Only a file URL with no host passes.
    if (!url.isValid() || url.scheme() != QLatin1String("file") || !url.host().isEmpty())
        invalid();
    const QString path = url.path(QUrl::FullyDecoded);
    // The path must already be in clean form and equal one of the bundle's two install locations.
    // "/opt/<app>/" or "/opt/./<app>" is refused, not normalized.
    if (path != QDir::cleanPath(path) || !installLocations(transaction.bundleID).contains(path))
        invalid();
    // A link anywhere on the path makes the resolved form differ, so the record is refused even
    // when its text matches a listed location.
    if (path != resolvedPath(path))
        invalid();
    // sourceBuild follows the release build's format; sha256 and gatewayBuild must each be 64
    // lower-case hexadecimal digits.
    if (!matches("^[1-9][0-9]{0,8}$", transaction.sourceBuild) || !matches("^[a-f0-9]{64}$", transaction.sha256)
        || !matches("^[a-f0-9]{64}$", transaction.gatewayBuild))
        invalid();
    // The release is checked against the build being replaced and the given environment. A saved
    // release no newer than its source, or meant for another host or architecture, fails here too.
    transaction.release.validate(transaction.sourceBuild, environment);
    return transaction;
}

void MacUpdateTransaction::save(const QString &stateFolder) const
{
    // Writes the same JSON that toJson builds. save checks nothing itself; read applies the checks
    // when the record is loaded.
    UpdateFiles::writeRecord(QDir(stateFolder).filePath(QLatin1String(fileName)), json::serialize(toJson()));
}

QString MacUpdateTransaction::directory(const QString &stateFolder) const
{
    return QDir(stateFolder).filePath(QStringLiteral("Updates/") + id);
}

QString MacUpdateTransaction::package(const QString &stateFolder) const
{
    // This name and the candidate's are fixed inside the per-transaction folder Updates/<id>.
    return directory(stateFolder) + QStringLiteral("/update.dmg");
}

QString MacUpdateTransaction::candidate(const QString &stateFolder) const
{
    return directory(stateFolder) + QStringLiteral("/candidate.app");
}

QString MacUpdateTransaction::replacement() const
{
    const QString folder = QFileInfo(destinationPath()).path();
    // A hidden sibling of the destination, in the same folder, named by the transaction id.
    return QDir(folder).filePath(QStringLiteral(".Pylora-update-") + id + QStringLiteral(".app"));
}

QStringList MacUpdateTransaction::exchangeProbes() const
{
    const QString stem = QDir(QFileInfo(destinationPath()).path()).filePath(QStringLiteral(".Pylora-exchange-") + id);
    // Two probe paths beside the destination, sharing one stem and suffixed -a and -b.
    return {stem + QStringLiteral("-a"), stem + QStringLiteral("-b")};
}

QStringList MacUpdateTransaction::relaunchArguments() const
{
    // An automatic update adds three options before the path; an absent flag counts as false.
    if (automatic.value_or(false))
        return {QStringLiteral("-n"), QStringLiteral("-g"), QStringLiteral("-j"), destinationPath()};
    return {QStringLiteral("-n"), destinationPath()};
}

void MacUpdateTransaction::removeArtifacts(const QString &stateFolder) const
{
    // Clean-up is allowed only in the Ready and Recovered phases, and only with a well-formed UUID
    // id, so every derived path carries this transaction's own name.
    if (!isUuid(id) || (phase != Phase::Ready && phase != Phase::Recovered))
        throw MacUpdateError(QStringLiteral("安装状态尚未确认，不能清理更新文件。"));
    // Probes come first, then the replacement, then the work folder. A missing target is skipped;
    // any other lstat failure stops the clean-up with its errno.
    for (const QString &target : exchangeProbes() + QStringList{replacement(), directory(stateFolder)}) {
        struct stat status {};
        if (::lstat(QFile::encodeName(target).constData(), &status) != 0) {
            if (errno == ENOENT)
                continue;
            throw PosixError(errno);
        }
        // A link in place of the target or of a folder above it stops the clean-up.
        if (resolvedPath(target) != QDir::cleanPath(target))
            throw MacUpdateError(QStringLiteral("更新文件路径已变化，未执行清理。"));
        UpdateFiles::removeTree(target);
        // The parent is synced after each removal, before the next target is examined.
        UpdateFiles::syncDirectory(QFileInfo(target).path());
    }
}

bool MacUpdateTransaction::removeAbandonedFiles(const QString &stateFolder)
{
    // Any Error thrown inside, from taking the install lock to removing folders, is logged and
    // turned into false, leaving the remaining files in place.
    try {
        // Holding both keeps the installer and every Gateway operation out, so no temporary
        // file found there is still being written and the record names what it will name.
        const UpdateInstallLock installLock(stateFolder);
        const UniqueFd operationLock = tryLockFile(QDir(stateFolder).filePath(QLatin1String(operationLockName)));
        // An invalid descriptor from tryLockFile means the lock was not obtained; nothing is
        // removed and false is returned.
        if (!operationLock) {
            qCInfo(lcUpdateTransaction) << "abandoned update files of" << stateFolder << "kept: the Gateway operation lock is held";
            return false;
        }
        UpdateFiles::removeStaleTemporaries(stateFolder);
        QString named;
        // A missing record (ENOENT) leaves `named` empty and the removal goes on. Any other
        // failure to read or validate the record reaches the outer catch, and every work folder is
        // kept.
        try {
            named = read(stateFolder).id;
        } catch (const PosixError &error) {
            if (error.code() != ENOENT)
                throw;
        }
        UpdateFiles::removeWorkFoldersExcept(QDir(stateFolder).filePath(QStringLiteral("Updates")), named);
        return true;
    } catch (const Error &error) {
        qCWarning(lcUpdateTransaction) << "abandoned update files of" << stateFolder << "kept:" << error.description();
        return false;
    }
}

void MacUpdateTransaction::proveStopped() const
{
    // Any recorded process still alive stops the replacement at once.
    for (const UpdateProcess &process : processes) {
        if (process.isAlive())
            throw MacUpdateError(QStringLiteral("旧 Gateway 或子进程仍在退出，尚未替换 App。"));
    }
    // Without a recorded group, the dead recorded processes are proof enough.
    if (!gatewayGroup)
        return;
    // A group under the recorded number that neither the recorded leader nor a member carrying
    // the recorded mark proves ours is a stranger's (the number came round again once ours had
    // ended wholly): it must not hold the update.
    if (*gatewayGroup >= 2 && !UpdateProcess::recordedGroupIsRunning(*gatewayGroup, processes))
        return;
    throw MacUpdateError(QStringLiteral("旧 Gateway 进程组仍在运行，尚未替换 App。"));
}

QJsonObject MacUpdateTransaction::toJson() const
{
    QJsonArray processList;
    for (const UpdateProcess &process : processes)
        processList.append(process.toJson());
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("operationID"), operationID},
        {QStringLiteral("release"), release.toJson()},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("gatewayBuild"), gatewayBuild},
        {QStringLiteral("sourceBuild"), sourceBuild},
        {QStringLiteral("destination"), destination},
        {QStringLiteral("bundleID"), bundleID},
        {QStringLiteral("desiredRunning"), desiredRunning},
        {QStringLiteral("processes"), processList},
        {QStringLiteral("phase"), toWire(phase)},
    };
    // Optional fields are written only when set, so decoding reads them back as absent.
    if (hostID)
        object.insert(QStringLiteral("hostID"), *hostID);
    if (previousInstance)
        object.insert(QStringLiteral("previousInstance"), *previousInstance);
    if (gatewayGroup)
        object.insert(QStringLiteral("gatewayGroup"), *gatewayGroup);
    if (detail)
        object.insert(QStringLiteral("detail"), *detail);
    if (automatic)
        object.insert(QStringLiteral("automatic"), *automatic);
    return object;
}

MacUpdateTransaction MacUpdateTransaction::decode(const json::ObjectReader &reader)
{
    MacUpdateTransaction transaction;
    transaction.id = reader.string(QStringLiteral("id"));
    transaction.operationID = reader.string(QStringLiteral("operationID"));
    transaction.release = reader.record(QStringLiteral("release"), MacUpdateRelease::fromJson);
    transaction.sha256 = reader.string(QStringLiteral("sha256"));
    transaction.gatewayBuild = reader.string(QStringLiteral("gatewayBuild"));
    transaction.sourceBuild = reader.string(QStringLiteral("sourceBuild"));
    transaction.destination = reader.string(QStringLiteral("destination"));
    transaction.bundleID = reader.string(QStringLiteral("bundleID"));
    transaction.hostID = reader.optionalString(QStringLiteral("hostID"));
    transaction.previousInstance = reader.optionalString(QStringLiteral("previousInstance"));
    transaction.desiredRunning = reader.boolean(QStringLiteral("desiredRunning"));
    transaction.processes = reader.list(QStringLiteral("processes"), UpdateProcess::decode);
    // The group is kept as a 32-bit value; a saved number outside that range makes the record
    // corrupted instead of being truncated.
    if (const auto group = reader.optionalInteger(QStringLiteral("gatewayGroup"))) {
        if (*group < std::numeric_limits<qint32>::min() || *group > std::numeric_limits<qint32>::max())
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, QStringLiteral("gatewayGroup"));
        transaction.gatewayGroup = qint32(*group);
    }
    transaction.phase = reader.enumeration(QStringLiteral("phase"), phaseFromWire);
    transaction.detail = reader.optionalString(QStringLiteral("detail"));
    // A record without the flag keeps it absent, which relaunchArguments treats as false.
    transaction.automatic = reader.optionalBoolean(QStringLiteral("automatic"));
    return transaction;
}

} // namespace pylora::installer
