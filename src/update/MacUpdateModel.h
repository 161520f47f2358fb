#pragma once

#include "MacUpdateSchedule.h"

#include <QCoroTask>
#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace pylora {
class Preferences;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}

namespace pylora::update {

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

// The app's self-update. For now it carries what the shell reads and calls: the phase and
// its flags, the navigation request, and the start, stop and check entry points.
class MacUpdateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY stateChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY stateChanged)
    Q_PROPERTY(bool needsRecovery READ needsRecovery NOTIFY stateChanged)
    Q_PROPERTY(bool hasUpdateActivity READ hasUpdateActivity NOTIFY stateChanged)
    Q_PROPERTY(QUuid navigationRequest READ navigationRequest NOTIFY navigationRequestChanged)
public:
    enum class Phase {
        idle, checking, latest, checkFailed, available, downloading, verifying, preparing, ready, installing,
        recovering, recoveryRequired, completed, downloadFailed, waitingToRetry
    };
    Q_ENUM(Phase)

    struct Setup {
        lifecycle::GatewayLifecycleModel *lifecycle = nullptr;
        QString directory;
        QString bundlePath;
        std::optional<QString> bundleIdentifier; // of the running app; absent outside a bundle
        std::optional<QString> currentBuild; // CFBundleVersion of the running app
        std::function<bool()> canManage;
        Preferences *preferences = nullptr;
        std::function<QDateTime()> currentDate = [] { return QDateTime::currentDateTimeUtc(); };
        // Whether a release is a valid newer one for a build (throws when not).
        std::function<void(const installer::MacUpdateRelease &, const QString &)> validateRelease =
            [](const installer::MacUpdateRelease &release, const QString &build) { release.validate(build); };
    };

    explicit MacUpdateModel(Setup setup, QObject *parent = nullptr);

    Phase phase() const { return m_state.phase; }
    QString message() const { return m_state.message; }
    QString statusTitle() const;
    const std::optional<QString> &releaseVersion() const { return m_state.releaseVersion; }
    bool isWorking() const { return m_state.isWorking; }
    bool downloadNeedsAttention() const { return m_state.downloadNeedsAttention; }
    bool isAutomaticUpdate() const { return m_state.isAutomaticUpdate; }
    bool canInstall() const { return m_state.canInstall; }
    bool needsRecovery() const { return m_state.needsRecovery; }
    bool automaticRecovery() const { return m_state.automaticRecovery; }
    bool hasUpdateActivity() const;
    bool isStarted() const { return m_started; }
    bool isSuspended() const { return m_suspended; }

    QUuid navigationRequest() const { return m_navigationRequest; }
    // A fresh request: the main window shows the settings page.
    Q_INVOKABLE void requestNavigation();
    QDateTime currentDate() const { return m_setup.currentDate(); }
    QString currentBuild() const { return m_setup.currentBuild.value_or(QStringLiteral("0")); }

    // Picks up where the last run left off: the pending download kept in the stored schedule
    // (dropped from it when no longer valid) and the state of an unfinished update transaction.
    // Called once, before start().
    void restore();
    void start();
    QCoro::Task<> stop();
    void resumeSchedule(std::optional<QDateTime> date = std::nullopt);
    // Stores the schedule under "appUpdate.schedule" while this copy may manage.
    void saveSchedule();
    const MacUpdateSchedule &schedule() const { return m_schedule; }
    void setSchedule(MacUpdateSchedule schedule);
    void setScheduleWithoutSaving(MacUpdateSchedule schedule) { m_schedule = std::move(schedule); }
    void checkForUpdates(bool userInitiated, const QDateTime &now);
    void install();
    void download(bool automatic);

    // Start values set by the model holder, and the state the update work publishes.
    struct State {
        Phase phase = Phase::idle;
        QString message = QStringLiteral("检查 Pylora 的新版本。");
        std::optional<QString> releaseVersion;
        bool isWorking = false;
        bool downloadNeedsAttention = false;
        bool isAutomaticUpdate = false;
        bool canInstall = false;
        bool needsRecovery = false;
        bool automaticRecovery = false;
    };
    void setState(const State &state);

    int checkRequests() const { return m_checkRequests; }

Q_SIGNALS:
    void stateChanged();
    void navigationRequestChanged();

private:
    Setup m_setup;
    State m_state;
    bool m_started = false;
    bool m_suspended = false;
    QUuid m_navigationRequest;
    MacUpdateSchedule m_schedule;
    int m_checkRequests = 0;
};

} // namespace pylora::update
