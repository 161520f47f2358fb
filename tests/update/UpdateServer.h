#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace pylora::test {

// A test certificate authority and a server certificate for "localhost", made with openssl
// when the test runs. Only the test build trusts the authority.
struct TestCertificates {
    QTemporaryDir folder;
    QString caPath;
    QString certificatePath;
    QString keyPath;
    QList<QSslCertificate> authority() const;
    static const TestCertificates &shared();
};

// A local HTTPS update server that answers each path with a scripted queue of raw replies.
// Replies are written by hand, so a test can announce one length and send another.
class UpdateServer : public QAbstractHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        qint64 announcedLength = -2; // -2: the body's length; -1: none (connection close ends it)
        qint64 bodyRepeat = 1;       // the body is sent this many times (large transfers)
        QByteArray headers;          // further header lines, each ending in "\r\n"
    };

    UpdateServer();
    QString baseUrl() const; // https://localhost:<port>
    void serve(const QString &path, QList<Reply> replies); // the last reply repeats
    int requestsTo(const QString &path) const { return m_counts.value(path); }
    // Slices of bodies written to sockets so far (a body sent `bodyRepeat` times counts each).
    qint64 slicesWritten() const { return *m_slices; }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    quint16 m_port = 0;
    QHash<QString, QList<Reply>> m_routes;
    QHash<QString, int> m_counts;
    std::shared_ptr<qint64> m_slices = std::make_shared<qint64>(0);
};

// An UpdateServer on a thread of its own, so that a client on the main thread sees the pace of
// a real network and not that of a server sharing its event loop.
class ThreadedUpdateServer {
public:
    ThreadedUpdateServer();
    ~ThreadedUpdateServer();
    QString baseUrl() const { return m_baseUrl; }
    void serve(const QString &path, QList<UpdateServer::Reply> replies);
    qint64 slicesWritten() const;

private:
    class QThread *m_thread;
    UpdateServer *m_server = nullptr;
    QString m_baseUrl;
};

} // namespace pylora::test
