#pragma once

#include "MacUpdateSchedule.h"
#include "UpdateNetwork.h"

#include "common/Async.h"
#include "gateway_client/GatewayDiagnostics.h"
#include "installer/MacUpdateTransaction.h"
#include "lifecycle/GatewayLifecycleModel.h"

#include <QCoroTask>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace pylora {
class Preferences;
}

namespace pylora::update {

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

// The app's self-update: the phase the update is in and everything the update page and the
// banner show, the stored schedule, the staged transaction and the one running work task
// (check, download, install or recovery) with its timer.
class MacUpdateModel : public QObject, public lifecycle::UpdateInstallation {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY stateChanged)
    Q_PROPERTY(bool hasRelease READ hasRelease NOTIFY stateChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY stateChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY stateChanged)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY stateChanged)
    Q_PROPERTY(bool checkNeedsAttention READ checkNeedsAttention NOTIFY stateChanged)
    Q_PROPERTY(bool downloadNeedsAttention READ downloadNeedsAttention NOTIFY stateChanged)
    Q_PROPERTY(bool isAutomaticUpdate READ isAutomaticUpdate NOTIFY stateChanged)
    Q_PROPERTY(bool canInstall READ canInstall NOTIFY stateChanged)
    Q_PROPERTY(bool needsRecovery READ needsRecovery NOTIFY stateChanged)
    Q_PROPERTY(bool hasUpdateActivity READ hasUpdateActivity NOTIFY stateChanged)
    Q_PROPERTY(bool showsCheckMessage READ showsCheckMessage NOTIFY stateChanged)
    Q_PROPERTY(QString gatewayResultText READ gatewayResultText NOTIFY stateChanged)
    Q_PROPERTY(QString codexResultText READ codexResultText NOTIFY stateChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(bool automaticUpdatesEnabled READ automaticUpdatesEnabled NOTIFY stateChanged)
    Q_PROPERTY(bool canSetAsideTransaction READ canSetAsideTransaction NOTIFY stateChanged)
    Q_PROPERTY(QUuid navigationRequest READ navigationRequest NOTIFY navigationRequestChanged)
public:
    enum class Phase {
        idle, checking, latest, checkFailed, available, downloading, verifying, preparing, ready, installing,
        recovering, recoveryRequired, completed, downloadFailed, waitingToRetry
    };
    Q_ENUM(Phase)

    // What the update asks of the Gateway lifecycle; by default the lifecycle model's own.
    struct Gateway {
        std::function<bool()> desiredRunning;
        std::function<QCoro::Task<bool>()> ensureRunning; // user-initiated, no restart
        std::function<std::optional<pylora::gateway::GatewayRuntimeIdentity>()> connectedRuntime;
        std::function<QString()> startupPhase;
        std::function<void()> startMonitoring;
        // Stops the Gateway for the staged transaction and returns it as recorded (phase stopped).
        std::function<QCoro::Task<installer::MacUpdateTransaction>(installer::MacUpdateTransaction, MacUpdateModel *)> stopForUpdate;
        // The lifecycle side of recovery after a relaunch; its text becomes the message.
        std::function<QCoro::Task<std::optional<QString>>()> recoverInstallation;
    };

    // A download into an open file: the status of the reply (none when it was not HTTP).
    using FetchDownload = std::function<QCoro::Task<std::optional<int>>(QNetworkRequest, QNetworkAccessManager *, int fd,
                                                                        qint64 expectedSize, Cancellation)>;
    using FetchFeed = std::function<QCoro::Task<FeedReply>(QNetworkRequest, QNetworkAccessManager *, Cancellation)>;
    using Wait = std::function<QCoro::Task<>(double seconds, Cancellation)>;

    struct Setup {
        lifecycle::GatewayLifecycleModel *lifecycle = nullptr;
        QString directory;
        QString bundlePath;
        std::optional<QString> bundleIdentifier; // of the running app; absent outside a bundle
        std::optional<QString> currentBuild;     // CFBundleVersion when it is text
        std::optional<QString> currentVersion;   // CFBundleShortVersionString when it is text
        std::optional<QString> feedURL;          // PyloraUpdateFeedURL when it is text
        std::function<bool()> canManage;
        Preferences *preferences = nullptr;
        std::function<QDateTime()> currentDate = [] { return QDateTime::currentDateTimeUtc(); };
        std::function<bool()> isApplicationActive = [] { return false; };
        // Whether a release is a valid newer one for a build (throws when not).
        std::function<void(const installer::MacUpdateRelease &, const QString &)> validateRelease =
            [](const installer::MacUpdateRelease &release, const QString &build) { release.validate(build); };
        UpdateNetwork network;
        FetchFeed fetchFeed;
        FetchDownload fetchDownload;
        Wait waitBeforeRetry;
        Wait waitForScheduledAction;
        // Verifies an app bundle and returns its Gateway build id. Runs off the main thread.
        std::function<QString(QString app, QString bundleID, QString build)> verifyApp;
        // Verifies and extracts a package: its SHA-256 and the Gateway build id. Runs off the main thread.
        std::function<std::pair<QString, QString>(QString package, QString folder, installer::MacUpdateRelease, QString bundleID)>
            verifyDownload;
        // Bytes available to the user on the volume holding a path. Throws PosixError.
        std::function<qint64(QString path)> availableSpace;
        // Builds the replacement app beside the installed one. Runs off the main thread.
        std::function<void(installer::MacUpdateTransaction, QString state)> prepareInstallation;
        // Starts the installer, takes it through the line protocol and has the app quit.
        std::function<QCoro::Task<>(QString bundle, QString state, Cancellation)> launchInstaller;
        // Why the running app cannot be replaced where it is (none when it can).
        std::function<std::optional<QString>()> installationProblem;
        Gateway gateway;
    };

    explicit MacUpdateModel(Setup setup, QObject *parent = nullptr);
    ~MacUpdateModel() override;

    Phase phase() const { return m_state.phase; }
    QString message() const { return m_state.message; }
    QString statusTitle() const;
    static QString statusTitle(Phase phase, const std::optional<QString> &releaseVersion);
    const std::optional<installer::MacUpdateRelease> &release() const { return m_state.release; }
    std::optional<QString> releaseVersion() const;
    bool hasRelease() const { return m_state.release.has_value(); }
    QString releaseNotes() const { return m_state.release ? m_state.release->notes : QString(); }
    bool isWorking() const { return m_state.isWorking; }
    bool canCancel() const { return m_state.canCancel; }
    bool checkNeedsAttention() const { return m_state.checkNeedsAttention; }
    bool downloadNeedsAttention() const { return m_state.downloadNeedsAttention; }
    bool isAutomaticUpdate() const { return m_state.isAutomaticUpdate; }
    bool canInstall() const { return m_state.canInstall; }
    bool needsRecovery() const { return m_state.needsRecovery; }
    bool automaticRecovery() const { return m_state.automaticRecovery; }
    const std::optional<QString> &gatewayResult() const { return m_state.gatewayResult; }
    const std::optional<QString> &codexResult() const { return m_state.codexResult; }
    QString gatewayResultText() const { return m_state.gatewayResult.value_or(QString()); }
    QString codexResultText() const { return m_state.codexResult.value_or(QString()); }
    bool hasUpdateActivity() const;
    bool showsCheckMessage() const;
    bool automaticUpdatesEnabled() const { return m_schedule.enabled; }
    bool isStarted() const { return m_started; }
    bool isSuspended() const { return m_suspended; }
    bool automaticInstallDeferred() const { return m_automaticInstallDeferred; }
    bool installationCommitted() const { return m_installationCommitted; }
    // Set by the lifecycle's stop for an update once it commits the stop.
    void setInstallationCommitted(bool committed) override { m_installationCommitted = committed; }
    const std::optional<installer::MacUpdateTransaction> &staged() const { return m_staged; }
    const QString &directory() const { return m_setup.directory; }
    const QString &bundlePath() const { return m_setup.bundlePath; }

    QUuid navigationRequest() const { return m_navigationRequest; }
    // A fresh request: the main window shows the settings page's update group.
    Q_INVOKABLE void requestNavigation();
    // The settings page answered the request: later showings of the page and new windows
    // find none.
    void clearNavigationRequest();
    QDateTime currentDate() const { return m_setup.currentDate(); }
    QString currentBuild() const { return m_setup.currentBuild.value_or(QStringLiteral("0")); }
    QString currentVersion() const { return m_setup.currentVersion.value_or(QStringLiteral("?")); }
    // The feed's address: the bundle's setting, else the built-in one.
    QString feedURL() const;

    // Picks up where the last run left off: the pending download kept in the stored schedule
    // (dropped from it when no longer valid) and the state of an unfinished update transaction.
    // Called once, before start().
    void restore();

    // Scheduling and user actions.
    void start();
    QCoro::Task<> stop();
    void resumeSchedule(std::optional<QDateTime> now = std::nullopt);
    void scheduleNextAction();
    bool startDueAutomaticDownload(const QDateTime &now);
    void pauseAutomaticDownload();
    Q_INVOKABLE void checkForUpdates(bool userInitiated, const QDateTime &now);
    Q_INVOKABLE void checkNow() { checkForUpdates(true, currentDate()); }
    Q_INVOKABLE void download(bool automatic);
    Q_INVOKABLE bool install();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void setAutomaticUpdatesEnabled(bool enabled);
    Q_INVOKABLE void continueRecovery();
    Q_INVOKABLE void removeDownloadedPackage();
    Q_INVOKABLE void acknowledgeCompletedUpdate();
    Q_INVOKABLE void cancelAutomaticRetry();

    // Throws unless the running work may go on towards the Gateway stop and the hand-over.
    void ensureAutomaticInstallAllowed() override { checkAutomaticInstallAllowed(); }
    void checkAutomaticInstallAllowed() const;

    // Stores the schedule under "appUpdate.schedule" while this copy may manage.
    void saveSchedule();
    const MacUpdateSchedule &schedule() const { return m_schedule; }
    void setSchedule(MacUpdateSchedule schedule);
    void setScheduleWithoutSaving(MacUpdateSchedule schedule) { m_schedule = std::move(schedule); }

    // The state the update work publishes; fixtures set it whole.
    struct State {
        Phase phase = Phase::idle;
        QString message = QStringLiteral("检查 Pylora 的新版本。");
        std::optional<installer::MacUpdateRelease> release;
        bool isWorking = false;
        bool canCancel = false;
        bool checkNeedsAttention = false;
        bool downloadNeedsAttention = false;
        bool isAutomaticUpdate = false;
        bool canInstall = false;
        bool needsRecovery = false;
        bool automaticRecovery = false;
        std::optional<QString> gatewayResult;
        std::optional<QString> codexResult;
    };
    const State &state() const { return m_state; }
    void setState(const State &state);

    // The running work, for tests and the shut-down: awaits its end.
    QCoro::Task<> waitForWork() const;
    bool hasScheduledAction() const { return m_scheduledTask.isRunning(); }

Q_SIGNALS:
    void stateChanged();
    void navigationRequestChanged();

private:
    template <typename F>
    void change(F &&edit)
    {
        edit(m_state);
        emit stateChanged();
    }
    bool mayManage() const { return m_setup.canManage && m_setup.canManage(); }
    void startWork(std::function<QCoro::Task<>(Cancellation)> body);
    void finishWork();
    void cancelWork();
    // The record in app-update.json: none only when there is no file; any other failure throws.
    std::optional<installer::MacUpdateTransaction> readTransaction() const;
    std::pair<QString, QString> ownIdentity() const;

    // Check (feed).
    QCoro::Task<> runCheck(QDateTime now, Phase previousPhase, QString previousMessage, Cancellation token);
    QCoro::Task<QByteArray> fetchFeedData(QNetworkRequest request, Cancellation token);
    // Download, verification and staging.
    QCoro::Task<> runDownload(installer::MacUpdateRelease release, bool automatic, Cancellation token);
    QCoro::Task<> downloadAndStage(installer::MacUpdateRelease release, bool automatic, Cancellation token,
                                   std::optional<QString> &cleanUp);
    void finishDownload(const std::optional<QString> &folder);
    // Install and failures.
    QCoro::Task<> runInstall(Cancellation token);
    QCoro::Task<> runManualInstall(Cancellation token);
    QCoro::Task<> handleFailure(std::exception_ptr error, Cancellation token);
    // Recovery and clean-up.
    QCoro::Task<> runRecovery(Cancellation token);
    QCoro::Task<> recover(Cancellation token);
    // The steps of recover, in order.
    QCoro::Task<> confirmInstallation();
    void forgetStagedUpdate();
    QCoro::Task<bool> recoverGateway();
    bool runningGatewayIsNew() const;
    QCoro::Task<> finishRecovery(bool verified);
    QCoro::Task<bool> cleanUpFinishedUpdate(installer::MacUpdateTransaction::Phase expected);
    QCoro::Task<> recoveryFailed(std::exception_ptr error);

public:
    // Removes the files of a staged, not yet installed transaction (caller holds the install lock).
    void removeStagedFiles(const installer::MacUpdateTransaction &transaction) const;
    // Replaces an unreadable app-update.json by moving it aside, under both update locks, so
    // that the update guard lets the Gateway go again. Offered while recovery is required.
    Q_INVOKABLE void setAsideUnreadableTransaction();
    bool canSetAsideTransaction() const { return m_transactionUnreadable && !m_state.isWorking; }

private:
    Setup m_setup;
    State m_state;
    bool m_started = false;
    bool m_suspended = false;
    bool m_automaticInstallDeferred = false;
    bool m_installationCommitted = false;
    bool m_opensUpdateWhenFound = false;
    bool m_transactionUnreadable = false;
    QUuid m_navigationRequest;
    MacUpdateSchedule m_schedule;
    std::optional<installer::MacUpdateTransaction> m_staged;
    TaskHandle<> m_work;
    TaskHandle<> m_scheduledTask;
};

} // namespace pylora::update
