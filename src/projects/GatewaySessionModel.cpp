/*
 * Holds the sessions page state for one Gateway admin client: the current or archived lists of one
 * scope, read page by page, and the session changes sent with idempotency keys. Every state edit
 * first takes a snapshot, then changes fields, then calls publish, which rebuilds the row models
 * and emits signals only for what moved. Loads and changes run as coroutines started through a
 * task group. After each await they check a guarded self pointer, the client generation and the
 * request revision, and drop replies that no longer match. A successful change renews the
 * revision, so any list request still out is discarded when it lands.
 */
#include "GatewaySessionModel.h"

#include "SessionMethods.h"
#include "common/Failure.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/GatewayAdminError.h"
#include "management/Attempt.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSessions, "pylora.projects.sessions")

namespace pylora::projects {

using gateway::GatewayAdminClient;
using gateway::GatewayAdminError;

namespace {

const QString cursorExpired = QStringLiteral("EVENT_CURSOR_EXPIRED");
const QString outcomeUnknown = QStringLiteral("IDEMPOTENCY_OUTCOME_UNKNOWN");

// Rethrows the stored exception only to inspect it. The result is true only for a Gateway session
// rejection whose code matches exactly; any other exception type gives false.
bool isRejection(const std::exception_ptr &error, const QString &code)
{
    try {
        std::rethrow_exception(error);
    } catch (const GatewayAdminError &e) {
        return e.kind() == GatewayAdminError::Kind::sessionRejected && e.code() == code;
    } catch (...) {
        return false;
    }
}

// A rejection means the Gateway surely refused, except IDEMPOTENCY_OUTCOME_UNKNOWN, which leaves
// the outcome open. Cancellations and other failures are not definite either, so perform keeps the
// idempotency key for all of those.
bool isDefiniteRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GatewayAdminError &e) {
        return e.kind() == GatewayAdminError::Kind::sessionRejected && e.code() != outcomeUnknown;
    } catch (...) {
        return false;
    }
}

// Keeps the first entry of each key, in order.
template <typename Item, typename KeyOf>
QList<Item> firstOfEach(QList<Item> items, KeyOf keyOf)
{
    // keyOf may be called twice for one item, so it must return the same key each time. Items are
    // moved out of the by-value copy. Example: ids a, b, a, c keep a, b, c, with the first a.
    QSet<QString> taken;
    taken.reserve(items.size());
    QList<Item> kept;
    kept.reserve(items.size());
    for (auto &item : items)
        if (!taken.contains(keyOf(item))) {
            taken.insert(keyOf(item));
            kept.append(std::move(item));
        }
    return kept;
}

} // namespace

// The stamp is parsed before the session is moved into the entry. An empty `updated` is what
// orderVisibleSessions places last.
SessionEntry SessionEntry::from(ManagedSession session)
{
    auto updated = parseGatewayStamp(session.updatedAt);
    return {std::move(session), updated};
}

QList<SessionEntry> mergeSessionPage(const QList<SessionEntry> &earlier, const ManagedSessionList &page, bool nextPage)
{
    QList<ManagedSession> sequence;
    // Stamps are read once per reply; entries kept from earlier pages keep theirs.
    QHash<QString, std::optional<StampInstant>> known;
    // On a first page the earlier entries are not carried over, so the reply replaces the whole
    // list. On a next page they come first and win duplicates. Example: earlier [a, b], page [b,
    // c], retained [a, d] gives [a, b, c, d]; a and b keep their stored stamps and entries, while
    // c and d are parsed now.
    if (nextPage) {
        for (const auto &entry : earlier) {
            sequence.append(entry.session);
            known.insert(entry.session.id, entry.updated);
        }
    }
    sequence.append(page.sessions);
    if (page.retainedSessions)
        sequence.append(*page.retainedSessions);
    const auto kept = firstOfEach(std::move(sequence), [](const ManagedSession &s) { return s.id; });
    QList<SessionEntry> entries;
    entries.reserve(kept.size());
    // An id found in `known` came from an earlier page, and firstOfEach also kept that earlier
    // session, so the pair stays consistent.
    for (const auto &session : kept) {
        const auto it = known.constFind(session.id);
        entries.append(it != known.cend() ? SessionEntry{session, *it} : SessionEntry::from(session));
    }
    return entries;
}

QList<ArchivedSession> mergeArchivedPage(const QList<ArchivedSession> &earlier, const ArchivedSessionList &page, bool nextPage)
{
    // Same rule as the current list, keyed by candidateId: earlier entries first on a next page,
    // none on a first page.
    QList<ArchivedSession> merged = nextPage ? earlier : QList<ArchivedSession>();
    merged.append(page.sessions);
    return firstOfEach(std::move(merged), [](const ArchivedSession &s) { return s.candidateId; });
}

QList<ManagedSession> orderVisibleSessions(const QList<SessionEntry> &sessions, const QString &projectId)
{
    // Sorts pointers into `sessions` rather than copies. They stay valid because the list is not
    // touched before they are copied out below.
    std::vector<const SessionEntry *> visible;
    visible.reserve(sessions.size());
    for (const auto &entry : sessions)
        if (projectId.isEmpty() || entry.session.projectId == projectId)
            visible.push_back(&entry);
    // stable_sort keeps list order among equal keys. Pinned entries come before unpinned ones, and
    // within each group newerFirst decides.
    std::stable_sort(visible.begin(), visible.end(), [](const SessionEntry *a, const SessionEntry *b) {
        if (a->session.isPinned != b->session.isPinned)
            return a->session.isPinned;
        return newerFirst(a->updated, b->updated);
    });
    QList<ManagedSession> ordered;
    ordered.reserve(qsizetype(visible.size()));
    for (const auto *entry : visible)
        ordered.append(entry->session);
    return ordered;
}

// Copy of every published field, taken before an edit for publish to compare. The lists are
// compared through their version counters, not by content.
struct GatewaySessionModel::Published {
    quint64 sessionsVersion;
    quint64 archivedVersion;
    std::optional<QString> nextCursor;
    bool isLoading, isWorking, hasLoaded;
    std::optional<QString> loadError, operationError, notice;
    QString projectId;
    bool showingArchived;
};

GatewaySessionModel::GatewaySessionModel(GatewayAdminClient *client, QObject *parent)
    : QObject(parent), m_client(client), m_visibleRows(new SessionRowsModel(this)), m_archivedRows(new ArchivedRowsModel(this))
{
}

// The tasks see the model gone after their next wake-up and end there.
GatewaySessionModel::~GatewaySessionModel() = default;

GatewaySessionModel::Published GatewaySessionModel::snapshot() const
{
    // Aggregate initialization: the order here must follow the field order in Published.
    return {m_sessionsVersion, m_archivedVersion, m_nextCursor, m_isLoading, m_isWorking, m_hasLoaded,
            m_loadError, m_operationError, m_notice, m_projectId, m_showingArchived};
}

void GatewaySessionModel::publish(const Published &before)
{
    // The visible rows depend on both the session list and the project filter, so either one
    // moving rebuilds them.
    const bool sessionsMoved = before.sessionsVersion != m_sessionsVersion;
    const bool filterMoved = before.projectId != m_projectId;
    if (sessionsMoved || filterMoved)
        refreshVisibleRows();
    if (before.archivedVersion != m_archivedVersion)
        m_archivedRows->replaceRows(m_archived);

    if (sessionsMoved)
        emit sessionsChanged();
    if (before.archivedVersion != m_archivedVersion)
        emit archivedSessionsChanged();
    if (before.nextCursor != m_nextCursor)
        emit nextCursorChanged();
    if (before.isLoading != m_isLoading)
        emit isLoadingChanged();
    if (before.isWorking != m_isWorking)
        emit isWorkingChanged();
    if (before.hasLoaded != m_hasLoaded)
        emit hasLoadedChanged();
    if (before.loadError != m_loadError)
        emit loadErrorChanged();
    if (before.operationError != m_operationError)
        emit operationErrorChanged();
    if (before.notice != m_notice)
        emit noticeChanged();
    if (filterMoved)
        emit projectIdChanged();
    if (before.showingArchived != m_showingArchived)
        emit showingArchivedChanged();
    // The scope key is built from the filter and the archived switch, so it changes exactly when
    // either does.
    if (filterMoved || before.showingArchived != m_showingArchived)
        emit loadScopeKeyChanged();
}

void GatewaySessionModel::refreshVisibleRows()
{
    m_visibleRows->replaceRows(visibleSessions());
}

void GatewaySessionModel::replaceClient(GatewayAdminClient *client)
{
    const auto before = snapshot();
    m_client = client;
    // The new generation makes every coroutine still waiting on the old client fail
    // isCurrentClient. The new revision also turns any pending list reply stale.
    m_clientGeneration.renew();
    m_revision.renew();
    if (!m_sessions.isEmpty()) {
        m_sessions.clear();
        ++m_sessionsVersion;
    }
    if (!m_archived.isEmpty()) {
        m_archived.clear();
        ++m_archivedVersion;
    }
    m_isLoading = m_isWorking = m_hasLoaded = false;
    m_loadedScope.reset();
    m_nextCursor.reset();
    m_loadError.reset();
    m_operationError.reset();
    m_notice.reset();
    // Kept idempotency keys are dropped with the client, so a change retried after the switch gets
    // a fresh key.
    m_pendingKeys.clear();
    publish(before);
}

void GatewaySessionModel::setProjectId(const QString &projectId)
{
    if (m_projectId == projectId)
        return;
    const auto before = snapshot();
    m_projectId = projectId;
    publish(before);
}

void GatewaySessionModel::setShowingArchived(bool showing)
{
    if (m_showingArchived == showing)
        return;
    const auto before = snapshot();
    m_showingArchived = showing;
    publish(before);
}

QString GatewaySessionModel::loadScopeKey() const
{
    // Example: archived on for project p1 gives "true:p1"; off with no filter gives "false:".
    return (m_showingArchived ? QStringLiteral("true:") : QStringLiteral("false:")) + m_projectId;
}

QList<ManagedSession> GatewaySessionModel::sessions() const
{
    QList<ManagedSession> list;
    list.reserve(m_sessions.size());
    for (const auto &entry : m_sessions)
        list.append(entry.session);
    return list;
}

std::optional<QString> GatewaySessionModel::pendingKey(const SessionMutation &mutation) const
{
    const auto it = m_pendingKeys.constFind(mutation);
    if (it == m_pendingKeys.cend())
        return std::nullopt;
    return *it;
}

bool GatewaySessionModel::isCurrentClient(const QPointer<GatewayAdminClient> &client, Revision::Token generation) const
{
    // The pointer test catches a destroyed client; the generation test catches a new client at the
    // old address.
    return client && client == m_client && m_clientGeneration.isCurrent(generation);
}

// One read of a list page: the scope, page and client it was sent under.
struct GatewaySessionModel::PageLoad {
    QPointer<GatewayAdminClient> client;
    Revision::Token generation = 0;
    QString scope;
    bool archived = false;
    QString projectId;
    std::optional<QString> cursor;
    bool more = false;
    Revision::Token revision = 0;
};

// What a list request brought: one of the two lists, or the failure that ended it.
struct GatewaySessionModel::PageReply {
    std::optional<ManagedSessionList> current;
    std::optional<ArchivedSessionList> archived;
    std::exception_ptr failure;
};

QCoro::Task<> GatewaySessionModel::loadSessions(bool more, Cancellation token)
{
    // A next-page request is ignored while a load runs or when the last reply gave no cursor. A
    // first-page reload always proceeds and supersedes a running load through the revision.
    if (more && (m_isLoading || !m_nextCursor))
        co_return;
    if (token.isCancelled())
        co_return;

    QPointer<GatewaySessionModel> self(this);
    // The load records everything it depends on now, because the filter, the switch and the client
    // may change while the request is out. beginLoad fills in the revision.
    PageLoad load{m_client, m_clientGeneration.current(), loadScopeKey(), m_showingArchived, m_projectId,
                  more ? m_nextCursor : std::nullopt, more};
    if (!beginLoad(load))
        co_return;
    const PageReply reply = co_await requestPage(load, token);
    // The model may have been destroyed during the request; no member may be touched after that.
    if (!self)
        co_return;

    // The reply is applied only while the client, the newest revision, the scope and the token all
    // still hold. Otherwise it is dropped, and only a real failure is logged.
    if (isCurrentClient(load.client, load.generation) && m_revision.isCurrent(load.revision) && loadScopeKey() == load.scope
        && !token.isCancelled()) {
        if (applyPage(load, reply) == PageOutcome::restartFromFirstPage) {
            // The scope is the same, so the list stays until the first page replaces it.
            co_await loadSessions(false, token);
            co_return;
        }
    } else if (reply.failure && !isCancellation(reply.failure)) {
        qCDebug(lcSessions) << "dropped a stale session list failure";
    }
    endLoad(load);
}

bool GatewaySessionModel::beginLoad(PageLoad &load)
{
    const auto before = snapshot();
    // Renewing here makes every earlier list request stale, so only the newest load applies its
    // reply.
    load.revision = m_revision.renew();
    // Entering another scope clears both lists and the cursor, so old rows never appear under the
    // new filter. Reloading the same scope keeps the list on screen until the reply replaces it.
    if (m_loadedScope != load.scope) {
        m_hasLoaded = false;
        if (!m_archived.isEmpty()) {
            m_archived.clear();
            ++m_archivedVersion;
        }
        if (!m_sessions.isEmpty()) {
            m_sessions.clear();
            ++m_sessionsVersion;
        }
        m_nextCursor.reset();
    }
    m_isLoading = true;
    m_loadError.reset();

    // With the archived switch on and no project, no request is sent; the scope counts as loaded
    // and empty.
    const bool nothingToRead = load.archived && load.projectId.isEmpty();
    if (nothingToRead) {
        // No project chosen: there is no archived list to read.
        if (!m_archived.isEmpty()) {
            m_archived.clear();
            ++m_archivedVersion;
        }
        m_nextCursor.reset();
        m_hasLoaded = true;
        m_loadedScope = load.scope;
        m_isLoading = false;
    }
    publish(before);
    return !nothingToRead;
}

QCoro::Task<GatewaySessionModel::PageReply> GatewaySessionModel::requestPage(PageLoad load, Cancellation token)
{
    PageReply reply;
    // A client already destroyed becomes a cancellation, which applyPage ignores without showing
    // an error.
    if (!load.client) {
        reply.failure = std::make_exception_ptr(CancelledError());
    } else if (load.archived) {
        auto outcome = co_await management::attempt(sessionMethods::archivedList(*load.client, load.projectId, load.cursor, token));
        reply.archived = std::move(outcome.reply);
        reply.failure = outcome.failure;
    } else {
        auto outcome = co_await management::attempt(sessionMethods::list(*load.client, load.projectId, load.cursor, token));
        reply.current = std::move(outcome.reply);
        reply.failure = outcome.failure;
    }
    co_return reply;
}

GatewaySessionModel::PageOutcome GatewaySessionModel::applyPage(const PageLoad &load, const PageReply &reply)
{
    const auto before = snapshot();
    // On success the cursor comes from the reply, so a reply without one ends paging. An expired
    // cursor on a next page asks for a fresh first page instead of an error. On a first page, that
    // same rejection becomes a load error.
    if (!reply.failure) {
        if (reply.archived) {
            m_archived = mergeArchivedPage(m_archived, *reply.archived, load.more);
            ++m_archivedVersion;
            m_nextCursor = reply.archived->nextCursor;
        } else {
            m_sessions = mergeSessionPage(m_sessions, *reply.current, load.more);
            ++m_sessionsVersion;
            m_nextCursor = reply.current->nextCursor;
        }
        m_hasLoaded = true;
        m_loadedScope = load.scope;
    } else if (isCancellation(reply.failure)) {
        // Silent.
    } else if (load.more && isRejection(reply.failure, cursorExpired)) {
        publish(before);
        return PageOutcome::restartFromFirstPage;
    } else {
        m_loadError = describeFailure(reply.failure, lcSessions());
        qCInfo(lcSessions) << "session list failed:" << *m_loadError;
    }
    publish(before);
    return PageOutcome::applied;
}

void GatewaySessionModel::endLoad(const PageLoad &load)
{
    // Only the newest load may clear isLoading; a superseded one leaves the flag to the load that
    // replaced it.
    if (!m_revision.isCurrent(load.revision) || !m_isLoading)
        return;
    const auto before = snapshot();
    m_isLoading = false;
    publish(before);
}

// std::visit needs an overload for every alternative, so a new mutation kind does not compile
// until it has a notice here.
QString GatewaySessionModel::successNotice(const SessionMutation &mutation)
{
    struct Visitor {
        QString operator()(const SessionMutation::Create &) const { return QStringLiteral("会话已新建，可在获授权的 iPhone 中继续。"); }
        QString operator()(const SessionMutation::Rename &) const { return QStringLiteral("会话名称已更新。"); }
        QString operator()(const SessionMutation::Archive &) const
        {
            return QStringLiteral("会话已移出当前列表，有历史的归档会话可在已归档列表中恢复。");
        }
        QString operator()(const SessionMutation::Restore &) const { return QStringLiteral("会话已恢复到当前列表。"); }
    };
    return std::visit(Visitor{}, mutation.value);
}

QCoro::Task<SessionChangeOutcome> GatewaySessionModel::perform(SessionMutation mutation, Cancellation token)
{
    // Only one change runs at a time; a second returns an outcome with neither applied nor an
    // error.
    if (m_isWorking)
        co_return SessionChangeOutcome{};

    QPointer<GatewaySessionModel> self(this);
    const QPointer<GatewayAdminClient> client = m_client;
    const Revision::Token generation = m_clientGeneration.current();
    auto before = snapshot();
    m_isWorking = true;
    m_operationError.reset();
    m_notice.reset();
    // A retry of the same mutation reuses the key kept from an earlier unclear attempt, so the
    // Gateway can recognise the repeat. QHash::value gives an empty string when no key is kept.
    auto key = m_pendingKeys.value(mutation);
    if (key.isEmpty())
        key = newIdempotencyKey();
    m_pendingKeys.insert(mutation, key);
    publish(before);

    // A client already gone counts as a cancellation, which below keeps the key and reports an
    // unclear outcome.
    std::exception_ptr failure = client ? nullptr : std::make_exception_ptr(CancelledError());
    std::optional<ManagedSession> changed;
    std::optional<SessionArchiveResult> archivedResult;
    if (client && std::holds_alternative<SessionMutation::Archive>(mutation.value)) {
        auto outcome = co_await management::attempt(sessionMethods::archive(*client, mutation, key, token));
        archivedResult = std::move(outcome.reply);
        failure = outcome.failure;
    } else if (client) {
        auto outcome = co_await management::attempt(sessionMethods::change(*client, mutation, key, token));
        if (outcome.reply)
            changed = outcome.reply->session;
        failure = outcome.failure;
    }
    // A result for a destroyed model or a replaced client is dropped untouched. In the second case
    // replaceClient has already cleared m_isWorking.
    if (!self || !isCurrentClient(client, generation))
        co_return SessionChangeOutcome{};

    before = snapshot();
    SessionChangeOutcome outcome;
    if (!failure) {
        // Archive reports only the session id, so the entry is just removed. The other changes
        // return the session: its old entry is removed and the new copy appended with a fresh
        // stamp. A create's id matches nothing, so it is only appended.
        const QString removedId = archivedResult ? archivedResult->sessionId : changed->id;
        m_sessions.removeIf([&](const SessionEntry &entry) { return entry.session.id == removedId; });
        if (changed)
            m_sessions.append(SessionEntry::from(*changed));
        ++m_sessionsVersion;
        // A restore also takes the thread out of the archived list, and bumps that version only
        // when an entry was actually removed.
        if (const auto *restore = std::get_if<SessionMutation::Restore>(&mutation.value)) {
            if (m_archived.removeIf([&](const ArchivedSession &s) { return s.candidateId == restore->threadId; }) > 0)
                ++m_archivedVersion;
        }
        // Any list request still out would undo this change when it lands.
        m_revision.renew();
        // The renewed revision makes the in-flight load's endLoad return early, so the loading
        // flag is cleared here.
        m_isLoading = false;
        m_pendingKeys.remove(mutation);
        m_notice = successNotice(mutation);
        outcome.applied = true;
    } else if (isDefiniteRefusal(failure)) {
        m_pendingKeys.remove(mutation);
        m_operationError = describeFailure(failure, lcSessions());
    } else {
        // Cancelled or stopped at the send gate included: the request may have gone out, so the
        // key stays and the user learns the change may have happened.
        m_operationError = describeFailure(failure, lcSessions()) + unclearOutcomeSuffix;
    }
    // Both failure branches set m_operationError and success leaves it reset, so the outcome
    // carries an error exactly when the change failed.
    if (m_operationError) {
        outcome.error = m_operationError;
        qCInfo(lcSessions) << mutation.method() << "failed:" << *m_operationError;
    }
    m_isWorking = false;
    publish(before);
    co_return outcome;
}

void GatewaySessionModel::startTask(std::function<QCoro::Task<>(Cancellation)> work)
{
    m_tasks.start(std::move(work));
}

void GatewaySessionModel::reload()
{
    startTask([this](Cancellation token) { return loadSessions(false, std::move(token)); });
}

void GatewaySessionModel::loadMore()
{
    startTask([this](Cancellation token) { return loadSessions(true, std::move(token)); });
}

void GatewaySessionModel::runChange(SessionMutation mutation, QObject *receiver,
                                    std::function<void(SessionChangeOutcome)> finished, AfterSuccess afterSuccess)
{
    // Only the receiver is guarded: `finished` is skipped once it is gone, but the change still
    // runs.
    QPointer<QObject> guarded(receiver);
    startTask([this, mutation = std::move(mutation), guarded, finished = std::move(finished),
               afterSuccess = std::move(afterSuccess)](Cancellation token) mutable {
        return runChangeTask(std::move(mutation), guarded, std::move(finished), std::move(afterSuccess), std::move(token));
    });
}

QCoro::Task<> GatewaySessionModel::runChangeTask(SessionMutation mutation, QPointer<QObject> receiver,
                                                 std::function<void(SessionChangeOutcome)> finished,
                                                 AfterSuccess afterSuccess, Cancellation token)
{
    QPointer<GatewaySessionModel> self(this);
    const auto *create = std::get_if<SessionMutation::Create>(&mutation.value);
    // The create's project is copied before the mutation is moved into perform, because the filter
    // moves to it after success.
    const std::optional<QString> createdIn = create ? std::optional(create->projectId) : std::nullopt;
    const SessionChangeOutcome outcome = co_await perform(mutation, token);
    if (!self)
        co_return;
    if (outcome.applied && createdIn) {
        // Each setter publishes on its own and returns early when its value is already in place.
        setProjectId(*createdIn);
        setShowingArchived(false);
    }
    if (receiver && finished)
        finished(outcome);
    // The follow-up runs only on success and only when the token is not cancelled. It runs even
    // when the receiver is gone.
    if (outcome.applied && afterSuccess && !token.isCancelled()) {
        QCoro::Task<> follow = afterSuccess();
        co_await std::move(follow);
    }
}

} // namespace pylora::projects
