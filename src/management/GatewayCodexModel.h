#pragma once

#include "common/Cancellation.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/ManagedProject.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace pylora::management {

// The twelve administration operations of the Codex App Server, in the page's order.
enum class CodexOperation {
    capabilities,
    catalog,
    configuration,
    writeConfiguration,
    requirements,
    experimentalFeature,
    reloadMcp,
    events,
    detectMigration,
    importMigration,
    migrationHistory,
    feedback,
};
inline constexpr int codexOperationCount = 12;

// The title the busy button and the failure notice use ("读取能力").
QString codexOperationTitle(CodexOperation operation);
// The case name ("capabilities"), used as the key in QML maps.
QString codexOperationKey(CodexOperation operation);
std::optional<CodexOperation> codexOperationFromKey(const QString &key);
inline uint qHash(CodexOperation operation, uint seed = 0) { return ::qHash(int(operation), seed); }

// The result banner of one operation.
struct CodexOperationNotice {
    enum class Kind { success, warning, failure };
    Kind kind = Kind::success;
    QString title;
    std::optional<QString> message;
    bool operator==(const CodexOperationNotice &) const = default;
};

// What the last successful feedback sent.
struct CodexFeedbackReceipt {
    QString classification;
    QString reason; // trimmed
    bool includeLogs = false;
    bool operator==(const CodexFeedbackReceipt &) const = default;
};

// The JSON texts the reads publish (pretty-printed replies; empty before the first read).
struct CodexPanes {
    QString capabilities;
    QString catalog;
    std::optional<gateway::ManagedProject> catalogProject;
    QString codexConfig;
    QString requirements;
    QString events;
    QString externalAgentHistory;
    QString externalAgentDetection;
    qsizetype detectedMigrationCount = 0;
};

struct GatewayCodexModelSetup {
    std::function<bool()> canManage;
    // The send gate every request of the model's clients passes.
    gateway::GatewayAdminClient::CanSend canSend;
    // Everything else a new client is made with (network, token reader); the gate is set above.
    gateway::GatewayAdminClientOptions clientOptions;
    // The management model's approved projects, its re-read and its read failure.
    std::function<QList<gateway::ManagedProject>()> projects;
    std::function<QCoro::Task<>()> refreshProjects;
    std::function<std::optional<QString>()> projectsErrorMessage;
};

// The Codex part of the management model: one runner lets one Codex operation run at a time,
// publishes which one runs, the replies as JSON text, the read times and one notice per
// operation. A reply that arrives after a port change, or once this copy may no longer manage
// the Gateway, is dropped without a notice.
class GatewayCodexModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int activeOperation READ activeOperationIndex NOTIFY activeOperationChanged)
public:
    GatewayCodexModel(int port, GatewayCodexModelSetup setup, QObject *parent = nullptr);
    ~GatewayCodexModel() override;

    const std::optional<CodexOperation> &activeCodexOperation() const { return m_active; }
    const QHash<CodexOperation, CodexOperationNotice> &codexNotices() const { return m_notices; }
    std::optional<CodexOperationNotice> notice(CodexOperation operation) const;
    const QHash<CodexOperation, QDateTime> &codexReadAt() const { return m_readAt; }
    const CodexPanes &panes() const { return m_panes; }
    const std::optional<CodexFeedbackReceipt> &lastCodexFeedback() const { return m_lastFeedback; }
    // The last report whose send timed out: the Gateway may or may not hold it.
    const std::optional<CodexFeedbackReceipt> &unconfirmedCodexFeedback() const { return m_unconfirmedFeedback; }
    gateway::GatewayAdminClient *client() const { return m_client.get(); }
    // The management model's approved projects, in its order.
    QList<gateway::ManagedProject> listedProjects() const;

    // A new client for the port; every Codex result is forgotten. A running operation keeps its
    // mark until its next check fails.
    void updatePort(int port);
    // Aborts the requests of the current client (the operation ends silently).
    void cancelAllRequests();

    // The operations; none throws. `token` stands for the calling task.
    QCoro::Task<> readCodexCapabilities(Cancellation token = {});
    QCoro::Task<> readCodexCatalog(Cancellation token = {});
    QCoro::Task<> readCodexConfiguration(Cancellation token = {});
    QCoro::Task<> writeCodexConfiguration(QString keyPath, QString valueText, Cancellation token = {});
    QCoro::Task<> readCodexRequirements(Cancellation token = {});
    QCoro::Task<> setExperimentalFeature(QString name, bool enabled, Cancellation token = {});
    QCoro::Task<> reloadMcp(Cancellation token = {});
    QCoro::Task<> readCodexEvents(Cancellation token = {});
    QCoro::Task<> detectMigration(Cancellation token = {});
    QCoro::Task<> importMigration(Cancellation token = {});
    QCoro::Task<> readMigrationHistory(Cancellation token = {});
    QCoro::Task<> sendCodexFeedback(QString classification, QString reason, bool includeLogs, Cancellation token = {});
    bool isRepeatOfLastFeedback(const QString &classification, const QString &reason, bool includeLogs) const;
    // The form holds the report whose send timed out; it is not sent again as it is.
    bool isUnconfirmedFeedback(const QString &classification, const QString &reason, bool includeLogs) const;

Q_SIGNALS:
    void activeOperationChanged();
    void noticesChanged();
    void readTimesChanged();
    void panesChanged();
    // The receipt or the unconfirmed report changed.
    void lastFeedbackChanged();
    // The management model's project list changed (the holder connects it).
    void projectsChanged();

private:
    using ClientPointer = std::shared_ptr<gateway::GatewayAdminClient>;

    int activeOperationIndex() const { return m_active ? int(*m_active) : -1; }
    ClientPointer makeClient(int port) const;
    bool isCodexClientCurrent() const;
    // Throws CancelledError when the task is cancelled or the client is no longer current.
    void check(const Cancellation &token) const;

    // The runner: refuses while another operation runs, marks `operation` active, makes and
    // awaits its body (only once granted: a task starts when made), publishes its failure
    // unless the run was cancelled or overtaken, and clears the mark.
    using Body = std::function<QCoro::Task<>(Cancellation)>;
    QCoro::Task<> run(CodexOperation operation, Body body, Cancellation token);
    QCoro::Task<> runRead(CodexOperation operation, Cancellation token);

    // One request through the current client: checks before it goes out, keeps the client alive
    // while it runs, and checks again once it is back (CancelledError when the task was
    // cancelled, the port changed or this model went away). The caller maps the reply. Callers
    // pass a named `send`: GCC destroys a lambda made inside a co_await expression twice.
    template <typename Send>
    auto request(Send send, Cancellation token) -> std::invoke_result_t<Send &, gateway::GatewayAdminClient &, Cancellation>;

    // Bodies.
    QCoro::Task<> readBody(CodexOperation operation, Cancellation token);
    QCoro::Task<QString> fetchText(CodexOperation operation, Cancellation token);
    QCoro::Task<> catalogBody(Cancellation token);
    QCoro::Task<> writeConfigurationBody(QString keyPath, QString valueText, Cancellation token);
    QCoro::Task<> experimentalFeatureBody(QString name, bool enabled, Cancellation token);
    QCoro::Task<> reloadMcpBody(Cancellation token);
    QCoro::Task<> detectBody(Cancellation token);
    QCoro::Task<> importBody(Cancellation token);
    QCoro::Task<> feedbackBody(QString classification, QString reason, bool includeLogs, Cancellation token);

    void publishPane(CodexOperation operation, const QString &text);
    void setNotice(CodexOperation operation, CodexOperationNotice notice);
    void removeNotice(CodexOperation operation);
    void setReadAt(CodexOperation operation);
    void resolveImportWarning();
    void setActive(std::optional<CodexOperation> operation);

    GatewayCodexModelSetup m_setup;
    ClientPointer m_client;
    ClientPointer m_codexClient;
    std::optional<CodexOperation> m_active;
    QHash<CodexOperation, CodexOperationNotice> m_notices;
    QHash<CodexOperation, QDateTime> m_readAt;
    CodexPanes m_panes;
    std::optional<CodexFeedbackReceipt> m_lastFeedback;
    std::optional<CodexFeedbackReceipt> m_unconfirmedFeedback;
};

} // namespace pylora::management
