/*
 * Decodes the gateway's session replies from JSON objects into the session records. It also turns
 * a requested mutation into the method name and parameter map that the session methods send. Each
 * decode reads one object through the reader, and list and record fields are decoded by the
 * element type's own decode. A mutation's method and params both dispatch on its variant case, and
 * the hash combines the two so a mutation can serve as a hash key alongside its defaulted
 * equality.
 */
#include "SessionRecords.h"

#include <QUuid>

namespace pylora::projects {

ManagedSession ManagedSession::decode(const json::ObjectReader &reader)
{
    ManagedSession session;
    // string, integer and boolean read the fields the record always holds; optionalString keeps an
    // absent field distinct from an empty text.
    session.id = reader.string(QStringLiteral("id"));
    session.projectId = reader.optionalString(QStringLiteral("projectId"));
    session.title = reader.optionalString(QStringLiteral("title"));
    session.updatedAt = reader.string(QStringLiteral("updatedAt"));
    session.lastActivity = reader.optionalString(QStringLiteral("lastActivity"));
    session.status = reader.string(QStringLiteral("status"));
    session.activeTurnId = reader.optionalString(QStringLiteral("activeTurnId"));
    session.pendingApprovalCount = reader.integer(QStringLiteral("pendingApprovalCount"));
    session.origin = reader.string(QStringLiteral("origin"));
    session.isPinned = reader.boolean(QStringLiteral("isPinned"));
    return session;
}

ArchivedSession ArchivedSession::decode(const json::ObjectReader &reader)
{
    ArchivedSession session;
    session.candidateId = reader.string(QStringLiteral("candidateId"));
    session.projectId = reader.string(QStringLiteral("projectId"));
    session.title = reader.optionalString(QStringLiteral("title"));
    session.preview = reader.optionalString(QStringLiteral("preview"));
    session.updatedAt = reader.string(QStringLiteral("updatedAt"));
    session.status = reader.string(QStringLiteral("status"));
    return session;
}

ManagedSessionList ManagedSessionList::decode(const json::ObjectReader &reader)
{
    // The braces follow member order: sessions, nextCursor, retainedSessions. retainedSessions
    // stays nullopt, not an empty list, when the reply has none.
    return {reader.list(QStringLiteral("sessions"), &ManagedSession::decode),
            reader.optionalString(QStringLiteral("nextCursor")),
            reader.optionalList(QStringLiteral("retainedSessions"), &ManagedSession::decode)};
}

ArchivedSessionList ArchivedSessionList::decode(const json::ObjectReader &reader)
{
    return {reader.list(QStringLiteral("sessions"), &ArchivedSession::decode),
            reader.optionalString(QStringLiteral("nextCursor"))};
}

ManagedSessionResult ManagedSessionResult::decode(const json::ObjectReader &reader)
{
    return {reader.record(QStringLiteral("session"), &ManagedSession::decode)};
}

SessionArchiveResult SessionArchiveResult::decode(const json::ObjectReader &reader)
{
    return {reader.string(QStringLiteral("sessionId")), reader.string(QStringLiteral("status"))};
}

QString SessionMutation::method() const
{
    // The visitor has one overload per variant case, so adding a case without one fails to compile
    // here and in params().
    struct Visitor {
        QString operator()(const Create &) const { return QStringLiteral("session.create"); }
        QString operator()(const Rename &) const { return QStringLiteral("session.rename"); }
        QString operator()(const Archive &) const { return QStringLiteral("session.archive"); }
        QString operator()(const Restore &) const { return QStringLiteral("session.unarchive"); }
    };
    return std::visit(Visitor{}, value);
}

QMap<QString, QString> SessionMutation::params() const
{
    struct Visitor {
        QMap<QString, QString> operator()(const Create &c) const { return {{QStringLiteral("projectId"), c.projectId}}; }
        QMap<QString, QString> operator()(const Rename &r) const
        {
            return {{QStringLiteral("sessionId"), r.sessionId}, {QStringLiteral("name"), r.name}};
        }
        QMap<QString, QString> operator()(const Archive &a) const { return {{QStringLiteral("sessionId"), a.sessionId}}; }
        QMap<QString, QString> operator()(const Restore &r) const
        {
            // The archived session's candidate id travels as threadId, as built by dialogMutation.
            return {{QStringLiteral("projectId"), r.projectId}, {QStringLiteral("threadId"), r.threadId}};
        }
    };
    return std::visit(Visitor{}, value);
}

size_t qHash(const SessionMutation &mutation, size_t seed)
{
    // The method tells the cases apart; the parameter names keep ("a", "bc") and ("ab", "c") apart.
    const auto params = mutation.params();
    size_t hash = ::qHash(mutation.method(), seed);
    // QMap iterates its keys in sorted order, so equal mutations fold their parameters in the same
    // order and hash equal. Example: Rename folds "name" and then "sessionId" after the method's
    // hash.
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        hash = ::qHash(it.value(), ::qHash(it.key(), hash));
    return hash;
}

QString newIdempotencyKey()
{
    // toString gives lower-case hex; toUpper turns it into the upper-case form.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace pylora::projects
