// The update model's work with its collaborators faked: staging, the install step, the
// failure path with its retries, recovery and the schedule on a fake clock.
#include "update/MacUpdateModel.h"

#include "common/PosixError.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayAdminError.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateInstallLock.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include "CoroTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::update;
using installer::MacUpdateTransaction;
using Phase = MacUpdateModel::Phase;

namespace {

// Sixty-four hex characters, returned by the fake verifiers as the Gateway build and stored in
// written transactions.
const QString BuildId = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// Stands in for the package SHA-256 in both the fake download verification and the transactions
// the fixture writes.
const QString Sha = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

// The URL is built from the current release environment's download host and the package name for
// this build architecture, so it has the form the model expects of a release; size 4096 matches
// the bytes serveDownload writes.
installer::MacUpdateRelease newRelease()
{
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("150");
    release.minimumSystemVersion = QStringLiteral("3.0");
    release.url = QUrl(QStringLiteral("https://%1/linux/stable/%2")
                           .arg(installer::ReleaseEnvironment::current().downloadHost,
                                installer::releasePackageName(QStringLiteral("1.5.0"), QStringLiteral("150"), installer::buildArchitecture())));
    release.size = 4096;
    release.signature = QString(QByteArray(64, 's').toBase64());
    release.notes = QStringLiteral("修复");
    return release;
}

// A model whose every collaborator is a fake the test can steer and inspect.
struct WorkFixture {
    // Every path the fixture uses hangs off the home directory, so a fresh fixture in the same
    // test sees files an earlier one left.
    QString home = QDir::homePath();
    QString folder = home + QStringLiteral("/.local/share/Pylora");
    QString bundle = home + QStringLiteral("/Applications/Pylora.app");
    Preferences preferences{home + QStringLiteral("/preferences.json")};
    // A fixed clock that currentDate returns; tests move time by assigning a new value.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    // Returned as isApplicationActive; the tests that expect a download to stop at ready rather
    // than go on to install set it true.
    bool active = false;
    // 2^40 bytes, far above the space boundary of six times the package size plus 200,000,000
    // bytes.
    qint64 space = qint64(1) << 40;
    std::optional<QString> installationProblem;
    // Counts fetchDownload calls, including those that then throw, since the increment comes
    // before the rethrow.
    int downloads = 0;
    // Writes exactly the release's 4096 bytes into the descriptor the model opened.
    std::function<void(int fd)> serveDownload = [](int fd) { QByteArray bytes(4096, 'p'); ::write(fd, bytes.constData(), bytes.size()); };
    std::function<std::optional<int>()> downloadStatus = [] { return 200; };
    // When set, fetchDownload rethrows it before writing anything.
    std::exception_ptr downloadError;
    int stops = 0;
    // By default marks the transaction Stopped and saves it in the folder, so the record on disk
    // agrees with the transaction handed back.
    std::function<MacUpdateTransaction(MacUpdateTransaction)> stop = [this](MacUpdateTransaction t) {
        t.phase = MacUpdateTransaction::Phase::Stopped;
        t.save(folder);
        return t;
    };
    // The bundle path of each installer launch, in order.
    QStringList launches;
    std::function<void()> launch = [] {};
    std::function<std::optional<QString>()> recoverInstallation = [] { return std::optional<QString>(); };
    std::function<QString()> verifyApp = [] { return BuildId; };
    bool desiredRunning = false;
    // The seconds passed to each waitForScheduledAction; the fake then sleeps an hour on the
    // token, so scheduled work only runs when a test calls resumeSchedule.
    QList<double> scheduledWaits;

    // Creates the bundle and the work folder and makes the folder owner-only, mode 0700.
    WorkFixture()
    {
        QDir().mkpath(bundle);
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    // Each lambda that captures this reads the fixture field at call time, so a test may change a
    // field after make() and the model sees the change. The model runs restore() before it is
    // returned, so it starts from the records already on disk.
    std::unique_ptr<MacUpdateModel> make()
    {
        MacUpdateModel::Setup s;
        s.directory = folder;
        s.bundlePath = bundle;
        s.bundleIdentifier = QStringLiteral("works.vandrelle.pylora.macos");
        s.currentBuild = QStringLiteral("140");
        s.currentVersion = QStringLiteral("1.4.0");
        s.canManage = [] { return true; };
        s.preferences = &preferences;
        s.currentDate = [this] { return now; };
        s.isApplicationActive = [this] { return active; };
        s.network.feedHosts = {QStringLiteral("localhost")};
        s.availableSpace = [this](QString) { return space; };
        s.installationProblem = [this] { return installationProblem; };
        // Mirrors a real transfer: counts the call, throws downloadError if set, writes the body,
        // then reports downloadStatus as the HTTP status.
        s.fetchDownload = [this](QNetworkRequest, QNetworkAccessManager *, int fd, qint64, Cancellation) -> QCoro::Task<std::optional<int>> {
            ++downloads;
            if (downloadError)
                std::rethrow_exception(downloadError);
            serveDownload(fd);
            co_return downloadStatus();
        };
        // Ignores its inputs and always reports Sha and BuildId, so any served bytes pass
        // verification.
        s.verifyDownload = [](QString, QString, installer::MacUpdateRelease, QString) { return std::pair{Sha, BuildId}; };
        s.verifyApp = [this](QString, QString, QString) { return verifyApp(); };
        s.prepareInstallation = [](MacUpdateTransaction, QString) {};
        s.launchInstaller = [this](QString bundlePath, QString, Cancellation) -> QCoro::Task<> {
            launches.append(bundlePath);
            launch();
            co_return;
        };
        s.waitForScheduledAction = [this](double seconds, Cancellation token) -> QCoro::Task<> {
            scheduledWaits.append(seconds);
            co_await sleepFor(std::chrono::hours(1), token);
        };
        s.gateway.desiredRunning = [this] { return desiredRunning; };
        s.gateway.ensureRunning = []() -> QCoro::Task<bool> { co_return true; };
        // Counts the stop and delegates to the replaceable stop, which may throw to model a
        // failing Gateway.
        s.gateway.stopForUpdate = [this](MacUpdateTransaction t, MacUpdateModel *) -> QCoro::Task<MacUpdateTransaction> {
            ++stops;
            co_return stop(t);
        };
        s.gateway.recoverInstallation = [this]() -> QCoro::Task<std::optional<QString>> { co_return recoverInstallation(); };
        auto model = std::make_unique<MacUpdateModel>(s);
        model->restore();
        return model;
    }

    // Puts the model straight into the given phase with newRelease(), skipping any feed check.
    static void offer(MacUpdateModel &model, Phase phase = Phase::available)
    {
        auto state = model.state();
        state.phase = phase;
        state.release = newRelease();
        model.setState(state);
    }

    // Spins the event loop until the model's work has finished, failing if it never does.
    static void settle(MacUpdateModel &model) { ASSERT_TRUE(pylora::test::spinUntil([&] { return !model.isWorking(); })); }

    QString record() const { return folder + QStringLiteral("/app-update.json"); }
    // The names of the per-transaction folders under Updates.
    QStringList workFolders() const { return QDir(folder + QStringLiteral("/Updates")).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    // Saves a transaction record with fresh uppercase UUIDs, the fixture's hash, build ID and
    // destination, in the given phase, so the next make() restores from it.
    MacUpdateTransaction writeTransaction(MacUpdateTransaction::Phase phase, const QString &sourceBuild = QStringLiteral("140")) const
    {
        MacUpdateTransaction t;
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.release = newRelease();
        t.sha256 = Sha;
        t.gatewayBuild = BuildId;
        t.sourceBuild = sourceBuild;
        t.destination = MacUpdateTransaction::destinationURL(bundle);
        t.bundleID = QStringLiteral("works.vandrelle.pylora.macos");
        t.phase = phase;
        t.save(folder);
        return t;
    }
};

} // namespace

// With the app active, download(true) stops once the package is staged. It leaves the package
// read-only (0400) at 4096 bytes as the only file in its folder, stops no Gateway, and pauses the
// schedule's download record.
TEST(MacUpdateDownload, StreamsThePackageIntoThePrivateWorkFolderAndStagesIt)
{
    WorkFixture f;
    f.active = true;
    auto model = f.make();
    f.offer(*model);
    model->download(true);
    f.settle(*model);
    EXPECT_EQ(model->phase(), Phase::ready);
    EXPECT_TRUE(model->canInstall());
    EXPECT_EQ(model->message(), QStringLiteral("更新包已准备好。为避免打断使用，请点击“安装并重启”继续。"));
    ASSERT_TRUE(model->staged().has_value());
    const auto staged = MacUpdateTransaction::read(f.folder);
    EXPECT_EQ(staged.automatic, std::optional(true));
    const QString package = staged.package(f.folder);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(package).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0400u);
    EXPECT_EQ(status.st_size, 4096);
    EXPECT_EQ(QDir(staged.directory(f.folder)).entryList(QDir::Files), QStringList{QStringLiteral("update.dmg")});
    EXPECT_EQ(f.stops, 0);
    EXPECT_TRUE(model->schedule().download->paused);
}

// Leftovers of a killed download form a work folder that no record names: a partial package and a
// mount tree.
TEST(MacUpdateDownload, TheNextStartRemovesWhatAKilledDownloadLeftButNotARunningOne)
{
    WorkFixture f;
    // A download killed in its transfer or its verification leaves a work folder no record names.
    const QString killed = f.folder + QStringLiteral("/Updates/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(killed + QStringLiteral("/mount/candidate.app/Contents"));
    ::chmod(QFile::encodeName(f.folder + QStringLiteral("/Updates")).constData(), 0700);
    QFile(killed + QStringLiteral("/update.dmg.partial")).open(QIODevice::WriteOnly);
    f.active = true;
    auto model = f.make();
    EXPECT_TRUE(f.workFolders().isEmpty());

    // A start meanwhile (a rebuilt model) leaves the folder of a download in progress alone.
    std::unique_ptr<MacUpdateModel> rebuilt;
    QStringList during;
    // Builds a second model in the middle of the transfer, so its restore runs while this
    // download's folder exists without a record, and notes which folders are there.
    f.serveDownload = [&](int fd) {
        const QByteArray bytes(4096, 'p');
        ASSERT_EQ(::write(fd, bytes.constData(), bytes.size()), bytes.size());
        rebuilt = f.make();
        during = f.workFolders();
    };
    f.offer(*model);
    model->download(true);
    f.settle(*model);
    EXPECT_EQ(during.size(), 1);
    EXPECT_EQ(model->phase(), Phase::ready) << model->message().toStdString();
    const auto staged = MacUpdateTransaction::read(f.folder);
    // Only the staged transaction's folder is left once the download finishes.
    EXPECT_EQ(f.workFolders(), QStringList{staged.id});
    // A staged folder is named by its record and stays.
    auto next = f.make();
    EXPECT_EQ(f.workFolders(), QStringList{staged.id});
}

// With size 4096 the boundary is 6 × 4096 + 200,000,000 = 200,024,576 bytes; exactly that much
// space passes, one byte less fails.
TEST(MacUpdateDownload, TheSpaceBoundaryIsSixTimesTheSizePlusTwoHundredMillionBytes)
{
    for (const qint64 extra : {0, -1}) {
        SCOPED_TRACE(extra);
        WorkFixture f;
        f.space = 6 * 4096 + 200'000'000 + extra;
        f.active = true;
        auto model = f.make();
        f.offer(*model);
        model->download(true);
        f.settle(*model);
        if (extra == 0) {
            EXPECT_EQ(model->phase(), Phase::ready);
            // Each round gets a new fixture over the same home, so the staged record is removed to
            // keep the next round from restoring it.
            QFile::remove(f.record());
        } else {
            EXPECT_EQ(model->phase(), Phase::downloadFailed);
            EXPECT_EQ(model->message(), QStringLiteral("磁盘可用空间不足，服务保持运行。"));
            EXPECT_TRUE(model->downloadNeedsAttention());
            // The space check fails before any fetch and creates no work folder.
            EXPECT_EQ(f.downloads, 0);
            EXPECT_TRUE(f.workFolders().isEmpty());
        }
        // Clears staged folders for the same reason the record is removed.
        QDir(f.folder + QStringLiteral("/Updates")).removeRecursively();
    }
}

TEST(MacUpdateDownload, AnInstallLocationThatCannotBeReplacedIsFoundBeforeDownloading)
{
    WorkFixture f;
    f.installationProblem = QStringLiteral("请将 Pylora 拖入“应用程序”");
    auto model = f.make();
    f.offer(*model);
    // The install location is checked before any network or file work, so there is no fetch and no
    // Updates folder.
    model->download(false);
    f.settle(*model);
    EXPECT_EQ(f.downloads, 0);
    EXPECT_EQ(model->phase(), Phase::downloadFailed);
    EXPECT_EQ(model->message(), QStringLiteral("当前安装位置不可写。请将 App 安装到个人 Applications 文件夹后重试。"));
    EXPECT_TRUE(model->downloadNeedsAttention());
    EXPECT_FALSE(QFileInfo::exists(f.folder + QStringLiteral("/Updates")));
}

// A manual download with the app not in use runs straight on: one Gateway stop, one installer
// launch for the bundle, and the model left installing with recovery pending. The record carries
// no automatic flag.
TEST(MacUpdateDownload, AManualDownloadGoesOnToTheInstallAndTheHandOver)
{
    WorkFixture f;
    auto model = f.make();
    f.offer(*model);
    model->download(false);
    f.settle(*model);
    EXPECT_EQ(f.stops, 1);
    EXPECT_EQ(f.launches, QStringList{f.bundle});
    EXPECT_EQ(model->phase(), Phase::installing);
    EXPECT_TRUE(model->needsRecovery());
    EXPECT_FALSE(MacUpdateTransaction::read(f.folder).automatic.has_value());
}

// Failures are sorted by kind and attempt count. Transient network errors retry after 900 s on the
// first attempt and 3600 s on the second. The third attempt, HTTP errors, untrusted certificates
// and manual downloads pause the record instead. Only the certificate case asks for attention.
TEST(MacUpdateFailure, SortsErrorsAndSchedulesAutomaticRetries)
{
    const auto network = std::make_exception_ptr(UpdateNetworkError(UpdateNetworkError::Kind::connectionLost, QStringLiteral("lost")));
    const auto offline = std::make_exception_ptr(UpdateNetworkError(UpdateNetworkError::Kind::notConnectedToInternet, QStringLiteral("off")));
    const auto certificate =
        std::make_exception_ptr(UpdateNetworkError(UpdateNetworkError::Kind::untrustedCertificate, QStringLiteral("cert")));
    const auto busy = std::make_exception_ptr(UpdateCheckHTTPError(503));
    const auto missing = std::make_exception_ptr(UpdateCheckHTTPError(404));
    const struct {
        const char *name;
        std::exception_ptr error;
        bool automatic;
        qint64 attemptsBefore; // the attempts the schedule counted before this one
        Phase phase;
        QString message;
        bool attention;
        std::optional<qint64> retryAfter; // none: the record is paused
    } cases[] = {
        {"lost, first attempt", network, true, 0, Phase::waitingToRetry, QStringLiteral("下载暂时中断，将在15 分钟后自动重试。你也可以立即手动更新。"), false, 900},
        {"offline, second attempt", offline, true, 1, Phase::waitingToRetry, QStringLiteral("下载暂时中断，将在1 小时后自动重试。你也可以立即手动更新。"), false, 3600},
        {"503, third attempt", busy, true, 2, Phase::downloadFailed, QStringLiteral("暂时无法下载更新，请稍后重试。"), false, std::nullopt},
        {"404", missing, true, 0, Phase::downloadFailed, QStringLiteral("暂时无法下载更新，请稍后重试。"), false, std::nullopt},
        {"certificate", certificate, true, 0, Phase::downloadFailed,
         QStringLiteral("无法验证下载服务的安全连接，请检查系统日期、网络或代理设置后重试。"), true, std::nullopt},
        {"manual, lost", network, false, 0, Phase::downloadFailed, QStringLiteral("暂时无法下载更新，请稍后重试。"), false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WorkFixture f;
        f.downloadError = c.error;
        auto model = f.make();
        auto schedule = model->schedule();
        schedule.enabled = true;
        // A download record that has counted attemptsBefore attempts, with no next time and not
        // paused, so a start at now is due.
        schedule.download = MacUpdateSchedule::Download{newRelease(), c.attemptsBefore, std::nullopt, false};
        model->setSchedule(schedule);
        f.offer(*model);
        if (c.automatic)
            ASSERT_TRUE(model->startDueAutomaticDownload(f.now));
        else
            model->download(false);
        f.settle(*model);
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->message(), c.message);
        EXPECT_EQ(model->downloadNeedsAttention(), c.attention);
        const auto &record = model->schedule().download;
        ASSERT_TRUE(record.has_value());
        if (c.retryAfter) {
            EXPECT_FALSE(record->paused);
            EXPECT_EQ(record->nextAttempt, f.now.addSecs(*c.retryAfter));
        } else {
            EXPECT_TRUE(record->paused);
            EXPECT_FALSE(record->nextAttempt.has_value());
        }
        // Every failure removes its work folder.
        EXPECT_TRUE(f.workFolders().isEmpty());
    }
}

// The local Gateway not answering while the install prepares its stop keeps the package for a
// later "安装并重启", as a lost connection to the update server does.
TEST(MacUpdateFailure, AGatewayThatDoesNotAnswerTheStopKeepsThePackage)
{
    // Both a timeout and a refused connection from the Gateway during the stop leave the staged
    // package installable, with no installer launch.
    for (const auto error : {QNetworkReply::TimeoutError, QNetworkReply::ConnectionRefusedError}) {
        SCOPED_TRACE(int(error));
        WorkFixture f;
        f.writeTransaction(MacUpdateTransaction::Phase::Ready);
        f.stop = [error](MacUpdateTransaction) -> MacUpdateTransaction { throw gateway::GatewayTransportError(error); };
        auto model = f.make();
        model->install();
        f.settle(*model);
        EXPECT_EQ(model->phase(), Phase::ready);
        EXPECT_EQ(model->message(), QStringLiteral("暂时无法确认本机服务状态。更新包已保留，请稍后点击“安装并重启”。"));
        EXPECT_FALSE(model->downloadNeedsAttention());
        EXPECT_TRUE(model->canInstall());
        EXPECT_TRUE(f.launches.isEmpty());
    }
}

TEST(MacUpdateFailure, AnUnreadableRecordAfterTheStopIsRecoveredNotOfferedForInstall)
{
    WorkFixture f;
    f.writeTransaction(MacUpdateTransaction::Phase::Ready);
    // Damages the record and then fails the stop, so the model sees an unreadable record after the
    // stop.
    f.stop = [this_ = &f](MacUpdateTransaction) -> MacUpdateTransaction {
        QFile file(this_->record());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("{\"phase\":");
        throw installer::MacUpdateError(QStringLiteral("停服未完成。"));
    };
    auto model = f.make();
    ASSERT_TRUE(model->canInstall());
    model->install();
    f.settle(*model);
    // An unreadable record after the stop leads to recovery rather than an install offer, and the
    // record can be set aside.
    EXPECT_FALSE(model->canInstall());
    EXPECT_TRUE(model->needsRecovery());
    EXPECT_EQ(model->phase(), Phase::recoveryRequired);
    EXPECT_TRUE(model->canSetAsideTransaction());
    EXPECT_TRUE(f.launches.isEmpty());
}

TEST(MacUpdateRecovery, AfterAnUpdateTheFilesGoAndTheResultIsShown)
{
    WorkFixture f;
    const auto t = f.writeTransaction(MacUpdateTransaction::Phase::Installed);
    // Creates the transaction's work folder and replacement path so the test can check that
    // completion removes both.
    QDir().mkpath(t.directory(f.folder));
    QDir().mkpath(t.replacement());
    // Plays the recovery step by marking the record Recovered and returning the result message.
    f.recoverInstallation = [&f] {
        auto record = MacUpdateTransaction::read(f.folder);
        record.phase = MacUpdateTransaction::Phase::Recovered;
        record.save(f.folder);
        return std::optional(QStringLiteral("App 已更新至 1.5.0。"));
    };
    auto model = f.make();
    ASSERT_EQ(model->phase(), Phase::recovering);
    model->start();
    f.settle(*model);
    EXPECT_EQ(model->phase(), Phase::completed);
    EXPECT_EQ(model->message(), QStringLiteral("App 已更新至 1.5.0。"));
    // desiredRunning is false here, so the Gateway result says it stays stopped.
    EXPECT_EQ(model->gatewayResult(), QStringLiteral("Gateway 保持停用。"));
    EXPECT_FALSE(QFileInfo::exists(f.record()));
    EXPECT_FALSE(QFileInfo::exists(t.replacement()));
    EXPECT_FALSE(QFileInfo::exists(t.directory(f.folder)));
}

// At a relaunch the lifecycle resumes the held Gateway at the same moment and holds the update
// locks meanwhile: the recovery of an install must not fail on them before it asks the lifecycle.
TEST(MacUpdateRecovery, TheLifecycleHoldingTheUpdateLocksDoesNotFailTheRecovery)
{
    WorkFixture f;
    f.writeTransaction(MacUpdateTransaction::Phase::Installed);
    // Holds the install lock in the test until recoverInstallation runs, which releases it just as
    // the lifecycle would.
    std::optional<installer::UpdateInstallLock> lifecycleResume;
    lifecycleResume.emplace(f.folder);
    f.recoverInstallation = [&] {
        lifecycleResume.reset();
        auto record = MacUpdateTransaction::read(f.folder);
        record.phase = MacUpdateTransaction::Phase::Recovered;
        record.save(f.folder);
        return std::optional(QStringLiteral("App 已更新至 1.5.0。"));
    };
    auto model = f.make();
    model->start();
    f.settle(*model);
    EXPECT_EQ(model->phase(), Phase::completed) << model->message().toStdString();
    EXPECT_EQ(model->message(), QStringLiteral("App 已更新至 1.5.0。"));
    EXPECT_FALSE(QFileInfo::exists(f.record()));
}

TEST(MacUpdateRecovery, ARecordThatCannotBeReadDoesNotVerifyTheGateway)
{
    WorkFixture f;
    f.writeTransaction(MacUpdateTransaction::Phase::Installed);
    f.desiredRunning = true;
    // Overwrites the record with valid JSON that is not an object, so it cannot be read after
    // recovery; with desiredRunning true, the model reports the Gateway as not yet recovered and
    // keeps the record.
    f.recoverInstallation = [&f] {
        QFile file(f.record());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[]");
        return std::optional(QStringLiteral("App 已更新至 1.5.0。"));
    };
    auto model = f.make();
    model->continueRecovery();
    f.settle(*model);
    EXPECT_EQ(model->gatewayResult(), QStringLiteral("App 状态已确认，但 Gateway 尚未恢复。请检查后台服务状态并重试。"));
    EXPECT_EQ(model->phase(), Phase::recoveryRequired);
    EXPECT_TRUE(QFileInfo::exists(f.record()));
}

TEST(MacUpdateRecovery, AFailedRecoverySaysWhatToCheckAndWhy)
{
    WorkFixture f;
    f.writeTransaction(MacUpdateTransaction::Phase::Installed);
    // A throwing recovery step puts its message after a fixed line in the Gateway result, joined
    // by a newline.
    f.recoverInstallation = []() -> std::optional<QString> { throw installer::MacUpdateError(QStringLiteral("Gateway 未能启动。")); };
    auto model = f.make();
    model->continueRecovery();
    f.settle(*model);
    EXPECT_EQ(model->phase(), Phase::recoveryRequired);
    EXPECT_TRUE(model->needsRecovery());
    EXPECT_EQ(model->gatewayResult(),
              QStringLiteral("Gateway 恢复尚未完成。请检查端口占用和后台服务状态，再点击“核对并恢复”。\nGateway 未能启动。"));
    EXPECT_EQ(model->codexResult(), QStringLiteral("外部 Codex 状态尚未确认。"));
}

// Three recovery runs with a failing app check must leave the clean-up failure phrase once in the
// message, ending in the latest error, so each run replaces the message rather than adding to it.
TEST(MacUpdateRecovery, EachRetrySaysTheCleanUpFailureOnce)
{
    WorkFixture f;
    f.writeTransaction(MacUpdateTransaction::Phase::Recovered);
    f.verifyApp = []() -> QString { throw installer::MacUpdateError(QStringLiteral("App 校验失败。")); };
    auto model = f.make();
    for (int run = 0; run < 3; ++run) {
        model->continueRecovery();
        f.settle(*model);
    }
    EXPECT_EQ(model->phase(), Phase::recoveryRequired);
    EXPECT_EQ(model->message().count(QStringLiteral("更新文件清理未完成")), 1) << model->message().toStdString();
    EXPECT_TRUE(model->message().endsWith(QStringLiteral("App 校验失败。")));
}

TEST(MacUpdateRecovery, ACorruptRecordIsMovedAsideUnderBothLocks)
{
    WorkFixture f;
    QFile file(f.record());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not json");
    file.close();
    ::chmod(QFile::encodeName(f.record()).constData(), 0600);
    auto model = f.make();
    ASSERT_TRUE(model->canSetAsideTransaction());
    {
        // While the install lock is held, setting aside is refused and the record and pending
        // recovery remain.
        installer::UpdateInstallLock held(f.folder);
        model->setAsideUnreadableTransaction();
        EXPECT_EQ(model->message(), QStringLiteral("安装助手仍在运行，请等待安装结束。"));
        EXPECT_TRUE(QFileInfo::exists(f.record()));
        EXPECT_TRUE(model->needsRecovery());
    }
    // Once the lock is gone, the record is renamed to a single app-update.json.unreadable-* file
    // and recovery is no longer needed.
    model->setAsideUnreadableTransaction();
    EXPECT_FALSE(QFileInfo::exists(f.record()));
    EXPECT_FALSE(model->needsRecovery());
    EXPECT_TRUE(model->message().contains(QStringLiteral("app-update.json.unreadable-"))) << model->message().toStdString();
    EXPECT_EQ(QDir(f.folder).entryList({QStringLiteral("app-update.json.unreadable-*")}, QDir::Files).size(), 1);
}

// Moving the record aside releases nothing the Gateway still holds: a committed hold in
// update-maintenance.json keeps the guard holding, and the message says so.
TEST(MacUpdateRecovery, MovingTheRecordAsideSaysWhetherTheGatewayStillHoldsTheUpdate)
{
    const struct {
        const char *maintenancePhase; // none: no update-maintenance.json
        bool held;
    } cases[] = {{nullptr, false}, {"cancelled", false}, {"stopping", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maintenancePhase ? c.maintenancePhase : "none");
        WorkFixture f;
        QFile record(f.record());
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write("not json");
        record.close();
        const QString maintenance = f.folder + QStringLiteral("/update-maintenance.json");
        QByteArray hold;
        if (c.maintenancePhase) {
            // A maintenance record for the same hash in the phase under test, kept as bytes to
            // check later that setting the record aside leaves it untouched.
            hold = QStringLiteral(R"({"operationId":"OP","hostId":"host","instanceId":"i","sourceBuild":"140","targetBuild":"150",)"
                                  R"("packageSHA256":"%1","desiredRunning":true,"lease":"l","expiresAt":1000,"phase":"%2"})")
                       .arg(Sha, QString::fromLatin1(c.maintenancePhase))
                       .toUtf8();
            QFile file(maintenance);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(hold);
        }
        auto model = f.make();
        ASSERT_TRUE(model->canSetAsideTransaction());
        model->setAsideUnreadableTransaction();
        EXPECT_FALSE(QFileInfo::exists(f.record()));
        EXPECT_EQ(isUpdateMaintenanceActive(f.folder), c.held);
        EXPECT_EQ(model->message().contains(QStringLiteral("更新保护已解除")), !c.held) << model->message().toStdString();
        EXPECT_EQ(model->message().contains(QStringLiteral("更新维护保护仍在生效（update-maintenance.json）")), c.held);
        if (c.maintenancePhase) {
            QFile file(maintenance);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), hold);
        }
    }
}

TEST(MacUpdateSchedule, AutomaticAttemptsRetryOnTheirScheduleOnAFakeClock)
{
    WorkFixture f;
    f.active = true;
    // Every attempt times out, so the schedule walks through its retries.
    f.downloadError = std::make_exception_ptr(UpdateNetworkError(UpdateNetworkError::Kind::timedOut, QStringLiteral("slow")));
    auto model = f.make();
    model->start();
    f.offer(*model);
    // Turning automatic updates on with a release offered starts the first attempt immediately; it
    // fails and is due again 900 s later.
    model->setAutomaticUpdatesEnabled(true); // starts the first attempt at once
    f.settle(*model);
    ASSERT_EQ(f.downloads, 1);
    EXPECT_EQ(model->schedule().download->attempts, 1);
    EXPECT_EQ(model->schedule().download->nextAttempt, f.now.addSecs(900));
    EXPECT_EQ(model->phase(), Phase::waitingToRetry);

    // Not due yet: nothing starts; due: the second attempt, then the third an hour later.
    model->resumeSchedule(f.now.addSecs(899));
    EXPECT_EQ(f.downloads, 1);
    for (const qint64 at : {900, 900 + 3600}) {
        // Sets the fixture clock that currentDate returns to when the second attempt is due, then
        // to 3600 s after that for the third.
        f.now = QDateTime::fromSecsSinceEpoch(1'900'000'000 + at, Qt::UTC);
        model->resumeSchedule();
        f.settle(*model);
    }
    EXPECT_EQ(f.downloads, 3);
    EXPECT_EQ(model->schedule().download->attempts, 3);
    // After the third failure the record pauses, so a day later still starts nothing.
    EXPECT_TRUE(model->schedule().download->paused);
    EXPECT_EQ(model->phase(), Phase::downloadFailed);
    f.now = f.now.addDays(1);
    model->resumeSchedule();
    f.settle(*model);
    EXPECT_EQ(f.downloads, 3);
}
