#pragma once

#include "SessionTime.h"
#include "common/Json.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>

// The Gateway's Codex sessions as the session methods report them, and the changes the app asks for.
namespace pylora::projects {

struct ManagedSession {
    QString id;
    std::optional<QString> projectId;
    std::optional<QString> title;
    QString updatedAt; // ISO 8601 text
    std::optional<QString> lastActivity; // free text, shown as received
    QString status;
    std::optional<QString> activeTurnId;
    qint64 pendingApprovalCount = 0;
    QString origin;
    bool isPinned = false;

    bool operator==(const ManagedSession &) const = default;
    static ManagedSession decode(const json::ObjectReader &reader);
};

struct ArchivedSession {
    QString candidateId; // identity; sent back as "threadId"
    QString projectId;
    std::optional<QString> title;
    std::optional<QString> preview;
    QString updatedAt;
    QString status;

    bool operator==(const ArchivedSession &) const = default;
    static ArchivedSession decode(const json::ObjectReader &reader);
};

struct ManagedSessionList {
    QList<ManagedSession> sessions;
    std::optional<QString> nextCursor;
    std::optional<QList<ManagedSession>> retainedSessions;

    bool operator==(const ManagedSessionList &) const = default;
    static ManagedSessionList decode(const json::ObjectReader &reader);
};

struct ArchivedSessionList {
    QList<ArchivedSession> sessions;
    std::optional<QString> nextCursor;

    bool operator==(const ArchivedSessionList &) const = default;
    static ArchivedSessionList decode(const json::ObjectReader &reader);
};

struct ManagedSessionResult {
    ManagedSession session;
    static ManagedSessionResult decode(const json::ObjectReader &reader);
};

struct SessionArchiveResult {
    QString sessionId;
    QString status;
    static SessionArchiveResult decode(const json::ObjectReader &reader);
};

// One requested change. Equal only when the case and every carried text are equal: it is the
// key under which the session model keeps the change's idempotency key.
struct SessionMutation {
    struct Create {
        QString projectId;
        bool operator==(const Create &) const = default;
    };
    struct Rename {
        QString sessionId;
        QString name;
        bool operator==(const Rename &) const = default;
    };
    struct Archive {
        QString sessionId;
        bool operator==(const Archive &) const = default;
    };
    struct Restore {
        QString projectId;
        QString threadId;
        bool operator==(const Restore &) const = default;
    };
    using Value = std::variant<Create, Rename, Archive, Restore>;
    Value value;

    static SessionMutation create(QString projectId) { return {Create{std::move(projectId)}}; }
    static SessionMutation rename(QString sessionId, QString name) { return {Rename{std::move(sessionId), std::move(name)}}; }
    static SessionMutation archive(QString sessionId) { return {Archive{std::move(sessionId)}}; }
    static SessionMutation restore(QString projectId, QString threadId)
    {
        return {Restore{std::move(projectId), std::move(threadId)}};
    }

    QString method() const;
    // The method's parameters without the idempotency key.
    QMap<QString, QString> params() const;

    bool operator==(const SessionMutation &) const = default;
};

size_t qHash(const SessionMutation &mutation, size_t seed = 0);

// The text of a new random UUID in the platform's form: upper-case hexadecimal, 8-4-4-4-12.
QString newIdempotencyKey();

} // namespace pylora::projects
