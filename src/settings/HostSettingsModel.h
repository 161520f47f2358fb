/*
 * Holds the state behind the host settings page and exposes it to QML as properties grouped by
 * signal: drafts the user edits, baselines last applied, what the injected readers reported, one
 * notice per area, pending confirmations and the single running Operation. Setters and operations
 * change fields in place and then call notify with the touched Group bits. notify emits each
 * group's signal and then derivedChanged, so derived properties are re-read only once every field
 * holds its new value. Operation coroutines check gateOpen, mark themselves through OperationScope
 * and call the closures in m_setup with the port from the network baseline, as the notification
 * code does.
 */
#pragma once

#include "HostSettingsState.h"
#include "SettingsNotice.h"
#include "common/Async.h"
#include "common/Decimal.h"
#include "common/Revision.h"
#include "common/TaskGroup.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/GatewayServiceStatus.h"
#include "lifecycle/GatewaySettings.h"
#include "lifecycle/ManagedGatewayConfigurationStore.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <list>
#include <optional>

namespace pylora::gateway {
// Only pointers to this type and to GatewayLifecycleModel appear here, in Setup and the QPointer
// members, so a forward declaration is enough; code that calls into them includes their headers.
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}

namespace pylora::settings {

// What the user edits on the settings page, the applied value of each (its baseline), the
// Gateway's reports for notifications and the two network APIs, one notice per area and at
// most one running settings operation. Every change goes through the lifecycle model; every
// read of Gateway state goes through the injected readers.
class HostSettingsModel : public QObject {
    Q_OBJECT
    // Drafts: what the user edits.
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY draftsChanged)
    Q_PROPERTY(QString portText READ portText WRITE setPortText NOTIFY draftsChanged)
    Q_PROPERTY(QString relayURL READ relayURL WRITE setRelayURL NOTIFY draftsChanged)
    Q_PROPERTY(QString enrollmentCode READ enrollmentCode WRITE setEnrollmentCode NOTIFY draftsChanged)
    Q_PROPERTY(QString notificationOrigin READ notificationOrigin WRITE setNotificationOrigin NOTIFY draftsChanged)
    Q_PROPERTY(QString notificationEnrollmentCode READ notificationEnrollmentCode WRITE setNotificationEnrollmentCode NOTIFY draftsChanged)
    Q_PROPERTY(bool codexAPIEnabled READ codexAPIEnabled WRITE setCodexAPIEnabled NOTIFY draftsChanged)
    Q_PROPERTY(QString codexAPIHost READ codexAPIHost WRITE setCodexAPIHost NOTIFY draftsChanged)
    Q_PROPERTY(QString codexAPIPort READ codexAPIPort WRITE setCodexAPIPort NOTIFY draftsChanged)
    Q_PROPERTY(bool generationAPIEnabled READ generationAPIEnabled WRITE setGenerationAPIEnabled NOTIFY draftsChanged)
    // The applied values.
    Q_PROPERTY(QString baselineDeviceName READ baselineDeviceName NOTIFY baselinesChanged)
    Q_PROPERTY(int baselinePort READ baselinePort NOTIFY baselinesChanged)
    // What the readers report, and whether they run.
    Q_PROPERTY(bool isLoadingNotifications READ isLoadingNotifications NOTIFY readsChanged)
    Q_PROPERTY(bool isLoadingCodexAPI READ isLoadingCodexAPI NOTIFY readsChanged)
    Q_PROPERTY(bool isLoadingGenerationAPI READ isLoadingGenerationAPI NOTIFY readsChanged)
    Q_PROPERTY(bool codexAPIRestartNeeded READ codexAPIRestartNeeded NOTIFY readsChanged)
    Q_PROPERTY(bool generationAPIRestartNeeded READ generationAPIRestartNeeded NOTIFY readsChanged)
    // Notices (undefined when none) and the port offered for recovery.
    Q_PROPERTY(QVariant nameNotice READ nameNoticeValue NOTIFY noticesChanged)
    Q_PROPERTY(QVariant portNotice READ portNoticeValue NOTIFY noticesChanged)
    Q_PROPERTY(QVariant relayNotice READ relayNoticeValue NOTIFY noticesChanged)
    Q_PROPERTY(QVariant notificationNotice READ notificationNoticeValue NOTIFY noticesChanged)
    Q_PROPERTY(QVariant codexAPINotice READ codexAPINoticeValue NOTIFY noticesChanged)
    Q_PROPERTY(QVariant generationAPINotice READ generationAPINoticeValue NOTIFY noticesChanged)
    Q_PROPERTY(QVariant recoveryPort READ recoveryPortValue NOTIFY noticesChanged)
    // The questions (empty when none).
    Q_PROPERTY(QString portConfirmationMessage READ portConfirmationText NOTIFY confirmationsChanged)
    Q_PROPERTY(QString codexAPIConfirmation READ codexAPIConfirmationText NOTIFY confirmationsChanged)
    Q_PROPERTY(QString generationAPIConfirmation READ generationAPIConfirmationText NOTIFY confirmationsChanged)
    Q_PROPERTY(bool operationRunning READ operationRunning NOTIFY operationChanged)
    Q_PROPERTY(QString operationName READ operationName NOTIFY operationChanged)
    // Derived from the groups above and from the lifecycle and status models: notified with any of
    // them, so a view model that recomputes on every change of this model follows this signal alone.
    Q_PROPERTY(bool gateOpen READ gateOpen NOTIFY derivedChanged)
    Q_PROPERTY(bool hasUnappliedChanges READ hasUnappliedChanges NOTIFY derivedChanged)
    Q_PROPERTY(bool canSaveName READ canSaveName NOTIFY derivedChanged)
    Q_PROPERTY(QString nameValidationMessage READ nameValidationText NOTIFY derivedChanged)
    Q_PROPERTY(bool canSavePort READ canSavePort NOTIFY derivedChanged)
    Q_PROPERTY(bool canRegisterRelay READ canRegisterRelay NOTIFY derivedChanged)
    Q_PROPERTY(QString relayURLValidationMessage READ relayURLValidationText NOTIFY derivedChanged)
    Q_PROPERTY(QString enrollmentCodeValidationMessage READ enrollmentCodeValidationText NOTIFY derivedChanged)
    Q_PROPERTY(QString codexAPIValidationMessage READ codexAPIValidationText NOTIFY derivedChanged)
    Q_PROPERTY(bool canApplyCodexAPI READ canApplyCodexAPI NOTIFY derivedChanged)
    Q_PROPERTY(bool canApplyGenerationAPI READ canApplyGenerationAPI NOTIFY derivedChanged)
    Q_PROPERTY(QString codexAPIStatusText READ codexAPIStatusText NOTIFY derivedChanged)
    Q_PROPERTY(QString generationAPIStatusText READ generationAPIStatusText NOTIFY derivedChanged)
    // "<port>:<appServer or offline>" and whether the Gateway can be asked about notifications:
    // the keys of the page's status reads. They follow the lifecycle and status models, not the drafts.
    Q_PROPERTY(QString apiStatusKey READ apiStatusKey NOTIFY statusKeysChanged)
    Q_PROPERTY(bool notificationStatusKey READ notificationStatusKey NOTIFY statusKeysChanged)

public:
    // Names the one operation that may run at a time; m_operation holds it and operationRunning
    // reports whether it is set. The notification command runs as notifications, and the two port
    // steps have their own values, checkPort and savePort.
    enum class Operation { saveName, savePort, checkPort, registerRelay, removeRelay, notifications, codexAPI, generationAPI };
    // Registers the enumerators with Qt's meta-object system so QML and QVariant can carry
    // Operation values by name.
    Q_ENUM(Operation)

    using PendingCodexAPI = settings::PendingCodexAPI;
    using PendingGenerationAPI = settings::PendingGenerationAPI;

    // The readers take the Gateway port; they may throw.
    using HasRunningSessions = std::function<QCoro::Task<bool>(int)>;
    using ReadNotificationStatus = std::function<QCoro::Task<gateway::GatewayNotificationStatus>(int)>;
    using ReadCodexAPIStatus = std::function<QCoro::Task<gateway::GatewayCodexAPIStatus>(int)>;
    using ReadGenerationAPIStatus = std::function<QCoro::Task<gateway::GatewayGenerationAPIStatus>(int)>;
    using SendNotificationCommand =
        std::function<QCoro::Task<gateway::GatewayNotificationStatus>(int, gateway::GatewayAdminClient::NotificationAction)>;

    // Everything the constructor takes: the two observed models and the five Gateway closures,
    // which the notification code later calls through m_setup.
    struct Setup {
        // Null by default; the model also keeps a QPointer of this type, m_lifecycle, which
        // becomes null if the lifecycle model is destroyed.
        lifecycle::GatewayLifecycleModel *lifecycle = nullptr;
        gateway::GatewayStatusModel *status = nullptr;
        // An empty closure gets the default.
        HasRunningSessions hasRunningSessions;
        // Called by loadNotifications with the baseline port; its result replaces
        // notificationStatus only while that port is still the baseline and the read is the
        // newest.
        ReadNotificationStatus readNotificationStatus;
        ReadCodexAPIStatus readCodexAPIStatus;
        ReadGenerationAPIStatus readGenerationAPIStatus;
        SendNotificationCommand sendNotificationCommand;
    };

    // The parent follows QObject ownership: a parent deletes the model along with itself, and the
    // QPointer guards in the coroutines notice that deletion after an await.
    explicit HostSettingsModel(Setup setup, QObject *parent = nullptr);
    ~HostSettingsModel() override;

    // The four default readers: each builds its own admin client for the one request.
    static QCoro::Task<bool> defaultHasRunningSessions(int port);
    static QCoro::Task<gateway::GatewayNotificationStatus> defaultReadNotificationStatus(int port);
    static QCoro::Task<gateway::GatewayCodexAPIStatus> defaultReadCodexAPIStatus(int port);
    static QCoro::Task<gateway::GatewayGenerationAPIStatus> defaultReadGenerationAPIStatus(int port);
    // Posts the action to the Gateway on the given port and returns the status the client decodes
    // from the reply.
    static QCoro::Task<gateway::GatewayNotificationStatus> defaultSendNotificationCommand(int port,
                                                                                         gateway::GatewayAdminClient::NotificationAction action);
    // Whether a session.list reply holds a running task (in `sessions` or `retainedSessions`).
    static bool sessionListHasRunningTask(const QByteArray &reply);

    // --- Drafts
    QString deviceName() const { return m_drafts.deviceName; }
    QString portText() const { return m_drafts.portText; }
    QString relayURL() const { return m_drafts.relayURL; }
    QString enrollmentCode() const { return m_drafts.enrollmentCode; }
    QString notificationOrigin() const { return m_drafts.notificationOrigin; }
    QString notificationEnrollmentCode() const { return m_drafts.notificationEnrollmentCode; }
    bool codexAPIEnabled() const { return m_drafts.codexAPIEnabled; }
    QString codexAPIHost() const { return m_drafts.codexAPIHost; }
    QString codexAPIPort() const { return m_drafts.codexAPIPort; }
    bool generationAPIEnabled() const { return m_drafts.generationAPIEnabled; }
    void setDeviceName(const QString &name);
    void setPortText(const QString &text);
    void setRelayURL(const QString &url);
    void setEnrollmentCode(const QString &code);
    void setNotificationOrigin(const QString &origin);
    void setNotificationEnrollmentCode(const QString &code);
    void setCodexAPIEnabled(bool enabled);
    void setCodexAPIHost(const QString &host);
    void setCodexAPIPort(const QString &port);
    void setGenerationAPIEnabled(bool enabled);

    // --- Published state
    const std::optional<Operation> &operation() const { return m_operation; }
    bool operationRunning() const { return m_operation.has_value(); }
    QString operationName() const;
    // The network settings last applied; loadNotifications and sendNotificationCommand take their
    // Gateway port from it.
    const lifecycle::GatewayNetworkSettings &baseline() const { return m_baselines.network; }
    QString baselineDeviceName() const { return m_baselines.network.deviceName; }
    int baselinePort() const { return m_baselines.network.port; }
    const std::optional<SettingsNotice> &nameNotice() const { return m_notices.name; }
    const std::optional<SettingsNotice> &portNotice() const { return m_notices.port; }
    const std::optional<SettingsNotice> &relayNotice() const { return m_notices.relay; }
    const std::optional<SettingsNotice> &notificationNotice() const { return m_notices.notification; }
    const std::optional<SettingsNotice> &codexAPINotice() const { return m_notices.codexAPI; }
    const std::optional<SettingsNotice> &generationAPINotice() const { return m_notices.generationAPI; }
    const std::optional<int> &recoveryPort() const { return m_notices.recoveryPort; }
    const std::optional<QString> &portConfirmationMessage() const { return m_confirmations.portMessage; }
    // The port waiting behind portConfirmationMessage until confirmPortChange takes it.
    const std::optional<int> &pendingPort() const { return m_confirmations.pendingPort; }
    // Holds the last status a successful read or notification command returned; a failed,
    // cancelled or superseded read keeps the previous value.
    const std::optional<gateway::GatewayNotificationStatus> &notificationStatus() const { return m_reads.notificationStatus; }
    // True from the start of loadNotifications until the newest read settles;
    // sendNotificationCommand refuses to run while it is set.
    bool isLoadingNotifications() const { return m_reads.isLoadingNotifications; }
    const lifecycle::CodexAPISettings &codexAPIBaseline() const { return m_baselines.codexAPI; }
    const std::optional<gateway::GatewayCodexAPIStatus> &codexAPIStatus() const { return m_reads.codexAPIStatus; }
    const std::optional<QString> &codexAPIConfirmation() const { return m_confirmations.codexAPI; }
    const std::optional<PendingCodexAPI> &pendingCodexAPI() const { return m_confirmations.pendingCodexAPI; }
    bool isLoadingCodexAPI() const { return m_reads.isLoadingCodexAPI; }
    const std::optional<QString> &codexAPIKeyFingerprint() const { return m_baselines.codexAPIKeyFingerprint; }
    bool codexAPIRestartNeeded() const { return m_reads.codexAPIRestartNeeded; }
    const lifecycle::GenerationAPISettings &generationAPIBaseline() const { return m_baselines.generationAPI; }
    const std::optional<gateway::GatewayGenerationAPIStatus> &generationAPIStatus() const { return m_reads.generationAPIStatus; }
    const std::optional<QString> &generationAPIConfirmation() const { return m_confirmations.generationAPI; }
    const std::optional<PendingGenerationAPI> &pendingGenerationAPI() const { return m_confirmations.pendingGenerationAPI; }
    bool isLoadingGenerationAPI() const { return m_reads.isLoadingGenerationAPI; }
    const std::optional<QString> &generationAPIKeyFingerprint() const { return m_baselines.generationAPIKeyFingerprint; }
    bool generationAPIRestartNeeded() const { return m_reads.generationAPIRestartNeeded; }

    // --- Derived values
    // No operation runs and the lifecycle model is neither working nor stopping.
    bool gateOpen() const;
    bool hasNameChange() const;
    std::optional<QString> nameValidationMessage() const;
    bool canSaveName() const;
    // Trims before parsing, so " 8080 " reads as 8080; the qint64 result keeps a draft like 70000
    // a plain number for range checks instead of wrapping inside an int.
    std::optional<qint64> parsedPort() const { return parseDecimal(m_drafts.portText.trimmed()); }
    bool canSavePort() const;
    std::optional<QString> relayURLValidationMessage() const;
    std::optional<QString> enrollmentCodeValidationMessage() const;
    bool canRegisterRelay() const;
    std::optional<lifecycle::CodexAPISettings> codexAPIDraft() const;
    std::optional<QString> codexAPIValidationMessage() const;
    bool hasCodexAPIChange() const;
    // Only the enabled flag is compared, so the generation API has a change exactly when the draft
    // switch differs from the applied one.
    bool hasGenerationAPIChange() const { return m_drafts.generationAPIEnabled != m_baselines.generationAPI.enabled; }
    bool hasUnappliedChanges() const;
    bool codexAPIStatusMatches() const;
    bool generationAPIStatusMatches() const;
    QString codexAPIStatusText() const;
    QString generationAPIStatusText() const;
    bool canApplyCodexAPI() const;
    bool canApplyGenerationAPI() const;
    QString apiStatusKey() const;
    bool notificationStatusKey() const;

    // --- Synchronisation (nothing while an operation runs)
    Q_INVOKABLE void discardUnappliedChanges();
    Q_INVOKABLE void resetName();
    Q_INVOKABLE void resetPort();
    Q_INVOKABLE void syncNetworkSettings();
    Q_INVOKABLE void syncCodexAPISettings();
    Q_INVOKABLE void syncGenerationAPISettings();
    Q_INVOKABLE void syncCodexAPIFields();
    Q_INVOKABLE void syncGenerationAPIFields();

    // --- Operations. Each coroutine publishes its outcome in its area's notice and never
    // throws; the invokable twins start it as a task the model owns.
    QCoro::Task<> saveName();
    QCoro::Task<> checkPort(bool useRecoveryPort);
    QCoro::Task<> savePort(int port);
    QCoro::Task<> registerRelay();
    QCoro::Task<> removeRelay();
    void updateRelayNotice();
    QCoro::Task<> refreshCodexAPIStatus(Cancellation token = {});
    QCoro::Task<> loadCodexAPIStatus(Cancellation token = {});
    QCoro::Task<> requestCodexAPIApply(bool rotateKey);
    QCoro::Task<> applyCodexAPI(lifecycle::CodexAPISettings settings, bool rotateKey);
    QCoro::Task<> confirmCodexAPIChange();
    std::optional<QString> codexAPIAccessKey();
    QCoro::Task<> refreshGenerationAPIStatus(Cancellation token = {});
    QCoro::Task<> loadGenerationAPIStatus(Cancellation token = {});
    QCoro::Task<> requestGenerationAPIApply(bool rotateKey);
    QCoro::Task<> applyGenerationAPI(bool enabled, bool rotateKey);
    std::optional<QString> generationAPIAccessKey();
    // The token is checked before the read starts and again before its result is published; a
    // cancelled read still clears isLoadingNotifications and posts no notice.
    QCoro::Task<> loadNotifications(Cancellation token = {});
    // The action string is sent as given; only "enroll" adds the trimmed origin and enrollment
    // code, and a nullopt enabled leaves that field out of the request.
    QCoro::Task<> sendNotificationCommand(QString action, std::optional<bool> enabled);

    Q_INVOKABLE void startSaveName();
    Q_INVOKABLE void startCheckPort(bool useRecoveryPort);
    Q_INVOKABLE void startRegisterRelay();
    Q_INVOKABLE void startRemoveRelay();
    Q_INVOKABLE void startRefreshCodexAPIStatus();
    Q_INVOKABLE void startRefreshGenerationAPIStatus();
    Q_INVOKABLE void startRequestCodexAPIApply(bool rotateKey);
    Q_INVOKABLE void startRequestGenerationAPIApply(bool rotateKey);
    Q_INVOKABLE void startLoadNotifications();
    // `enabled` undefined sends no "enabled".
    Q_INVOKABLE void startSendNotificationCommand(const QString &action, const QVariant &enabled = QVariant());

    // --- The four confirmations: every way a question ends clears it and its pending change.
    Q_INVOKABLE void dismissPortConfirmation();
    Q_INVOKABLE void dismissCodexAPIConfirmation();
    Q_INVOKABLE void dismissGenerationAPIConfirmation();
    // Takes the pending port (once) and saves it; nothing when there is none.
    Q_INVOKABLE void confirmPortChange();
    Q_INVOKABLE void confirmCodexAPI();
    Q_INVOKABLE void confirmGenerationAPI();

    // Awaits every task the model started (tests and the benchmark).
    QCoro::Task<> waitForTasks();

    // Sets the operation directly: the shell's tests hold the window with it.
    void setOperation(std::optional<Operation> operation);

Q_SIGNALS:
    // One signal per state group, emitted by notify; the properties in a group share it, so a QML
    // binding on any of them re-reads after any change in that group.
    void draftsChanged();
    void baselinesChanged();
    void readsChanged();
    void noticesChanged();
    void confirmationsChanged();
    void operationChanged();
    // Follows the group signals on every notify, so a binding on a derived property sees the
    // drafts, baselines and notices already updated.
    void derivedChanged();
    void statusKeysChanged();

private:
    // Constructed with the model and an Operation at the start of an operation coroutine, as
    // sendNotificationCommand does, and kept for the rest of its body; it is a friend so it can
    // reach the private members.
    class OperationScope;

    // The groups a change touched; `notify` emits their signals, then `derivedChanged`, once
    // every field has its new value.
    enum Group : unsigned { drafts = 1, baselines = 2, reads = 4, notices = 8, confirmations = 16 };
    void notify(unsigned groups);
    // Handler for changes in the lifecycle and status models, whose state feeds gateOpen and the
    // status keys.
    void lifecycleOrStatusChanged();
    friend class OperationScope;

    // Takes a factory that receives the Cancellation for the new task, so the same coroutines
    // serve both direct calls and launched ones, as with loadNotifications(token).
    void launch(std::function<QCoro::Task<>(Cancellation)> work);
    void setBaseline(const lifecycle::GatewayNetworkSettings &baseline);
    // `alsoChanged`: the other groups the caller changed before it.
    void setNotice(std::optional<SettingsNotice> &notice, std::optional<SettingsNotice> value, unsigned alsoChanged = 0);
    void setPortTextFromModel(const QString &text);
    // The groups it changed besides the drafts.
    unsigned afterPortTextChange();
    std::optional<QString> readAccessKey(bool codex);
    // Turns a notice into the QVariant the notice properties return, an invalid one when the
    // optional is empty.
    static QVariant noticeValue(const std::optional<SettingsNotice> &notice);

    QVariant nameNoticeValue() const { return noticeValue(m_notices.name); }
    QVariant portNoticeValue() const { return noticeValue(m_notices.port); }
    QVariant relayNoticeValue() const { return noticeValue(m_notices.relay); }
    QVariant notificationNoticeValue() const { return noticeValue(m_notices.notification); }
    QVariant codexAPINoticeValue() const { return noticeValue(m_notices.codexAPI); }
    QVariant generationAPINoticeValue() const { return noticeValue(m_notices.generationAPI); }
    // An empty optional becomes an invalid QVariant, which QML reads as undefined, so the page can
    // tell "no port" apart from port 0.
    QVariant recoveryPortValue() const { return m_notices.recoveryPort ? QVariant(*m_notices.recoveryPort) : QVariant(); }
    // value_or maps a missing message to an empty QString for QML.
    QString portConfirmationText() const { return m_confirmations.portMessage.value_or(QString()); }
    QString codexAPIConfirmationText() const { return m_confirmations.codexAPI.value_or(QString()); }
    QString generationAPIConfirmationText() const { return m_confirmations.generationAPI.value_or(QString()); }
    // The validation texts follow the same pattern: an empty string means the draft passes.
    QString nameValidationText() const { return nameValidationMessage().value_or(QString()); }
    QString relayURLValidationText() const { return relayURLValidationMessage().value_or(QString()); }
    QString enrollmentCodeValidationText() const { return enrollmentCodeValidationMessage().value_or(QString()); }
    QString codexAPIValidationText() const { return codexAPIValidationMessage().value_or(QString()); }

    SettingsDrafts m_drafts;
    SettingsBaselines m_baselines;
    SettingsReads m_reads;
    SettingsNotices m_notices;
    SettingsConfirmations m_confirmations;
    // Empty when no operation runs; operationRunning reads it and gateOpen depends on it.
    std::optional<Operation> m_operation;
    // The closures the coroutines call for every Gateway read or command, as in
    // m_setup.readNotificationStatus(port).
    Setup m_setup;
    // A QPointer rather than a raw pointer, so code can test whether the lifecycle or status model
    // still exists before using it.
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<gateway::GatewayStatusModel> m_status;

    // Tasks started from the page; cancelled and awaited (or left to drop out) when the model goes.
    TaskGroup<> m_tasks;
};

} // namespace pylora::settings
