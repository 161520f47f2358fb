#pragma once

#include "SessionRecords.h"
#include "SessionRowsModel.h"
#include "SessionTime.h"
#include "common/Async.h"
#include "common/Cancellation.h"
#include "common/Revision.h"
#include "common/TaskGroup.h"
#include "gateway_client/GatewayAdminClient.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace pylora::projects {

// A current session with its stamp read once, when its reply arrived.
struct SessionEntry {
    ManagedSession session;
    std::optional<StampInstant> updated;

    static SessionEntry from(ManagedSession session);
};

// The visible current sessions: those of the project filter (all when it is empty), pinned
// first, then newest first by instant, unreadable stamps last, ties in list order.
QList<ManagedSession> orderVisibleSessions(const QList<SessionEntry> &sessions, const QString &projectId);

// The current sessions after a list reply: the earlier entries when the reply is a next page,
// then the reply's sessions and its retained ones, the first of each id. An entry kept from
// earlier keeps its stamp; the others read theirs now.
QList<SessionEntry> mergeSessionPage(const QList<SessionEntry> &earlier, const ManagedSessionList &page, bool nextPage);
// The archived sessions after a list reply, the first of each candidate id.
QList<ArchivedSession> mergeArchivedPage(const QList<ArchivedSession> &earlier, const ArchivedSessionList &page, bool nextPage);

// How one change ended. `error` is this change's own failure text; a change refused because
// another one runs or dropped after a client change carries none.
struct SessionChangeOutcome {
    bool applied = false;
    std::optional<QString> error;
    bool operator==(const SessionChangeOutcome &) const = default;
};

// What the sessions page shows and changes: the current or archived sessions of one scope (a
// project filter and the archived switch), read page by page, and the four changes sent with
// idempotency keys. Replies that no longer fit the scope, the newest request or the client
// are dropped.
class GatewaySessionModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(pylora::projects::SessionRowsModel *visibleSessions READ visibleSessionsModel CONSTANT)
    Q_PROPERTY(pylora::projects::ArchivedRowsModel *archivedSessions READ archivedSessionsModel CONSTANT)
    Q_PROPERTY(bool hasNextCursor READ hasNextCursor NOTIFY nextCursorChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    Q_PROPERTY(bool hasLoadError READ hasLoadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString loadError READ loadErrorText NOTIFY loadErrorChanged)
    Q_PROPERTY(bool hasOperationError READ hasOperationError NOTIFY operationErrorChanged)
    Q_PROPERTY(QString operationError READ operationErrorText NOTIFY operationErrorChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(QString projectId READ projectId WRITE setProjectId NOTIFY projectIdChanged)
    Q_PROPERTY(bool showingArchived READ showingArchived WRITE setShowingArchived NOTIFY showingArchivedChanged)
    Q_PROPERTY(QString loadScopeKey READ loadScopeKey NOTIFY loadScopeKeyChanged)
public:
    static inline const QString unclearOutcomeSuffix = QStringLiteral(" 若请求中断，操作可能已完成；可刷新核对或重试同一操作。");

    // `client` is borrowed: its owner hands over a new one through replaceClient before the old one goes.
    explicit GatewaySessionModel(gateway::GatewayAdminClient *client, QObject *parent = nullptr);
    ~GatewaySessionModel() override;

    void replaceClient(gateway::GatewayAdminClient *client);
    gateway::GatewayAdminClient *client() const { return m_client; }

    // Reads the first page of the scope, or the next one. Never throws.
    QCoro::Task<> loadSessions(bool more, Cancellation token = {});
    // Runs one change; see SessionChangeOutcome.
    QCoro::Task<SessionChangeOutcome> perform(SessionMutation mutation, Cancellation token = {});

    // Started from buttons: run to their end beside the model, whoever asked is gone or not.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void loadMore();
    // A sheet's change: after the outcome (and, for a create, the filter moved to the project
    // used and the current list), `finished` runs when `receiver` still exists; then, on
    // success, `afterSuccess`.
    using AfterSuccess = std::function<QCoro::Task<>()>;
    void runChange(SessionMutation mutation, QObject *receiver, std::function<void(SessionChangeOutcome)> finished,
                   AfterSuccess afterSuccess = {});

    QList<ManagedSession> sessions() const;
    const QList<SessionEntry> &sessionEntries() const { return m_sessions; }
    const QList<ArchivedSession> &archivedSessions() const { return m_archived; }
    QList<ManagedSession> visibleSessions() const { return orderVisibleSessions(m_sessions, m_projectId); }
    SessionRowsModel *visibleSessionsModel() const { return m_visibleRows; }
    ArchivedRowsModel *archivedSessionsModel() const { return m_archivedRows; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }
    bool hasNextCursor() const { return m_nextCursor.has_value(); }
    bool isLoading() const { return m_isLoading; }
    bool isWorking() const { return m_isWorking; }
    bool hasLoaded() const { return m_hasLoaded; }
    const std::optional<QString> &loadError() const { return m_loadError; }
    bool hasLoadError() const { return m_loadError.has_value(); }
    QString loadErrorText() const { return m_loadError.value_or(QString()); }
    const std::optional<QString> &operationError() const { return m_operationError; }
    bool hasOperationError() const { return m_operationError.has_value(); }
    QString operationErrorText() const { return m_operationError.value_or(QString()); }
    const std::optional<QString> &notice() const { return m_notice; }
    bool hasNotice() const { return m_notice.has_value(); }
    QString noticeText() const { return m_notice.value_or(QString()); }
    const QString &projectId() const { return m_projectId; }
    void setProjectId(const QString &projectId);
    bool showingArchived() const { return m_showingArchived; }
    void setShowingArchived(bool showing);
    QString loadScopeKey() const;
    // The idempotency key kept for a change, if any.
    std::optional<QString> pendingKey(const SessionMutation &mutation) const;

    // Recomputes the visible rows and moves them into the list model (also the benchmark's unit).
    void refreshVisibleRows();

    static QString successNotice(const SessionMutation &mutation);

Q_SIGNALS:
    void sessionsChanged();
    void archivedSessionsChanged();
    void nextCursorChanged();
    void isLoadingChanged();
    void isWorkingChanged();
    void hasLoadedChanged();
    void loadErrorChanged();
    void operationErrorChanged();
    void noticeChanged();
    void projectIdChanged();
    void showingArchivedChanged();
    void loadScopeKeyChanged();

private:
    struct Published;
    Published snapshot() const;
    // Every field is in place before the first signal: an observer that starts a load must find
    // the new state whole.
    void publish(const Published &before);
    bool isCurrentClient(const QPointer<gateway::GatewayAdminClient> &client, Revision::Token generation) const;
    // The steps of loadSessions.
    struct PageLoad;
    struct PageReply;
    enum class PageOutcome { applied, restartFromFirstPage };
    // Clears the lists of another scope and marks the load; false when there is nothing to read.
    bool beginLoad(PageLoad &load);
    static QCoro::Task<PageReply> requestPage(PageLoad load, Cancellation token);
    PageOutcome applyPage(const PageLoad &load, const PageReply &reply);
    void endLoad(const PageLoad &load);
    void startTask(std::function<QCoro::Task<>(Cancellation)> work);
    QCoro::Task<> runChangeTask(SessionMutation mutation, QPointer<QObject> receiver,
                                std::function<void(SessionChangeOutcome)> finished, AfterSuccess afterSuccess,
                                Cancellation token);

    QList<SessionEntry> m_sessions;
    QList<ArchivedSession> m_archived;
    std::optional<QString> m_nextCursor;
    bool m_isLoading = false;
    bool m_isWorking = false;
    bool m_hasLoaded = false;
    std::optional<QString> m_loadError;
    std::optional<QString> m_operationError;
    std::optional<QString> m_notice;
    QString m_projectId;
    bool m_showingArchived = false;
    QPointer<gateway::GatewayAdminClient> m_client;
    Revision m_clientGeneration; // a new client is a new generation, even at an old address
    Revision m_revision;
    std::optional<QString> m_loadedScope;
    QHash<SessionMutation, QString> m_pendingKeys;
    // Bumped whenever m_sessions or m_archived change, so publish() knows what to redraw.
    quint64 m_sessionsVersion = 0;
    quint64 m_archivedVersion = 0;

    SessionRowsModel *m_visibleRows;
    ArchivedRowsModel *m_archivedRows;
    TaskGroup<> m_tasks;
};

} // namespace pylora::projects
