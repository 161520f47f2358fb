/*
 * Scripts the session route of an in-process fake Gateway so tests can choose its replies, read
 * back what a client sent, and build a GatewayAdminClient aimed at it. The route handler parses
 * each POST body as a JSON envelope, records it in `envelopes`, and answers from the reply queue
 * for the envelope's method. The free functions build session, archived-entry and list objects to
 * pass to `queueResult`.
 */
#pragma once

#include "CoroTest.h"
#include "FakeGateway.h"
#include "gateway_client/GatewayAdminClient.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <memory>

namespace pylora::projects::test {

using pylora::test::FakeGateway;

// The session command of an in-process fake Gateway: replies queued per method (once they are
// used up, the last one repeats), every envelope recorded.
class SessionServer {
public:
    SessionServer()
    {
        // The envelope is recorded before any reply is picked, so calls that get the unscripted
        // 404 still show up in `envelopes` and `params()`.
        server.on("POST", "v1/local/sessions", [this](const FakeGateway::Request &request) {
            const QJsonObject envelope = QJsonDocument::fromJson(request.body).object();
            const QString method = envelope.value("method").toString();
            envelopes.append(envelope);
            // `operator[]` adds an empty list for an unseen method, which only leads to the
            // unscripted branch. Each taken reply becomes the method's `m_last`, so queuing A then
            // B answers A, B, B, B and so on.
            auto &queue = m_replies[method];
            if (!queue.isEmpty())
                m_last.insert(method, queue.takeFirst());
            // A method with nothing queued and nothing taken before gets a 404 carrying the
            // UNSCRIPTED code.
            if (!m_last.contains(method))
                return FakeGateway::Reply{404, R"({"error": {"message": "unscripted", "code": "UNSCRIPTED"}})"};
            return m_last.value(method);
        });
    }

    void queue(const QString &method, FakeGateway::Reply reply) { m_replies[method].append(std::move(reply)); }
    void queueResult(const QString &method, const QJsonObject &result, std::chrono::milliseconds delay = {})
    {
        // The result is wrapped as {"result": ...}, and `delay` goes into the reply so a test can
        // hold the answer back.
        queue(method, {200, QJsonDocument(QJsonObject{{"result", result}}).toJson(QJsonDocument::Compact), delay, {}});
    }
    void queueRejection(const QString &method, const QString &code, const QString &message, int status = 409)
    {
        // The rejection body is {"error": {"code", "message"}} with no delay, and the status is
        // 409 unless one is given.
        const QJsonObject error{{"error", QJsonObject{{"code", code}, {"message", message}}}};
        queue(method, {status, QJsonDocument(error).toJson(QJsonDocument::Compact), {}, {}});
    }
    // Drops queued and repeating replies but keeps `envelopes`, so calls made before the reset can
    // still be inspected.
    void clear()
    {
        m_replies.clear();
        m_last.clear();
    }

    // The parameters of every envelope of `method`, in order.
    QList<QJsonObject> params(const QString &method) const
    {
        QList<QJsonObject> list;
        for (const auto &envelope : envelopes)
            if (envelope.value("method").toString() == method)
                list.append(envelope.value("params").toObject());
        return list;
    }

    // The credential is a fixed 64-character string. `canSend` is passed through as given and is
    // empty by default.
    std::unique_ptr<gateway::GatewayAdminClient> makeClient(std::function<QCoro::Task<bool>()> canSend = {}) const
    {
        gateway::GatewayAdminClient::Options options;
        options.readCredential = [] { return QString(64, QLatin1Char('t')); };
        options.canSend = std::move(canSend);
        return std::make_unique<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(server.port()),
                                                             std::move(options));
    }

    FakeGateway server;
    QList<QJsonObject> envelopes;

private:
    QHash<QString, QList<FakeGateway::Reply>> m_replies;
    QHash<QString, FakeGateway::Reply> m_last;
};

// Fills every field a session must carry. An empty `project` leaves `projectId` out, and an empty
// `title` falls back to the id, so `sessionJson("s2")` is titled "s2".
inline QJsonObject sessionJson(const QString &id, const QString &stamp = "2026-01-01T00:00:00Z", const QString &project = "p1",
                               const QString &title = {})
{
    QJsonObject session{{"id", id}, {"updatedAt", stamp}, {"status", "idle"}, {"pendingApprovalCount", 0},
                        {"origin", "app"}, {"isPinned", false}};
    if (!project.isEmpty())
        session.insert("projectId", project);
    session.insert("title", title.isEmpty() ? id : title);
    return session;
}

inline QJsonObject archivedJson(const QString &id, const QString &project = "p1")
{
    return {{"candidateId", id}, {"projectId", project}, {"updatedAt", "2026-01-01T00:00:00Z"}, {"status", "archived"}};
}

// `nextCursor` and `retainedSessions` are only written when non-empty, so callers get an object
// without the optional keys by default.
inline QJsonObject listJson(const QJsonArray &sessions, const QString &cursor = {}, const QJsonArray &retained = {})
{
    QJsonObject list{{"sessions", sessions}};
    if (!cursor.isEmpty())
        list.insert("nextCursor", cursor);
    if (!retained.isEmpty())
        list.insert("retainedSessions", retained);
    return list;
}

} // namespace pylora::projects::test
