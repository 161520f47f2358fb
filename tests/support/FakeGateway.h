#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>

#include <chrono>
#include <functional>

namespace pylora::test {

// A scriptable in-process stand-in for the Gateway's HTTP API on 127.0.0.1 and a free port.
// Each route ("GET v1/local/devices") answers with a scripted status, body and delay;
// every request is recorded. Unscripted routes answer 404 with an empty body.
class FakeGateway : public QAbstractHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        std::chrono::milliseconds delay{0};
        QList<std::pair<QByteArray, QByteArray>> headers;
        // When not negative: the reply announces the whole body's length, sends only this many
        // bytes of it and closes the connection soon after.
        qsizetype cutAfter = -1;
    };
    struct Request {
        QString method;
        QString path; // without the leading slash, percent-encoding kept as sent
        QString query; // as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    FakeGateway();
    ~FakeGateway() override;

    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // Script a route; a later call for the same route replaces it. `path` is matched against
    // the encoded path without the leading slash.
    void on(const QString &method, const QString &path, Reply reply);
    void on(const QString &method, const QString &path, int status, const QByteArray &body = {})
    {
        on(method, path, Reply{status, body, {}, {}});
    }
    // Computes the reply from the request (for echo-like routes).
    void on(const QString &method, const QString &path, std::function<Reply(const Request &)> handler);

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    quint16 m_port = 0;
    QMap<QString, std::function<Reply(const Request &)>> m_routes;
    QList<Request> m_requests;
};

} // namespace pylora::test
