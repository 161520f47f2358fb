#pragma once

#include "GatewayCodexModel.h"
#include "ManagementState.h"
#include "common/Async.h"
#include "common/BootClock.h"
#include "common/Cancellation.h"
#include "common/TaskGroup.h"
#include "gateway_client/GatewayAdminClient.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pylora::management {

// The sessions page's model, as far as this model drives it: its project filter follows the
// project list and its client follows the port.
class SessionManagement {
public:
    virtual ~SessionManagement() = default;
    virtual QString projectId() const = 0;
    virtual void setProjectId(const QString &projectId) = 0;
    virtual void replaceClient(std::shared_ptr<gateway::GatewayAdminClient> client) = 0;
};

// What an export produced: the text to save, and whether it is the local log in place of the
// Gateway's export that was asked for.
struct DiagnosticsExport {
    QString text;
    bool fellBackToLocal = false;
};

// The model behind the overview, pairing, devices, projects and Codex pages and the tray
// menu: the Gateway's lists and diagnostics, the one-time pairing code, and the operations that
// change them. Pages await its reads in tasks they own and cancel; the project operations and
// the pages' button actions run in tasks of this model (see below). Every reply is applied only
// while the token (read revision, pairing revision or client identity) it was sent under is
// still current.
class GatewayManagementModel : public QObject {
    Q_OBJECT
    // Devices
    Q_PROPERTY(bool hasLoadedDevices READ hasLoadedDevices NOTIFY devicesChanged)
    Q_PROPERTY(bool hasCurrentDeviceConnections READ hasCurrentDeviceConnections NOTIFY devicesChanged)
    Q_PROPERTY(QString devicesErrorMessage READ devicesErrorMessage NOTIFY devicesChanged)
    Q_PROPERTY(QDateTime devicesUpdatedAt READ devicesUpdatedAtValue NOTIFY devicesChanged)
    Q_PROPERTY(bool isLoadingDevices READ isLoadingDevices NOTIFY isLoadingDevicesChanged)
    // Projects and suggested folders
    Q_PROPERTY(bool hasLoadedProjects READ hasLoadedProjects NOTIFY projectsChanged)
    Q_PROPERTY(QString projectsErrorMessage READ projectsErrorMessage NOTIFY projectsChanged)
    Q_PROPERTY(QDateTime projectsUpdatedAt READ projectsUpdatedAtValue NOTIFY projectsChanged)
    Q_PROPERTY(bool isLoadingProjects READ isLoadingProjects NOTIFY projectsChanged)
    Q_PROPERTY(bool hasLoadedCandidates READ hasLoadedCandidates NOTIFY candidatesChanged)
    Q_PROPERTY(QString candidatesErrorMessage READ candidatesErrorMessage NOTIFY candidatesChanged)
    Q_PROPERTY(bool isLoadingCandidates READ isLoadingCandidates NOTIFY candidatesChanged)
    // Diagnostics
    Q_PROPERTY(QVariant diagnostics READ diagnosticsValue NOTIFY diagnosticsChanged)
    Q_PROPERTY(QString diagnosticsErrorMessage READ diagnosticsErrorMessage NOTIFY diagnosticsChanged)
    Q_PROPERTY(bool isLoadingDiagnostics READ isLoadingDiagnostics NOTIFY diagnosticsChanged)
    // Pairing
    Q_PROPERTY(bool hasPairingCode READ hasPairingCode NOTIFY pairingChanged)
    Q_PROPERTY(QString pairingPayload READ pairingPayload NOTIFY pairingChanged)
    Q_PROPERTY(bool pairingCompleted READ pairingCompleted NOTIFY pairingChanged)
    Q_PROPERTY(QString pairingErrorMessage READ pairingErrorMessage NOTIFY pairingChanged)
    Q_PROPERTY(bool isCreatingPairing READ isCreatingPairing NOTIFY pairingChanged)
    Q_PROPERTY(bool hasPairingConnection READ hasPairingConnection NOTIFY pairingChanged)
    // Operations on devices and projects
    Q_PROPERTY(QVariant deviceOperationFailure READ deviceOperationFailureValue NOTIFY deviceOperationsChanged)
    Q_PROPERTY(bool isResettingRelayIdentity READ isResettingRelayIdentity NOTIFY deviceOperationsChanged)
    Q_PROPERTY(QString revokingDeviceId READ revokingDeviceId NOTIFY deviceOperationsChanged)
    Q_PROPERTY(QString savingDeviceGrantId READ savingDeviceGrantId NOTIFY deviceOperationsChanged)
    Q_PROPERTY(QString recheckingDeviceId READ recheckingDeviceId NOTIFY deviceOperationsChanged)
    Q_PROPERTY(QVariant projectOperationFailure READ projectOperationFailureValue NOTIFY projectOperationsChanged)
    Q_PROPERTY(bool isAddingProject READ isAddingProject NOTIFY projectOperationsChanged)
    Q_PROPERTY(QString addingProjectPath READ addingProjectPath NOTIFY projectOperationsChanged)
    Q_PROPERTY(QString removingProjectId READ removingProjectId NOTIFY projectOperationsChanged)
    Q_PROPERTY(QString updatingProjectId READ updatingProjectId NOTIFY projectOperationsChanged)
    Q_PROPERTY(QString ignoringCandidatePath READ ignoringCandidatePath NOTIFY projectOperationsChanged)
    // App Server restart and diagnostics export
    Q_PROPERTY(bool isRestartingAppServer READ isRestartingAppServer NOTIFY maintenanceChanged)
    Q_PROPERTY(bool isExportingDiagnostics READ isExportingDiagnostics NOTIFY maintenanceChanged)
    Q_PROPERTY(QString restartErrorMessage READ restartErrorMessage NOTIFY maintenanceChanged)
    Q_PROPERTY(QString exportErrorMessage READ exportErrorMessage NOTIFY maintenanceChanged)

public:
    // The clock of the projects "refreshing" loop; tests give a fake one.
    struct Clock {
        std::function<BootClock::time_point()> now = [] { return BootClock::now(); };
        std::function<QCoro::Task<>(std::chrono::milliseconds, Cancellation)> sleep;
    };
    // Where the local diagnostics export reads and what it masks besides the home path.
    struct DiagnosticsSources {
        QString supportFolder;                       // empty: the edition's support folder
        std::optional<QString> logDirectoryOverride; // default: <support folder>/Logs
        std::optional<QString> homePath;             // default: the user's home folder
        std::optional<QString> appVersion;
        std::optional<QString> appBuild;
    };
    struct Setup {
        int port = 0;
        std::function<bool()> canManage;
        // The template of every client the model builds; its canSend is replaced by the
        // model's send gate.
        gateway::GatewayAdminClientOptions clientOptions{};
        Clock clock{};
        DiagnosticsSources diagnostics{};
    };

    GatewayManagementModel(int port, std::function<bool()> canManage, QObject *parent = nullptr);
    explicit GatewayManagementModel(Setup setup, QObject *parent = nullptr);
    ~GatewayManagementModel() override;

    // --- The client and the port
    // Builds a new client for the port and returns the model to "nothing loaded" (the last lists
    // stay on show). Does not compare: every call renews everything.
    void updatePort(int port);
    int port() const { return m_port; }
    int portUpdates() const { return m_portUpdates; }
    gateway::GatewayAdminClient *client() const { return m_client.get(); }
    std::shared_ptr<gateway::GatewayAdminClient> sharedClient() const { return m_client; }
    // Aborts every request of the current client (shut-down).
    QCoro::Task<> cancelAllRequests();

    // The Codex operations; they follow this model's port and shut-down.
    Q_PROPERTY(pylora::management::GatewayCodexModel *codex READ codex CONSTANT)
    GatewayCodexModel *codex() const { return m_codex.get(); }

    SessionManagement *sessionManagement() const { return m_sessionManagement.get(); }
    void setSessionManagement(std::unique_ptr<SessionManagement> sessions);

    // --- Reads
    QCoro::Task<> refreshDevices(Cancellation token = {});
    QCoro::Task<> refreshProjects(Cancellation token = {});
    QCoro::Task<> refreshCandidates(Cancellation token = {});
    QCoro::Task<> refreshDiagnostics(Cancellation token = {});

    // --- Pairing
    QCoro::Task<> createPairing(PairingConnection connection, gateway::DeviceGrantSelection grant, Cancellation token = {});
    QCoro::Task<> regeneratePairingCode(Cancellation token = {});
    QCoro::Task<> refreshPairingStatus(Cancellation token = {});
    // True when the flow may go on with a fresh code (none was shown, or the Gateway confirmed
    // the shown one expired or invalidated).
    QCoro::Task<bool> revokePairingCode(Cancellation token = {});
    // The pairing page went away: replies in flight are dropped, a shown code stays.
    void cancelPairing();
    // Ends the pairing flow locally; sends nothing.
    void resetPairing();

    // --- Devices
    QCoro::Task<> resetRelayIdentity(Cancellation token = {});
    QCoro::Task<> revokeDevice(gateway::ManagedDevice device, Cancellation token = {});
    QCoro::Task<bool> saveDeviceGrant(gateway::ManagedDevice device, gateway::DeviceGrantSelection selection, Cancellation token = {});
    QCoro::Task<> recheckDevice(gateway::ManagedDevice device, Cancellation token = {});

    // A page's button action (a pairing, a revocation) runs on when the page goes, as the Gateway
    // may have applied it already: this model owns it, and cancels it only when it goes itself.
    TaskHandle<> ownPageAction(std::function<QCoro::Task<>(Cancellation)> action) { return m_pageActions.start(std::move(action)); }

    // --- Projects
    // Each runs in a task this model owns and ends only with the model: the Gateway may have
    // applied a request already, so the page, sheet or window that started it going away must
    // not abort it. The returned task only waits for the result; dropping it stops nothing.
    QCoro::Task<bool> addProject(QString name, QString path);
    QCoro::Task<bool> renameProject(gateway::ManagedProject project, QString name);
    QCoro::Task<bool> linkCodexProject(gateway::ManagedProject project);
    QCoro::Task<> ignoreCandidate(gateway::ProjectCandidate candidate);
    QCoro::Task<bool> removeProject(gateway::ManagedProject project);
    QCoro::Task<bool> reapproveProjectRoot(gateway::ManagedProject project);
    // A project sheet that showed `shown` went away: that failure is retired. A different one,
    // published meanwhile and not yet seen, stays.
    void clearProjectOperationFailure(const ManagementOperationFailure &shown);

    // --- App Server restart and diagnostics export
    QCoro::Task<> restartAppServer(Cancellation token = {});
    // The Gateway's export when `includeGateway` and it answers, else the local log; both
    // redacted alike. Nothing while another export runs or when the local export fails.
    QCoro::Task<std::optional<DiagnosticsExport>> exportDiagnostics(bool includeGateway, Cancellation token = {});

    // --- State (C++ readers)
    const QList<gateway::ManagedDevice> &devices() const { return m_devices.devices; }
    bool hasLoadedDevices() const { return m_devices.hasLoaded; }
    bool hasCurrentDeviceConnections() const { return m_devices.hasCurrentConnections; }
    void setHasCurrentDeviceConnections(bool current);
    QString devicesErrorMessage() const { return m_devices.errorMessage.value_or(QString()); }
    bool hasDevicesError() const { return m_devices.errorMessage.has_value(); }
    const std::optional<QDateTime> &devicesUpdatedAt() const { return m_devices.updatedAt; }
    bool isLoadingDevices() const { return m_devices.isLoading; }
    const QMap<QString, gateway::DeviceSessionRecovery> &deviceRecovery() const { return m_devices.recovery; }

    const QList<gateway::ManagedProject> &projects() const { return m_projects.projects; }
    bool hasLoadedProjects() const { return m_projects.hasLoaded; }
    QString projectsErrorMessage() const { return m_projects.errorMessage.value_or(QString()); }
    bool hasProjectsError() const { return m_projects.errorMessage.has_value(); }
    const std::optional<QDateTime> &projectsUpdatedAt() const { return m_projects.updatedAt; }
    bool isLoadingProjects() const { return m_projects.isLoading; }

    const QList<gateway::ProjectCandidate> &projectCandidates() const { return m_candidates.candidates; }
    bool hasLoadedCandidates() const { return m_candidates.hasLoaded; }
    QString candidatesErrorMessage() const { return m_candidates.errorMessage.value_or(QString()); }
    bool isLoadingCandidates() const { return m_candidates.isLoading; }

    const std::optional<gateway::GatewayDiagnostics> &diagnostics() const { return m_diagnostics.diagnostics; }
    QString diagnosticsErrorMessage() const { return m_diagnostics.errorMessage.value_or(QString()); }
    bool isLoadingDiagnostics() const { return m_diagnostics.isLoading; }

    const std::optional<gateway::PairingCode> &pairingCode() const { return m_pairing.code; }
    bool hasPairingCode() const { return m_pairing.code.has_value(); }
    QString pairingPayload() const { return m_pairing.code ? m_pairing.code->payload : QString(); }
    bool pairingCompleted() const { return m_pairing.completed; }
    const std::optional<gateway::PairingStatus> &pairingResult() const { return m_pairing.result; }
    const std::optional<gateway::DeviceGrantSelection> &pairingGrant() const { return m_pairing.grant; }
    QString pairingErrorMessage() const { return m_pairing.errorMessage.value_or(QString()); }
    const std::optional<QString> &pairingError() const { return m_pairing.errorMessage; }
    bool isCreatingPairing() const { return m_pairing.isCreating; }
    const std::optional<PairingConnection> &pairingConnection() const { return m_pairing.connection; }
    bool hasPairingConnection() const { return m_pairing.connection.has_value(); }
    bool isRefreshingPairing() const { return m_pairing.isRefreshing; }

    const std::optional<ManagementOperationFailure> &deviceOperationFailure() const { return m_deviceOperations.failure; }
    bool isResettingRelayIdentity() const { return m_deviceOperations.isResettingRelayIdentity; }
    QString revokingDeviceId() const { return m_deviceOperations.revokingDeviceId.value_or(QString()); }
    QString savingDeviceGrantId() const { return m_deviceOperations.savingDeviceGrantId.value_or(QString()); }
    QString recheckingDeviceId() const { return m_deviceOperations.recheckingDeviceId.value_or(QString()); }
    const DeviceOperationState &deviceOperations() const { return m_deviceOperations; }

    const std::optional<ManagementOperationFailure> &projectOperationFailure() const { return m_projectOperations.failure; }
    bool isAddingProject() const { return m_projectOperations.isAdding; }
    QString addingProjectPath() const { return m_projectOperations.addingPath.value_or(QString()); }
    QString removingProjectId() const { return m_projectOperations.removingId.value_or(QString()); }
    QString updatingProjectId() const { return m_projectOperations.updatingId.value_or(QString()); }
    QString ignoringCandidatePath() const { return m_projectOperations.ignoringPath.value_or(QString()); }
    const ProjectOperationState &projectOperations() const { return m_projectOperations; }

    bool isRestartingAppServer() const { return m_maintenance.isRestartingAppServer; }
    bool isExportingDiagnostics() const { return m_maintenance.isExportingDiagnostics; }
    QString restartErrorMessage() const { return m_maintenance.restartErrorMessage.value_or(QString()); }
    QString exportErrorMessage() const { return m_maintenance.exportErrorMessage.value_or(QString()); }

    // The shell's fixtures publish a device list without a Gateway.
    void publishDevices(QList<gateway::ManagedDevice> devices);
    void publishDevicesFailure(const QString &message);

Q_SIGNALS:
    void devicesChanged();
    void isLoadingDevicesChanged();
    void projectsChanged();
    void candidatesChanged();
    void diagnosticsChanged();
    void pairingChanged();
    void deviceOperationsChanged();
    void projectOperationsChanged();
    void maintenanceChanged();
    // A new client replaced the old one (port change).
    void clientChanged();

private:
    // The signals a step owes once all its fields have changed.
    enum Change : unsigned {
        Devices = 1u << 0,
        LoadingDevices = 1u << 1,
        Projects = 1u << 2,
        Candidates = 1u << 3,
        Diagnostics = 1u << 4,
        Pairing = 1u << 5,
        DeviceOperations = 1u << 6,
        ProjectOperations = 1u << 7,
        Maintenance = 1u << 8,
    };
    void announce(unsigned changes);

    std::shared_ptr<gateway::GatewayAdminClient> makeClient(int port) const;
    bool isClient(const std::shared_ptr<gateway::GatewayAdminClient> &client) const { return m_client == client; }

    // The project operations' own tasks (the token is cancelled only when the model goes away).
    QCoro::Task<bool> ownProjectOperation(std::function<QCoro::Task<bool>(Cancellation)> operation);
    QCoro::Task<bool> runAddProject(QString name, QString path, Cancellation token);
    QCoro::Task<bool> runIgnoreCandidate(gateway::ProjectCandidate candidate, Cancellation token);
    QCoro::Task<bool> runRemoveProject(gateway::ManagedProject project, Cancellation token);
    QCoro::Task<bool> runReapproveProjectRoot(gateway::ManagedProject project, Cancellation token);
    // Rename and Codex link: one request about a listed project under `updatingProjectId`, then
    // a re-read of the list.
    using ProjectRequest = std::function<QCoro::Task<>(gateway::GatewayAdminClient &, Cancellation)>;
    QCoro::Task<bool> updateListedProject(QString projectId, QString failureTitle, ProjectRequest request, Cancellation token);

    // The devices read's publishing step, shared with the shell's fixture entry.
    void applyDevices(QList<gateway::ManagedDevice> fetched);
    void applyProjects(QList<gateway::ManagedProject> projects);
    void clearSessionFilterUnlessListed();
    void applyCompletedStatus(const gateway::PairingStatus &status);

    QVariant diagnosticsValue() const;
    QDateTime devicesUpdatedAtValue() const { return m_devices.updatedAt.value_or(QDateTime()); }
    QDateTime projectsUpdatedAtValue() const { return m_projects.updatedAt.value_or(QDateTime()); }
    QVariant deviceOperationFailureValue() const;
    QVariant projectOperationFailureValue() const;

    int m_port = 0;
    int m_portUpdates = 0;
    std::function<bool()> m_canManage;
    gateway::GatewayAdminClientOptions m_clientOptions;
    Clock m_clock;
    DiagnosticsSources m_diagnosticsSources;
    std::shared_ptr<gateway::GatewayAdminClient> m_client;
    std::unique_ptr<SessionManagement> m_sessionManagement;
    std::unique_ptr<GatewayCodexModel> m_codex;

    DeviceListState m_devices;
    ProjectListState m_projects;
    CandidateListState m_candidates;
    DiagnosticsState m_diagnostics;
    PairingState m_pairing;
    DeviceOperationState m_deviceOperations;
    ProjectOperationState m_projectOperations;
    TaskGroup<bool> m_projectTasks;
    TaskGroup<> m_pageActions;
    MaintenanceState m_maintenance;
};

// The retention rule of a device's recovery counts: kept while the device is still listed,
// not revoked in the fetched list, and holds the same grant in both.
bool shouldKeepDeviceRecovery(const QString &deviceId, const QList<gateway::ManagedDevice> &published,
                              const QList<gateway::ManagedDevice> &fetched);

// A failure the user never sees: the task's own cancellation, a closed send gate, or requests
// aborted by cancelAllRequests.
bool isSilentFailure(const std::exception_ptr &error);

// The fixed titles of the operations' failures.
namespace FailureTitle {
inline const QString resetRelayIdentity = QStringLiteral("无法重置公网加密身份");
inline const QString revokeDevice = QStringLiteral("无法撤销设备访问");
inline const QString saveDeviceGrant = QStringLiteral("无法完成范围更新");
inline const QString recheckDevice = QStringLiteral("会话尚未恢复");
inline const QString addProject = QStringLiteral("无法允许项目访问");
inline const QString renameProject = QStringLiteral("无法修改项目名称");
inline const QString linkCodexProject = QStringLiteral("无法关联 Codex 项目");
inline const QString ignoreCandidate = QStringLiteral("无法忽略建议目录");
inline const QString removeProject = QStringLiteral("暂时无法移出项目");
inline const QString reapproveProjectRoot = QStringLiteral("暂时无法重新批准目录");
inline const QString reapprovedAwaitingRefresh = QStringLiteral("目录已重新批准，等待刷新");
} // namespace FailureTitle

} // namespace pylora::management
