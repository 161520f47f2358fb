/*
 * Runs a local HTTP server on a free port that plays the Gateway for client tests. Routes are
 * keyed by method and path, and each maps to a handler that produces a Reply. Every request is
 * recorded before routing, whatever its route, so tests can inspect through requestsTo what the
 * client sent. A reply may be written at once, after a delay, or cut off partway like a Gateway
 * that stops mid-reply. An unrouted request gets a 404 with an empty body.
 */
#include "FakeGateway.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

namespace pylora::test {

using namespace std::chrono_literals;

FakeGateway::FakeGateway()
{
    // Port 0 lets the system pick a free port; baseUrl uses the one listen returned.
    m_port = listen(QHostAddress::LocalHost, 0);
}

FakeGateway::~FakeGateway() = default;

QString FakeGateway::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeGateway::on(const QString &method, const QString &path, Reply reply)
{
    // A fixed reply becomes a handler that ignores the request.
    on(method, path, [reply](const Request &) { return reply; });
}

void FakeGateway::on(const QString &method, const QString &path, std::function<Reply(const Request &)> handler)
{
    // The key is the method, a space and the path without its leading slash, e.g. "GET status" for
    // a request to /status.
    m_routes.insert(method + QLatin1Char(' ') + path, std::move(handler));
}

QList<FakeGateway::Request> FakeGateway::requestsTo(const QString &path) const
{
    // Matches the recorded path exactly, without the leading slash, and keeps arrival order.
    QList<Request> result;
    for (const auto &request : m_requests)
        if (request.path == path)
            result.append(request);
    return result;
}

bool FakeGateway::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Request recorded;
    static const QHash<QHttpServerRequest::Method, QString> methods{
        {QHttpServerRequest::Method::Get, QStringLiteral("GET")},       {QHttpServerRequest::Method::Post, QStringLiteral("POST")},
        {QHttpServerRequest::Method::Put, QStringLiteral("PUT")},       {QHttpServerRequest::Method::Patch, QStringLiteral("PATCH")},
        {QHttpServerRequest::Method::Delete, QStringLiteral("DELETE")}, {QHttpServerRequest::Method::Head, QStringLiteral("HEAD")},
    };
    recorded.method = methods.value(request.method(), QStringLiteral("OTHER"));
    // Drops the leading slash, so routes and requestsTo use paths like api/x; the path stays
    // percent-encoded.
    recorded.path = request.url().path(QUrl::FullyEncoded).mid(1);
    recorded.query = request.url().query(QUrl::FullyEncoded);
    for (const auto &[name, value] : request.headers())
        recorded.headers.insert(name.toLower(), value);
    recorded.body = request.body();
    m_requests.append(recorded);

    const auto route = m_routes.constFind(recorded.method + QLatin1Char(' ') + recorded.path);
    const Reply reply = route == m_routes.constEnd() ? Reply{404, {}, {}, {}} : (*route)(recorded);

    // Held by a shared pointer so the copyable std::function can carry the responder into a
    // delayed call.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    std::function<void()> respond = [responder, reply]() {
        responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
        bool hasContentType = false;
        for (const auto &header : reply.headers) {
            hasContentType = hasContentType || header.first.toLower() == "content-type";
            responder->writeHeader(header.first, header.second);
        }
        // JSON is the default content type unless the reply names one; Content-Length is the full
        // body size.
        if (!hasContentType)
            responder->writeHeader("Content-Type", "application/json");
        responder->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        responder->writeBody(reply.body);
    };
    // For a cut reply the head still announces the whole body but only the first cutAfter bytes
    // are written: a 100-byte body cut after 40 promises 100 and delivers 40, and the connection
    // closes 10 ms later.
    if (reply.cutAfter >= 0) {
        // Written by hand: the responder always completes what it announced.
        respond = [socket = QPointer<QTcpSocket>(socket), reply] {
            QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Cut\r\nContent-Type: application/json\r\n";
            for (const auto &header : reply.headers)
                head += header.first + ": " + header.second + "\r\n";
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            socket->write(head + reply.body.left(reply.cutAfter));
            // A moment later, as a Gateway that stops mid-reply: the client has read what came.
            QTimer::singleShot(10ms, socket, [socket] { socket->disconnectFromHost(); });
        };
    }
    if (reply.delay.count() > 0) {
        // The delayed write is skipped if the socket was destroyed or disconnected while waiting;
        // the timer's context is the server, so it does not fire once the server is gone.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delay, this, [guard, respond] {
            if (guard && guard->state() == QAbstractSocket::ConnectedState)
                respond();
        });
    } else {
        respond();
    }
    // Every request counts as handled here, unrouted ones included.
    return true;
}

void FakeGateway::missingHandler(const QHttpServerRequest &, QTcpSocket *) {}

} // namespace pylora::test
