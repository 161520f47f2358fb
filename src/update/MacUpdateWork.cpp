// The update model's work tasks: the feed check, the download with its staging, the install
// step with the failure path, and the recovery after a relaunch.
#include "MacUpdateModel.h"

#include "lifecycle/UpdateMaintenanceGuard.h"

#include "common/Decimal.h"
#include "common/Failure.h"
#include "common/PosixError.h"
#include "common/TestHooks.h"
#include "common/UniqueFd.h"
#include "gateway_client/GatewayAdminError.h"
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateFeed.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateInstallLock.h"
#include "lifecycle/GatewayOperationLock.h"
#include "lifecycle/GatewayStartupSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QtConcurrent>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::update {

using installer::MacUpdateError;
using installer::MacUpdateTransaction;

namespace {

// Seconds added to the check time after a failed check, so the next check comes 900 s (15 minutes)
// later.
constexpr qint64 FailedCheckRetry = 900;
// The newlines around the text let finishRecovery find an earlier copy in the message and cut it
// off, so the text appears only once.
const QString CleanUpFailure = QStringLiteral("\n更新文件清理未完成，请点击“核对并恢复”重试。\n");

// The update server's connection failures and the local Gateway's alike: neither got an answer.
bool isNetworkError(const std::exception &e)
{
    // handleFailure treats these, like an HTTP status failure, as not needing the user's attention
    // unless something else raises it.
    return dynamic_cast<const UpdateNetworkError *>(&e) != nullptr || dynamic_cast<const gateway::GatewayTransportError *>(&e) != nullptr;
}
// A non-200 status from the feed or the download is wrapped as UpdateCheckHTTPError, and this test
// picks it out again.
bool isHTTPError(const std::exception &e) { return dynamic_cast<const UpdateCheckHTTPError *>(&e) != nullptr; }
// Used only by handleFailure to decide whether an automatic download gets a timed retry; being
// offline also counts as retryable here.
bool isRetryableDownloadError(const std::exception &e) { return isRetryableUpdateError(e) || isNotConnectedToInternet(e); }

// Rethrows the stored exception so that it can be tested by its dynamic type; anything not derived
// from std::exception never matches.
bool holds(const std::exception_ptr &error, bool (*test)(const std::exception &))
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &known) {
        return test(known);
    } catch (...) {
        return false;
    }
}

// A missing record file (ENOENT) becomes nullopt, meaning "no transaction". Any other PosixError
// is rethrown, so callers can tell an absent record from an unreadable one.
std::optional<MacUpdateTransaction> readRecord(const QString &folder)
{
    try {
        return MacUpdateTransaction::read(folder);
    } catch (const PosixError &error) {
        if (error.code() == ENOENT)
            return std::nullopt;
        throw;
    }
}

// What the clean-up needs, copied so that it runs off the main thread.
struct CleanUpInput {
    QString folder;
    // The phase the record must be in for anything to be removed: Ready for a stale staged update,
    // Recovered after a finished install.
    MacUpdateTransaction::Phase expected;
    QString currentBuild;
    QString ownPath;
    QString ownID;
    QString bundlePath;
    // Called only for its failure: the returned string is not used, and a thrown error stops the
    // clean-up before any file is removed.
    std::function<QString(QString, QString, QString)> verifyApp;
};

// Removes the files of the recorded transaction when it is in the expected phase and its
// identity is confirmed; holds the install lock, then the Gateway operation lock.
bool cleanUpUnderLocks(CleanUpInput input)
{
    // The install lock is taken before the Gateway operation lock, and the record is read only
    // while both are held.
    installer::UpdateInstallLock installLock(input.folder);
    auto operationLock = lifecycle::acquireGatewayOperationLock(input.folder);
    const auto record = readRecord(input.folder);
    // No record, or a record in another phase, means nothing is removed; false tells the caller to
    // go on with other recovery.
    if (!record || record->phase != input.expected)
        return false;
    // A Ready record made from the running build is still this app's valid staged update, not a
    // stale one, so it is kept.
    if (input.expected == MacUpdateTransaction::Phase::Ready && record->sourceBuild == input.currentBuild)
        return false;
    // An unconfirmed identity throws instead of returning false, so the caller reports a failure
    // rather than treating it as "nothing to clean".
    if (input.ownPath.isEmpty() || input.ownID.isEmpty() ||
        MacUpdateTransaction::resolvedPath(record->destinationPath()) != input.ownPath || record->bundleID != input.ownID ||
        isUpdateMaintenanceActive(input.folder))
        throw MacUpdateError(QStringLiteral("更新身份或维护状态尚未确认，未清理更新文件。"));
    input.verifyApp(input.bundlePath, record->bundleID, input.currentBuild);
    // Order of removal: artifacts, then the partial replacement beside the app, then the record
    // itself last. If this is interrupted, the record still names whatever is left.
    record->removeArtifacts(input.folder);
    testhooks::stopPoint("cleaning-up");
    installer::UpdateFiles::removeTree(record->replacement() + QStringLiteral(".partial"));
    const QString path = input.folder + QLatin1Char('/') + QLatin1String(MacUpdateTransaction::fileName);
    // The record file is unlinked directly; any failure, including ENOENT, is raised as a
    // PosixError.
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw PosixError(errno);
    // Syncs the folder so that the unlink survives a crash before the locks are dropped.
    installer::UpdateFiles::syncDirectory(input.folder);
    // The operation lock is released explicitly, while the install lock is held until the function
    // returns.
    operationLock.release();
    return true;
}

// Tests the folder that contains the bundle, not the bundle itself, because the replacement copy
// is created beside the app in that folder.
bool folderIsWritable(const QString &bundlePath)
{
    const QString folder = QFileInfo(bundlePath).path();
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// Stores the downloaded package: durable, read-only, then under its final name.
void commitPackage(UniqueFd &fd, const QString &partial, const QString &package, const QString &folder)
{
    // Data is flushed and the file made read-only (0400) while the descriptor is still open.
    // release() hands the descriptor to close so that UniqueFd does not close it a second time.
    if (::fsync(fd.get()) != 0 || ::fchmod(fd.get(), 0400) != 0)
        throw PosixError(errno);
    if (::close(fd.release()) != 0)
        throw PosixError(errno);
    // The file gets its final name only after its data is durable. If any step fails, the .partial
    // file stays in the work folder and is removed with that folder.
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(package).constData()) != 0)
        throw PosixError(errno);
    installer::UpdateFiles::syncDirectory(folder);
}

} // namespace

// Returns nullopt when no record exists and throws when the record cannot be read.
std::optional<MacUpdateTransaction> MacUpdateModel::readTransaction() const { return readRecord(m_setup.directory); }

// The check.

QCoro::Task<> MacUpdateModel::runCheck(QDateTime now, Phase previousPhase, QString previousMessage, Cancellation token)
{
    // Checked after every co_await: if the model was destroyed meanwhile, the coroutine returns or
    // throws without touching members.
    QPointer self(this);
    std::exception_ptr failure;
    try {
        const QUrl url(feedURL());
        // Only an https URL whose host is in the configured feed hosts is requested. Anything else
        // fails before any network traffic.
        if (!url.isValid() || url.scheme() != QLatin1String("https") || !m_setup.network.feedHosts.contains(url.host()))
            throw MacUpdateError(QStringLiteral("更新地址无效。"));
        const QNetworkRequest request = m_setup.network.request(url, std::chrono::seconds(60));
        const QByteArray body = co_await fetchFeedData(request, token);
        if (!self)
            co_return;
        // A cancellation, or a lost right to manage, during the fetch is turned into
        // CancelledError and handled by the catch below.
        if (token.isCancelled() || !mayManage())
            throw CancelledError();
        const auto release = installer::MacUpdateFeed::parse(body);
        const auto offered = parseDecimal(release.build);
        const auto running = parseDecimal(currentBuild());
        // The update counts as current only when both builds parse and running ≥ offered. For
        // example, offered 120 with running 120 or 121 gives latest. If either build fails to
        // parse, the else branch runs and validateRelease judges the release.
        if (offered && running && *running >= *offered) {
            // No newer release exists, so any scheduled automatic download is dropped and
            // persisted.
            m_schedule.download.reset();
            saveSchedule();
            m_state.release.reset();
            m_state.message = QStringLiteral("当前已是最新版本。");
            m_state.phase = Phase::latest;
            emit stateChanged();
        } else {
            m_setup.validateRelease(release, currentBuild());
            token.throwIfCancelled();
            // A scheduled download for another build is discarded. One for the same build keeps
            // its state, such as its attempt count.
            if (m_schedule.download && m_schedule.download->release.build != release.build) {
                m_schedule.download.reset();
                saveSchedule();
            }
            m_state.release = release;
            m_state.phase = Phase::available;
            m_state.message = QStringLiteral("新版本已就绪，可以下载更新。");
            emit stateChanged();
            if (m_opensUpdateWhenFound)
                requestNavigation();
        }
    } catch (...) {
        // The exception is only captured here and handled after the try block, so one path runs
        // the state updates and finishWork.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        qCInfo(lcUpdate).noquote() << "update check failed:" << describeFailure(failure, lcUpdate());
        // On every failure, including a cancellation, the next check is pushed to now + 900 s.
        m_schedule.nextCheck = now.addSecs(FailedCheckRetry);
        saveSchedule();
        // A failure is reported only when a found update would open the view. Otherwise the state
        // returns quietly to idle or to what it showed before the check.
        if (m_opensUpdateWhenFound) {
            const bool cancelled = token.isCancelled() || isCancellation(failure);
            const bool secure = holds(failure, isSecureConnectionFailure);
            const QString text = cancelled ? QStringLiteral("已取消检查。") : checkFailureMessage(failure);
            m_state.phase = cancelled ? Phase::idle : Phase::checkFailed;
            // Attention is raised only for a secure-connection failure that was not cancelled.
            m_state.checkNeedsAttention = !cancelled && secure;
            m_state.message = text;
            emit stateChanged();
        } else if (!m_state.release) {
            m_state.phase = Phase::idle;
            m_state.message = QStringLiteral("检查 Pylora 的新版本。");
            emit stateChanged();
        } else {
            // With a release already known, the phase and message saved before the check come
            // back, so a background failure does not hide an available update.
            m_state.phase = previousPhase;
            m_state.message = previousMessage;
            emit stateChanged();
        }
    }
    // Runs on every path where the model still exists, whether the check succeeded or failed.
    finishWork();
}

QCoro::Task<QByteArray> MacUpdateModel::fetchFeedData(QNetworkRequest request, Cancellation token)
{
    QPointer self(this);
    // counter runs from 0 to 2, so there are at most three tries. The pause value passed to
    // waitBeforeRetry is 1 after the first failure and 2 after the second.
    for (int counter = 0;; ++counter) {
        if (token.isCancelled() || !mayManage())
            throw CancelledError();
        // A fresh private session per try: nothing cached, no connection reused.
        auto session = std::make_unique<QNetworkAccessManager>();
        std::exception_ptr error;
        FeedReply reply;
        try {
            reply = co_await m_setup.fetchFeed(request, session.get(), token);
        } catch (...) {
            error = std::current_exception();
        }
        // The session is destroyed before the self check, so it is freed even if the model is
        // gone.
        session.reset();
        if (!self)
            throw CancelledError();
        if (!error) {
            if (reply.status == 200)
                co_return reply.body;
            // A non-200 status becomes an error and goes through the same retry test as a
            // transport failure.
            error = std::make_exception_ptr(UpdateCheckHTTPError(reply.status));
        }
        const bool retryable = holds(error, isRetryableUpdateError);
        // The error is rethrown on cancellation, on the third failed try, or when
        // isRetryableUpdateError rejects it.
        if (token.isCancelled() || counter == 2 || !retryable)
            std::rethrow_exception(error);
        qCInfo(lcUpdate).noquote() << "feed try" << counter + 1 << "failed, retrying:" << describeFailure(error, lcUpdate());
        const double pause = counter + 1;
        co_await m_setup.waitBeforeRetry(pause, token);
        if (!self || token.isCancelled())
            throw CancelledError();
    }
}

// Download, verification and staging.

QCoro::Task<> MacUpdateModel::runDownload(installer::MacUpdateRelease release, bool automatic, Cancellation token)
{
    QPointer self(this);
    // Holds the work folder to delete. downloadAndStage sets it through the reference once the
    // folder exists and clears it once the record owns the folder, so a thrown error still leaves
    // the right value here.
    std::optional<QString> cleanUp;
    std::exception_ptr failure;
    try {
        co_await downloadAndStage(release, automatic, token, cleanUp);
    } catch (...) {
        // co_await may not appear inside a catch handler, so the exception is kept and
        // handleFailure is awaited afterwards.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcUpdate).noquote() << "update download or install failed:" << describeFailure(failure, lcUpdate());
        co_await handleFailure(failure, token);
        if (!self)
            co_return;
    }
    // Runs after handleFailure so that an unstaged folder is removed and finishWork runs on both
    // outcomes.
    finishDownload(cleanUp);
}

QCoro::Task<> MacUpdateModel::downloadAndStage(installer::MacUpdateRelease release, bool automatic, Cancellation token,
                                               std::optional<QString> &cleanUp)
{
    QPointer self(this);
    // The release is validated again here, since it may come from a schedule rather than a check
    // that just ran.
    m_setup.validateRelease(release, currentBuild());
    // A copy the user cannot replace is found before anything is downloaded.
    if (m_setup.installationProblem() || !folderIsWritable(m_setup.bundlePath))
        throw MacUpdateError(QStringLiteral("当前安装位置不可写。请将 App 安装到个人 Applications 文件夹后重试。"));

    // The same uppercase UUID names the work folder and becomes transaction.id.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString updates = m_setup.directory + QStringLiteral("/Updates");
    const QString folder = updates + QLatin1Char('/') + id;
    installer::UpdateFiles::secureDirectory(updates);
    installer::UpdateFiles::secureDirectory(folder);
    // Set right after the folder is created, so any later throw leads finishDownload to remove it.
    cleanUp = folder;
    // Held until the record names the folder: the start-up clean-up leaves a held folder alone
    // and removes one whose download was killed.
    UniqueFd workLock = installer::UpdateFiles::tryLockFolder(folder);
    // Another holder of the folder lock is reported as EBUSY.
    if (!workLock)
        throw PosixError(EBUSY);

    // Room for six times the package plus 200,000,000 bytes. For example, a 100,000,000-byte
    // package needs 800,000,000 bytes free on the work folder's volume.
    const qint64 required = release.size * 6 + 200'000'000;
    if (m_setup.availableSpace(folder) < required)
        throw MacUpdateError(QStringLiteral("磁盘可用空间不足，服务保持运行。"));
    m_state.message = QStringLiteral("正在下载更新…");
    emit stateChanged();

    // Streamed straight into the private work folder, on the volume whose space was checked.
    const QString partial = folder + QStringLiteral("/update.dmg.partial");
    const QString package = folder + QStringLiteral("/update.dmg");
    // O_EXCL and O_NOFOLLOW make the open fail if the partial file already exists or is a symbolic
    // link. It is created owner-only (0600).
    UniqueFd fd(::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw PosixError(errno);
    auto session = std::make_unique<QNetworkAccessManager>();
    const QNetworkRequest request = m_setup.network.request(release.url, std::chrono::seconds(60));
    const qint64 expectedSize = release.size;
    const auto status = co_await m_setup.fetchDownload(request, session.get(), fd.get(), expectedSize, token);
    session.reset();
    if (!self)
        throw CancelledError();
    // The body already went into fd. A non-200 status is raised as UpdateCheckHTTPError, and the
    // .partial file is left for the folder clean-up.
    if (status != 200)
        throw UpdateCheckHTTPError(status);
    // Committed before verification, so the verifier reads the final, read-only update.dmg.
    commitPackage(fd, partial, package, folder);
    token.throwIfCancelled();

    m_state.message = QStringLiteral("正在校验更新包…");
    m_state.phase = Phase::verifying;
    emit stateChanged();
    // Empty when no bundle identifier is configured; the same value is stored in the record.
    const QString bundleID = m_setup.bundleIdentifier.value_or(QString());
    // Finishes even when the work is cancelled meanwhile; the cancellation counts afterwards.
    auto verification = QtConcurrent::run(m_setup.verifyDownload, package, folder, release, bundleID);
    // The pair returned by the verifier supplies the package's sha256 (first) and the Gateway
    // build (second) recorded below.
    const auto verified = co_await awaitFuture(verification);
    if (!self)
        throw CancelledError();
    token.throwIfCancelled();

    MacUpdateTransaction transaction;
    transaction.id = id;
    transaction.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    transaction.release = release;
    transaction.sha256 = verified.first;
    transaction.gatewayBuild = verified.second;
    transaction.sourceBuild = currentBuild();
    transaction.destination = MacUpdateTransaction::destinationURL(m_setup.bundlePath);
    transaction.bundleID = bundleID;
    transaction.desiredRunning = m_setup.gateway.desiredRunning();
    transaction.phase = MacUpdateTransaction::Phase::Ready;
    // Set only when true, so a manual download leaves the optional flag empty.
    if (automatic)
        transaction.automatic = true;
    // The record is saved before the folder lock is dropped, so at no moment is the folder both
    // unlocked and unnamed by a record.
    transaction.save(m_setup.directory);
    workLock.reset();

    // From here on the folder belongs to the transaction, and finishDownload must not delete it.
    cleanUp.reset();
    m_staged = transaction;
    m_state.canInstall = true;
    m_state.phase = Phase::ready;
    m_state.canCancel = false;
    emit stateChanged();
    pauseAutomaticDownload();
    testhooks::stopPoint("staged");

    // A manual download always installs at once. An automatic one installs only when the schedule
    // is enabled, the app is not active, and the automatic install has not been deferred.
    const bool installNow = !automatic || (m_schedule.enabled && !m_setup.isApplicationActive() && !m_automaticInstallDeferred);
    if (!installNow) {
        m_state.message = QStringLiteral("更新包已准备好。为避免打断使用，请点击“安装并重启”继续。");
        emit stateChanged();
        co_return;
    }
    // An install failure propagates to runDownload's handler, where handleFailure sees canInstall
    // already true.
    co_await runInstall(token);
}

void MacUpdateModel::finishDownload(const std::optional<QString> &folder)
{
    // Errors while removing the folder are logged, not thrown, so finishWork still runs.
    if (folder) {
        try {
            installer::UpdateFiles::removeTree(*folder);
        } catch (const Error &error) {
            qCWarning(lcUpdate).noquote() << "download folder not removed:" << error.description();
        }
    }
    finishWork();
}

// Install and failures.

QCoro::Task<> MacUpdateModel::runInstall(Cancellation token)
{
    QPointer self(this);
    if (!mayManage())
        throw CancelledError();
    if (!m_staged)
        throw MacUpdateError(QStringLiteral("没有已校验的更新包。"));
    // The staged transaction is copied, so later changes to m_staged do not affect this install.
    const MacUpdateTransaction transaction = *m_staged;
    m_state.phase = Phase::preparing;
    emit stateChanged();
    // Writability is checked again at install time, since the staged package may be older than a
    // change to the install location.
    if (m_setup.installationProblem() || !folderIsWritable(m_setup.bundlePath))
        throw MacUpdateError(QStringLiteral("当前安装位置不可写。请将 App 安装到个人 Applications 文件夹后重试。"));
    m_state.message = QStringLiteral("正在重新校验本地更新包…");
    emit stateChanged();
    // Runs off the main thread. Its result is not used, so only a thrown error stops the install.
    auto preparation = QtConcurrent::run(m_setup.prepareInstallation, transaction, m_setup.directory);
    co_await awaitFuture(preparation);
    if (!self)
        throw CancelledError();
    token.throwIfCancelled();
    // Once preparation has passed, cancelling is no longer offered.
    m_state.canCancel = false;
    m_state.message = QStringLiteral("正在检查任务状态并准备安装…");
    emit stateChanged();
    checkAutomaticInstallAllowed();
    // The transaction returned after the Gateway stops replaces m_staged, so recovery works from
    // the stopped state.
    const auto stopped = co_await m_setup.gateway.stopForUpdate(transaction, this);
    if (!self)
        throw CancelledError();
    m_staged = stopped;
    // Set before the installer is launched, so any failure from here on leads to recovery rather
    // than a plain retry.
    m_state.needsRecovery = true;
    m_state.canInstall = false;
    m_state.message = QStringLiteral("正在安装，Pylora 即将重启…");
    m_state.phase = Phase::installing;
    emit stateChanged();
    // Copied into locals before the last co_await, so they do not depend on the model after it.
    const QString bundle = m_setup.bundlePath;
    const QString state = m_setup.directory;
    co_await m_setup.launchInstaller(bundle, state, token);
}

QCoro::Task<> MacUpdateModel::runManualInstall(Cancellation token)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // The automatic flag is cleared and the record saved before installing, so a later
        // recovery treats this install as manual.
        if (m_staged) {
            m_staged->automatic.reset();
            m_staged->save(m_setup.directory);
        }
        co_await runInstall(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcUpdate).noquote() << "install failed:" << describeFailure(failure, lcUpdate());
        co_await handleFailure(failure, token);
        if (!self)
            co_return;
    }
    finishWork();
}

QCoro::Task<> MacUpdateModel::handleFailure(std::exception_ptr error, Cancellation token)
{
    QPointer self(this);
    // Attention rules in order: a failure that is neither network nor HTTP raises attention, a
    // secure-connection failure raises it, and a MacUpdateError's own needsAttention overrides
    // both. A cancellation always clears it.
    const bool cancelled = token.isCancelled();
    const bool network = holds(error, isNetworkError);
    const bool http = holds(error, isHTTPError);
    bool attention = !cancelled && !(network || http);
    if (holds(error, isSecureConnectionFailure))
        attention = true;
    try {
        std::rethrow_exception(error);
    } catch (const MacUpdateError &update) {
        attention = update.needsAttention();
    } catch (...) {
    }
    if (cancelled)
        attention = false;

    QString message = cancelled ? QStringLiteral("已取消更新。") : downloadFailureMessage(error);
    // When a verified package is already staged, a network failure keeps the package and asks for
    // a later install.
    if (m_state.canInstall && network)
        message = QStringLiteral("暂时无法确认本机服务状态。更新包已保留，请稍后点击“安装并重启”。");
    // A staged package keeps the ready phase. Without one, a cancellation returns to available and
    // any other failure gives downloadFailed.
    const Phase phase = m_state.canInstall ? Phase::ready : (cancelled ? Phase::available : Phase::downloadFailed);
    // An automatic update whose install was deferred fails without raising attention.
    if (m_state.isAutomaticUpdate && m_state.canInstall && m_automaticInstallDeferred)
        attention = false;
    m_state.downloadNeedsAttention = attention;
    m_state.message = message;
    m_state.phase = phase;
    emit stateChanged();

    // Timed retries apply only to an automatic download that staged nothing, needs no recovery and
    // was not cancelled.
    if (m_state.isAutomaticUpdate && !m_state.canInstall && !m_state.needsRecovery && !cancelled) {
        const bool retryable = holds(error, isRetryableDownloadError);
        auto &record = m_schedule.download;
        // attempts 1 waits 900 s (15 minutes) and attempts 2 waits 3,600 s (1 hour). A higher
        // count, a paused or missing record, a disabled schedule or a non-retryable error pauses
        // automatic downloads instead.
        if (retryable && record && !record->paused && record->attempts <= 2 && m_schedule.enabled) {
            const bool first = record->attempts == 1;
            record->nextAttempt = currentDate().addSecs(first ? 900 : 3'600);
            saveSchedule();
            m_state.phase = Phase::waitingToRetry;
            m_state.message = QStringLiteral("下载暂时中断，将在") + (first ? QStringLiteral("15 分钟") : QStringLiteral("1 小时")) +
                              QStringLiteral("后自动重试。你也可以立即手动更新。");
            emit stateChanged();
        } else {
            pauseAutomaticDownload();
        }
    }

    // A failure past the point where the stop was recorded leaves a record that must be
    // recovered. Only a missing record means there is none: one that cannot be read may
    // stand for a stopped Gateway and is never taken for "nothing to do".
    std::optional<MacUpdateTransaction> record;
    bool unreadable = false;
    try {
        record = readTransaction();
    } catch (const Error &readError) {
        qCWarning(lcUpdate).noquote() << "update record unreadable after a failure:" << readError.description();
        unreadable = true;
    }
    // A readable record that is absent, Ready or Recovered needs no recovery, so the handler ends
    // here.
    if (!unreadable &&
        (!record || record->phase == MacUpdateTransaction::Phase::Ready || record->phase == MacUpdateTransaction::Phase::Recovered))
        co_return;
    // An unreadable record gives false here, since no automatic flag could be read.
    m_state.automaticRecovery = record && record->automatic.value_or(false);
    // Nothing about the staged package can be trusted without a readable record, so the install
    // option is withdrawn.
    if (unreadable) {
        m_staged.reset();
        m_state.canInstall = false;
    }
    m_state.needsRecovery = true;
    m_state.phase = Phase::recovering;
    m_state.message = QStringLiteral("正在核对更新并恢复服务…");
    emit stateChanged();
    std::exception_ptr recoveryError;
    try {
        // A recovery error is kept and passed to recoveryFailed outside the catch, since co_await
        // is not allowed inside a handler.
        co_await recover(token);
    } catch (...) {
        recoveryError = std::current_exception();
    }
    if (!self)
        co_return;
    if (recoveryError)
        co_await recoveryFailed(recoveryError);
}

// Recovery and clean-up.

QCoro::Task<> MacUpdateModel::runRecovery(Cancellation token)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        // Recovery errors are captured here as in the other run methods, so finishWork runs on
        // both outcomes.
        co_await recover(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcUpdate).noquote() << "update recovery failed:" << describeFailure(failure, lcUpdate());
        co_await recoveryFailed(failure);
        if (!self)
            co_return;
    }
    finishWork();
}

QCoro::Task<> MacUpdateModel::recover(Cancellation token)
{
    QPointer self(this);
    // Order matters: the app's state is settled first, the staged update is forgotten, then the
    // Gateway is recovered, and only a verified Gateway lets finishRecovery remove the files.
    if (!mayManage())
        throw CancelledError();
    co_await confirmInstallation();
    if (!self)
        throw CancelledError();
    forgetStagedUpdate();
    const bool verified = co_await recoverGateway();
    if (!self)
        throw CancelledError();
    co_await finishRecovery(verified);
}

// The app side: a staged update of another build is removed, else the lifecycle settles the
// install that a relaunch left. Its text becomes the message.
QCoro::Task<> MacUpdateModel::confirmInstallation()
{
    QPointer self(this);
    // Only a staged record of another build is removed here. Any other record is the
    // lifecycle's to resume, and it takes the update locks itself; taking them here first would
    // fail this recovery whenever the lifecycle resumes the held Gateway at the same moment (as
    // it does at a relaunch). An unreadable record still goes through the locked clean-up,
    // which reports it.
    bool mayBeStale = true;
    try {
        const auto record = readTransaction();
        // An absent record gives false, so only a Ready record or an unreadable one (mayBeStale
        // stays true) reaches the locked clean-up.
        mayBeStale = record && record->phase == MacUpdateTransaction::Phase::Ready;
    } catch (const Error &) {
    }
    bool removedStale = false;
    // The clean-up returns false for a Ready record made from the running build, and this method
    // then falls through to the lifecycle.
    if (mayBeStale)
        removedStale = co_await cleanUpFinishedUpdate(MacUpdateTransaction::Phase::Ready);
    if (!self)
        throw CancelledError();
    if (removedStale) {
        m_state.message = QStringLiteral("已核对当前 App 并移除旧版本的暂存更新。");
        emit stateChanged();
        co_return;
    }
    // With no text returned the message stays as it was, but stateChanged is still emitted.
    const auto text = co_await m_setup.gateway.recoverInstallation();
    if (!self)
        throw CancelledError();
    if (text)
        m_state.message = *text;
    emit stateChanged();
}

void MacUpdateModel::forgetStagedUpdate()
{
    // Also clears the unreadable flag, so the option to move an unreadable record aside disappears
    // until recoveryFailed sets it again.
    m_staged.reset();
    m_transactionUnreadable = false;
    m_state.needsRecovery = false;
    m_state.canInstall = false;
    m_state.release.reset();
    emit stateChanged();
}

// The Gateway side: started again when the user wants it, and verified as the one this app's
// bundle started after the install. Publishes both results; true when verified.
QCoro::Task<bool> MacUpdateModel::recoverGateway()
{
    QPointer self(this);
    // Starts true, so a Gateway the user wants stopped counts as verified without any check.
    bool verified = true;
    std::optional<QString> gatewayText;
    std::optional<QString> codexText;
    const QString notRecovered = QStringLiteral("App 状态已确认，但 Gateway 尚未恢复。请检查后台服务状态并重试。");
    if (m_setup.gateway.desiredRunning()) {
        const bool running = co_await m_setup.gateway.ensureRunning();
        if (!self)
            throw CancelledError();
        // Verified only if ensureRunning succeeded and the running Gateway matches the record's
        // expectations.
        verified = running && runningGatewayIsNew();
        gatewayText = verified ? QStringLiteral("Gateway 已恢复。") : notRecovered;
        if (verified)
            codexText = m_setup.gateway.startupPhase();
    } else {
        gatewayText = QStringLiteral("Gateway 保持停用。");
        codexText = QStringLiteral("未启动外部 Codex。");
    }
    m_state.gatewayResult = gatewayText;
    m_state.codexResult = codexText;
    // An unverified Gateway keeps needsRecovery set, and finishRecovery then keeps the update
    // files.
    m_state.needsRecovery = !verified;
    emit stateChanged();
    co_return verified;
}

bool MacUpdateModel::runningGatewayIsNew() const
{
    try {
        const auto record = readTransaction();
        // Without a record there is nothing to compare against, so the running Gateway is
        // accepted.
        if (!record)
            return true;
        const auto runtime = m_setup.gateway.connectedRuntime();
        const std::optional<QString> host = runtime ? std::optional(runtime->hostId) : std::nullopt;
        const std::optional<QString> instance = runtime ? std::optional(runtime->instanceId) : std::nullopt;
        const std::optional<QString> build = runtime ? runtime->buildId : std::nullopt;
        // All three must hold: the same host as recorded, an instance other than the one stopped
        // for the update, and the build the app's bundle carries.
        return host == record->hostID && instance != record->previousInstance && build == lifecycle::readBundledBuildIdentifier(m_setup.bundlePath);
    } catch (const Error &error) {
        // A record that cannot be read proves nothing about the Gateway now running.
        qCWarning(lcUpdate).noquote() << "update record unreadable while verifying the Gateway:" << error.description();
        return false;
    }
}

// Without a verified Gateway the update files stay for the next try; with one they go.
QCoro::Task<> MacUpdateModel::finishRecovery(bool verified)
{
    QPointer self(this);
    // The files stay and monitoring starts, so a later "核对并恢复" can retry with the record intact.
    if (!verified) {
        m_state.phase = Phase::recoveryRequired;
        emit stateChanged();
        m_setup.gateway.startMonitoring();
        co_return;
    }
    std::exception_ptr cleanUpError;
    try {
        co_await cleanUpFinishedUpdate(MacUpdateTransaction::Phase::Recovered);
    } catch (...) {
        cleanUpError = std::current_exception();
    }
    if (!self)
        throw CancelledError();
    if (cleanUpError) {
        // Said once, however often the user retries.
        QString base = m_state.message;
        // An earlier failure suffix is cut off before the new one is added. For example, "X" +
        // suffix + detail becomes "X" again on a retry, then gets one fresh suffix and detail.
        if (const auto at = base.indexOf(CleanUpFailure); at >= 0)
            base.truncate(at);
        const QString text = base + CleanUpFailure + describeFailure(cleanUpError, lcUpdate());
        m_state.needsRecovery = true;
        m_state.message = text;
        m_state.phase = Phase::recoveryRequired;
        emit stateChanged();
    } else {
        m_state.phase = Phase::completed;
        emit stateChanged();
    }
    // Monitoring starts again on both outcomes of a verified recovery.
    m_setup.gateway.startMonitoring();
}

QCoro::Task<bool> MacUpdateModel::cleanUpFinishedUpdate(MacUpdateTransaction::Phase expected)
{
    // Identity, builds and the verifier are copied into the input on the calling thread; only the
    // copy crosses to the worker.
    const auto [ownPath, ownID] = ownIdentity();
    CleanUpInput input{m_setup.directory, expected, currentBuild(), ownPath, ownID, m_setup.bundlePath, m_setup.verifyApp};
    auto cleanUp = QtConcurrent::run(cleanUpUnderLocks, input);
    // True only when the record and its files were removed.
    const bool removed = co_await awaitFuture(cleanUp);
    co_return removed;
}

QCoro::Task<> MacUpdateModel::recoveryFailed(std::exception_ptr error)
{
    QPointer self(this);
    // The default message when the app's state cannot be confirmed. It is replaced only when the
    // record's destination and bundle ID match this app.
    QString message = QStringLiteral("应用安装状态尚未确认，请点击“核对并恢复”重试。");
    try {
        const auto record = readTransaction();
        const auto [ownPath, ownID] = ownIdentity();
        if (record && !ownPath.isEmpty() && !ownID.isEmpty() && MacUpdateTransaction::resolvedPath(record->destinationPath()) == ownPath &&
            record->bundleID == ownID) {
            auto verification = QtConcurrent::run(m_setup.verifyApp, m_setup.bundlePath, record->bundleID, currentBuild());
            const QString gatewayBuild = co_await awaitFuture(verification);
            if (!self)
                co_return;
            // "Updated" requires both the running build and the verified Gateway build to match
            // the release. A running source build means the app kept its old version. Any other
            // case keeps the default message.
            if (currentBuild() == record->release.build && gatewayBuild == record->gatewayBuild)
                message = QStringLiteral("App 已更新至 ") + record->release.version + QStringLiteral("。");
            else if (currentBuild() == record->sourceBuild)
                message = QStringLiteral("App 保持原版本，安装未完成。");
        }
    } catch (const std::exception &detail) {
        // Any error while confirming is only logged, and the default message stays.
        qCInfo(lcUpdate).noquote() << "app state after a failed recovery not confirmed:" << detail.what();
    }
    if (!self)
        co_return;
    // An unreadable record is offered to be moved aside.
    bool unreadable = false;
    try {
        // A second read, used only to tell whether the record is unreadable; its value is not
        // used.
        readTransaction();
    } catch (const Error &) {
        unreadable = true;
    }
    m_transactionUnreadable = unreadable;
    // The failure's description is appended under the fixed Gateway text, so the user sees the
    // cause.
    const QString gatewayText =
        QStringLiteral("Gateway 恢复尚未完成。请检查端口占用和后台服务状态，再点击“核对并恢复”。\n") + describeFailure(error, lcUpdate());
    m_state.needsRecovery = true;
    m_state.phase = Phase::recoveryRequired;
    m_state.message = message;
    m_state.gatewayResult = gatewayText;
    m_state.codexResult = QStringLiteral("外部 Codex 状态尚未确认。");
    emit stateChanged();
}

} // namespace pylora::update
