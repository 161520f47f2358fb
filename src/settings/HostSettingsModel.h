#pragma once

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
    // Drafts.
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY changed)
    Q_PROPERTY(QString portText READ portText WRITE setPortText NOTIFY changed)
    Q_PROPERTY(QString relayURL READ relayURL WRITE setRelayURL NOTIFY changed)
    Q_PROPERTY(QString enrollmentCode READ enrollmentCode WRITE setEnrollmentCode NOTIFY changed)
    Q_PROPERTY(QString notificationOrigin READ notificationOrigin WRITE setNotificationOrigin NOTIFY changed)
    Q_PROPERTY(QString notificationEnrollmentCode READ notificationEnrollmentCode WRITE setNotificationEnrollmentCode NOTIFY changed)
    Q_PROPERTY(bool codexAPIEnabled READ codexAPIEnabled WRITE setCodexAPIEnabled NOTIFY changed)
    Q_PROPERTY(QString codexAPIHost READ codexAPIHost WRITE setCodexAPIHost NOTIFY changed)
    Q_PROPERTY(QString codexAPIPort READ codexAPIPort WRITE setCodexAPIPort NOTIFY changed)
    Q_PROPERTY(bool generationAPIEnabled READ generationAPIEnabled WRITE setGenerationAPIEnabled NOTIFY changed)
    // Published state; optional values read as undefined (notices) or empty texts.
    Q_PROPERTY(bool operationRunning READ operationRunning NOTIFY operationChanged)
    Q_PROPERTY(QString operationName READ operationName NOTIFY operationChanged)
    Q_PROPERTY(bool gateOpen READ gateOpen NOTIFY changed)
    Q_PROPERTY(QString baselineDeviceName READ baselineDeviceName NOTIFY changed)
    Q_PROPERTY(int baselinePort READ baselinePort NOTIFY changed)
    Q_PROPERTY(QVariant nameNotice READ nameNoticeValue NOTIFY changed)
    Q_PROPERTY(QVariant portNotice READ portNoticeValue NOTIFY changed)
    Q_PROPERTY(QVariant relayNotice READ relayNoticeValue NOTIFY changed)
    Q_PROPERTY(QVariant notificationNotice READ notificationNoticeValue NOTIFY changed)
    Q_PROPERTY(QVariant codexAPINotice READ codexAPINoticeValue NOTIFY changed)
    Q_PROPERTY(QVariant generationAPINotice READ generationAPINoticeValue NOTIFY changed)
    Q_PROPERTY(QVariant recoveryPort READ recoveryPortValue NOTIFY changed)
    Q_PROPERTY(QString portConfirmationMessage READ portConfirmationText NOTIFY changed)
    Q_PROPERTY(QString codexAPIConfirmation READ codexAPIConfirmationText NOTIFY changed)
    Q_PROPERTY(QString generationAPIConfirmation READ generationAPIConfirmationText NOTIFY changed)
    Q_PROPERTY(bool isLoadingNotifications READ isLoadingNotifications NOTIFY changed)
    Q_PROPERTY(bool isLoadingCodexAPI READ isLoadingCodexAPI NOTIFY changed)
    Q_PROPERTY(bool isLoadingGenerationAPI READ isLoadingGenerationAPI NOTIFY changed)
    Q_PROPERTY(bool codexAPIRestartNeeded READ codexAPIRestartNeeded NOTIFY changed)
    Q_PROPERTY(bool generationAPIRestartNeeded READ generationAPIRestartNeeded NOTIFY changed)
    // Derived values.
    Q_PROPERTY(bool hasUnappliedChanges READ hasUnappliedChanges NOTIFY changed)
    Q_PROPERTY(bool canSaveName READ canSaveName NOTIFY changed)
    Q_PROPERTY(QString nameValidationMessage READ nameValidationText NOTIFY changed)
    Q_PROPERTY(bool canSavePort READ canSavePort NOTIFY changed)
    Q_PROPERTY(bool canRegisterRelay READ canRegisterRelay NOTIFY changed)
    Q_PROPERTY(QString relayURLValidationMessage READ relayURLValidationText NOTIFY changed)
    Q_PROPERTY(QString enrollmentCodeValidationMessage READ enrollmentCodeValidationText NOTIFY changed)
    Q_PROPERTY(QString codexAPIValidationMessage READ codexAPIValidationText NOTIFY changed)
    Q_PROPERTY(bool canApplyCodexAPI READ canApplyCodexAPI NOTIFY changed)
    Q_PROPERTY(bool canApplyGenerationAPI READ canApplyGenerationAPI NOTIFY changed)
    Q_PROPERTY(QString codexAPIStatusText READ codexAPIStatusText NOTIFY changed)
    Q_PROPERTY(QString generationAPIStatusText READ generationAPIStatusText NOTIFY changed)
    // "<port>:<appServer or offline>" and whether the Gateway can be asked about notifications:
    // the keys of the page's status reads.
    Q_PROPERTY(QString apiStatusKey READ apiStatusKey NOTIFY changed)
    Q_PROPERTY(bool notificationStatusKey READ notificationStatusKey NOTIFY changed)

public:
    enum class Operation { saveName, savePort, checkPort, registerRelay, removeRelay, notifications, codexAPI, generationAPI };
    Q_ENUM(Operation)

    struct PendingCodexAPI {
        lifecycle::CodexAPISettings settings;
        bool rotateKey = false;
    };
    struct PendingGenerationAPI {
        lifecycle::GenerationAPISettings settings;
        bool rotateKey = false;
    };

    // The readers take the Gateway port; they may throw.
    using HasRunningSessions = std::function<QCoro::Task<bool>(int)>;
    using ReadNotificationStatus = std::function<QCoro::Task<gateway::GatewayNotificationStatus>(int)>;
    using ReadCodexAPIStatus = std::function<QCoro::Task<gateway::GatewayCodexAPIStatus>(int)>;
    using ReadGenerationAPIStatus = std::function<QCoro::Task<gateway::GatewayGenerationAPIStatus>(int)>;
    using SendNotificationCommand =
        std::function<QCoro::Task<gateway::GatewayNotificationStatus>(int, gateway::GatewayAdminClient::NotificationAction)>;

    struct Setup {
        lifecycle::GatewayLifecycleModel *lifecycle = nullptr;
        gateway::GatewayStatusModel *status = nullptr;
        // An empty closure gets the default.
        HasRunningSessions hasRunningSessions;
        ReadNotificationStatus readNotificationStatus;
        ReadCodexAPIStatus readCodexAPIStatus;
        ReadGenerationAPIStatus readGenerationAPIStatus;
        SendNotificationCommand sendNotificationCommand;
    };

    explicit HostSettingsModel(Setup setup, QObject *parent = nullptr);
    ~HostSettingsModel() override;

    // The four default readers: each builds its own admin client for the one request.
    static QCoro::Task<bool> defaultHasRunningSessions(int port);
    static QCoro::Task<gateway::GatewayNotificationStatus> defaultReadNotificationStatus(int port);
    static QCoro::Task<gateway::GatewayCodexAPIStatus> defaultReadCodexAPIStatus(int port);
    static QCoro::Task<gateway::GatewayGenerationAPIStatus> defaultReadGenerationAPIStatus(int port);
    static QCoro::Task<gateway::GatewayNotificationStatus> defaultSendNotificationCommand(int port,
                                                                                         gateway::GatewayAdminClient::NotificationAction action);
    // Whether a session.list reply holds a running task (in `sessions` or `retainedSessions`).
    static bool sessionListHasRunningTask(const QByteArray &reply);

    // --- Drafts
    QString deviceName() const { return m_deviceName; }
    QString portText() const { return m_portText; }
    QString relayURL() const { return m_relayURL; }
    QString enrollmentCode() const { return m_enrollmentCode; }
    QString notificationOrigin() const { return m_notificationOrigin; }
    QString notificationEnrollmentCode() const { return m_notificationEnrollmentCode; }
    bool codexAPIEnabled() const { return m_codexAPIEnabled; }
    QString codexAPIHost() const { return m_codexAPIHost; }
    QString codexAPIPort() const { return m_codexAPIPort; }
    bool generationAPIEnabled() const { return m_generationAPIEnabled; }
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
    const lifecycle::GatewayNetworkSettings &baseline() const { return m_baseline; }
    QString baselineDeviceName() const { return m_baseline.deviceName; }
    int baselinePort() const { return m_baseline.port; }
    const std::optional<SettingsNotice> &nameNotice() const { return m_nameNotice; }
    const std::optional<SettingsNotice> &portNotice() const { return m_portNotice; }
    const std::optional<SettingsNotice> &relayNotice() const { return m_relayNotice; }
    const std::optional<SettingsNotice> &notificationNotice() const { return m_notificationNotice; }
    const std::optional<SettingsNotice> &codexAPINotice() const { return m_codexAPINotice; }
    const std::optional<SettingsNotice> &generationAPINotice() const { return m_generationAPINotice; }
    const std::optional<int> &recoveryPort() const { return m_recoveryPort; }
    const std::optional<QString> &portConfirmationMessage() const { return m_portConfirmationMessage; }
    const std::optional<int> &pendingPort() const { return m_pendingPort; }
    const std::optional<gateway::GatewayNotificationStatus> &notificationStatus() const { return m_notificationStatus; }
    bool isLoadingNotifications() const { return m_isLoadingNotifications; }
    const lifecycle::CodexAPISettings &codexAPIBaseline() const { return m_codexAPIBaseline; }
    const std::optional<gateway::GatewayCodexAPIStatus> &codexAPIStatus() const { return m_codexAPIStatus; }
    const std::optional<QString> &codexAPIConfirmation() const { return m_codexAPIConfirmation; }
    const std::optional<PendingCodexAPI> &pendingCodexAPI() const { return m_pendingCodexAPI; }
    bool isLoadingCodexAPI() const { return m_isLoadingCodexAPI; }
    const std::optional<QString> &codexAPIKeyFingerprint() const { return m_codexAPIKeyFingerprint; }
    bool codexAPIRestartNeeded() const { return m_codexAPIRestartNeeded; }
    const lifecycle::GenerationAPISettings &generationAPIBaseline() const { return m_generationAPIBaseline; }
    const std::optional<gateway::GatewayGenerationAPIStatus> &generationAPIStatus() const { return m_generationAPIStatus; }
    const std::optional<QString> &generationAPIConfirmation() const { return m_generationAPIConfirmation; }
    const std::optional<PendingGenerationAPI> &pendingGenerationAPI() const { return m_pendingGenerationAPI; }
    bool isLoadingGenerationAPI() const { return m_isLoadingGenerationAPI; }
    const std::optional<QString> &generationAPIKeyFingerprint() const { return m_generationAPIKeyFingerprint; }
    bool generationAPIRestartNeeded() const { return m_generationAPIRestartNeeded; }

    // --- Derived values
    // No operation runs and the lifecycle model is neither working nor stopping.
    bool gateOpen() const;
    bool hasNameChange() const;
    std::optional<QString> nameValidationMessage() const;
    bool canSaveName() const;
    std::optional<qint64> parsedPort() const { return parseDecimal(m_portText.trimmed()); }
    bool canSavePort() const;
    std::optional<QString> relayURLValidationMessage() const;
    std::optional<QString> enrollmentCodeValidationMessage() const;
    bool canRegisterRelay() const;
    std::optional<lifecycle::CodexAPISettings> codexAPIDraft() const;
    std::optional<QString> codexAPIValidationMessage() const;
    bool hasCodexAPIChange() const;
    bool hasGenerationAPIChange() const { return m_generationAPIEnabled != m_generationAPIBaseline.enabled; }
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
    QCoro::Task<> loadNotifications(Cancellation token = {});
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
    void changed();
    void operationChanged();

private:
    class OperationScope;
    friend class OperationScope;

    void launch(std::function<QCoro::Task<>(Cancellation)> work);
    void setBaseline(const lifecycle::GatewayNetworkSettings &baseline);
    void setNotice(std::optional<SettingsNotice> &notice, std::optional<SettingsNotice> value);
    void setPortTextFromModel(const QString &text);
    void afterPortTextChange();
    std::optional<QString> readAccessKey(bool codex);
    static QVariant noticeValue(const std::optional<SettingsNotice> &notice);

    QVariant nameNoticeValue() const { return noticeValue(m_nameNotice); }
    QVariant portNoticeValue() const { return noticeValue(m_portNotice); }
    QVariant relayNoticeValue() const { return noticeValue(m_relayNotice); }
    QVariant notificationNoticeValue() const { return noticeValue(m_notificationNotice); }
    QVariant codexAPINoticeValue() const { return noticeValue(m_codexAPINotice); }
    QVariant generationAPINoticeValue() const { return noticeValue(m_generationAPINotice); }
    QVariant recoveryPortValue() const { return m_recoveryPort ? QVariant(*m_recoveryPort) : QVariant(); }
    QString portConfirmationText() const { return m_portConfirmationMessage.value_or(QString()); }
    QString codexAPIConfirmationText() const { return m_codexAPIConfirmation.value_or(QString()); }
    QString generationAPIConfirmationText() const { return m_generationAPIConfirmation.value_or(QString()); }
    QString nameValidationText() const { return nameValidationMessage().value_or(QString()); }
    QString relayURLValidationText() const { return relayURLValidationMessage().value_or(QString()); }
    QString enrollmentCodeValidationText() const { return enrollmentCodeValidationMessage().value_or(QString()); }
    QString codexAPIValidationText() const { return codexAPIValidationMessage().value_or(QString()); }

    QString m_deviceName;
    QString m_portText;
    QString m_relayURL;
    QString m_enrollmentCode;
    QString m_notificationOrigin;
    QString m_notificationEnrollmentCode;
    std::optional<gateway::GatewayNotificationStatus> m_notificationStatus;
    std::optional<SettingsNotice> m_notificationNotice;
    bool m_isLoadingNotifications = false;
    Revision m_notificationRevision;
    bool m_codexAPIEnabled = false;
    QString m_codexAPIHost = QStringLiteral("0.0.0.0");
    QString m_codexAPIPort = QStringLiteral("4500");
    lifecycle::CodexAPISettings m_codexAPIBaseline;
    std::optional<gateway::GatewayCodexAPIStatus> m_codexAPIStatus;
    std::optional<SettingsNotice> m_codexAPINotice;
    std::optional<QString> m_codexAPIConfirmation;
    bool m_isLoadingCodexAPI = false;
    std::optional<QString> m_codexAPIKeyFingerprint;
    bool m_codexAPIRestartNeeded = false;
    std::optional<PendingCodexAPI> m_pendingCodexAPI;
    Revision m_codexAPIRevision;
    bool m_generationAPIEnabled = false;
    lifecycle::GenerationAPISettings m_generationAPIBaseline;
    std::optional<gateway::GatewayGenerationAPIStatus> m_generationAPIStatus;
    std::optional<SettingsNotice> m_generationAPINotice;
    std::optional<QString> m_generationAPIConfirmation;
    bool m_isLoadingGenerationAPI = false;
    std::optional<QString> m_generationAPIKeyFingerprint;
    bool m_generationAPIRestartNeeded = false;
    std::optional<PendingGenerationAPI> m_pendingGenerationAPI;
    Revision m_generationAPIRevision;
    lifecycle::GatewayNetworkSettings m_baseline;
    std::optional<Operation> m_operation;
    std::optional<SettingsNotice> m_nameNotice;
    std::optional<SettingsNotice> m_portNotice;
    std::optional<int> m_recoveryPort;
    std::optional<QString> m_portConfirmationMessage;
    std::optional<int> m_pendingPort;
    std::optional<SettingsNotice> m_relayNotice;
    Setup m_setup;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<gateway::GatewayStatusModel> m_status;

    // Tasks started from the page; cancelled and awaited (or left to drop out) when the model goes.
    TaskGroup<> m_tasks;
};

} // namespace pylora::settings
