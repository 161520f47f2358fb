/*
 * Makes the test certificates once per process with the openssl tool and serves them from a TLS
 * server on a port the system picks. Each accepted connection buffers bytes until a full request
 * is in, records it in `exchanges`, asks `answer` for the reply, writes it and closes. A test sets
 * `answer` and points its client at url(), then reads `exchanges`. resultBody builds the JSON
 * object a result reply carries.
 */
#pragma once

// A relay's enrollment endpoint for tests: HTTPS on 127.0.0.1 with a test CA made once by the
// openssl tool, answering each request as the test scripts it.
#include "common/Json.h"

#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pylora::test {

// A test CA and a server certificate for 127.0.0.1 signed by it, made once with the openssl tool.
struct TestCertificates {
    QList<QSslCertificate> authority;
    QSslCertificate server;
    QSslKey key;
};

inline const TestCertificates &certificates()
{
    // A function-local static, so the openssl runs happen once and every TestRelay shares one
    // certificate and key. A failed or slow run ends the process through qFatal.
    static const TestCertificates made = [] {
        QTemporaryDir dir;
        const auto run = [&](const QStringList &arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir.path());
            openssl.start(QStringLiteral("openssl"), arguments);
            // A run that takes over 30 seconds counts as failed, the same as a nonzero exit code.
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
                qFatal("openssl %s failed: %s", qPrintable(arguments.join(u' ')), openssl.readAllStandardError().constData());
        };
        // Options shared by both key requests: a fresh P-256 key, left unencrypted by -nodes so
        // that reading it needs no passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // A self-signed certificate marked as a CA that may sign certificates, valid for two days.
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"),
                          QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Relay Test CA"),
                          QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                          QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign")});
        run(QStringList{QStringLiteral("req")} + ec
            + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        // The subject alternative name lets a client that checks the host name accept the
        // certificate for 127.0.0.1.
        QFile extensions(dir.filePath(QStringLiteral("server.ext")));
        extensions.open(QIODevice::WriteOnly);
        extensions.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-CA"),
             QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext"),
             QStringLiteral("-out"), QStringLiteral("server.pem")});
        const auto read = [&](const QString &name) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        };
        // The CA file goes through fromData, which yields a list; the key is read as EC to match
        // the keys made above. The temporary folder is removed only after these reads.
        return TestCertificates{QSslCertificate::fromData(read(QStringLiteral("ca.pem"))),
                                QSslCertificate(read(QStringLiteral("server.pem"))),
                                QSslKey(read(QStringLiteral("server.key")), QSsl::Ec)};
    }();
    return made;
}

// One request as the relay saw it.
struct Exchange {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// The relay's scripted answer; `silent` never answers. `cutAfter` sends only that much of the
// body, with the whole body's length, and closes once the client has had time to read it.
struct Answer {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    bool silent = false;
    std::optional<qsizetype> cutAfter;
};

// A relay stand-in speaking HTTP/1.1 over TLS with the test certificate, one request per connection.
class TestRelay {
public:
    explicit TestRelay(QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificates().server);
        tls.setPrivateKey(certificates().key);
        tls.setProtocol(protocol);
        m_server.setSslConfiguration(tls);
        // Drains every pending connection, since one signal may stand for more than one.
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system choose a free port; url() reads back the one it chose.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_server.serverPort()); }

    // By default each request gets status 200 with an empty body.
    std::function<Answer(const Exchange &)> answer = [](const Exchange &) { return Answer{}; };
    QList<Exchange> exchanges;

private:
    void serve(QTcpSocket *socket)
    {
        // Shared so the buffer lives as long as the connection's handler, across readyRead calls.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Exchange exchange;
            // Lines split on LF; trimming drops the CR. Header lines without a colon, or starting
            // with one, are skipped, and a repeated name keeps its last value.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            exchange.method = requestLine.value(0);
            exchange.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    exchange.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unreadable Content-Length counts as 0. With the header end at 100 and
            // length 20, the request is complete once 124 bytes are in.
            const qsizetype length = exchange.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            exchange.body = buffer->mid(end + 4, length);
            // Bytes past the body are dropped: one request per connection.
            buffer->clear();
            // Recorded before `answer` runs, so the answer may look at this exchange in
            // `exchanges`.
            exchanges.append(exchange);
            const Answer reply = answer(exchange);
            if (reply.silent)
                return;
            // Content-Length is always the whole body's size: with a 50-byte body and cutAfter 10,
            // the header says 50 and 10 bytes follow.
            QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nConnection: close\r\n"
                                  + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            for (const auto &[name, value] : reply.headers)
                response += name + ": " + value + "\r\n";
            socket->write(response + "\r\n" + reply.body.left(reply.cutAfter.value_or(reply.body.size())));
            if (reply.cutAfter)
                QTimer::singleShot(std::chrono::milliseconds(100), socket, [socket] { socket->disconnectFromHost(); });
            else
                socket->disconnectFromHost();
        });
    }

    QSslServer m_server;
};

inline QByteArray resultBody(const QString &routeId, const QString &hostCredential)
{
    return json::serialize(QJsonObject{{QStringLiteral("routeId"), routeId}, {QStringLiteral("hostCredential"), hostCredential}});
}

} // namespace pylora::test
