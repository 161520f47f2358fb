/*
 * Runs a local HTTPS server for update tests whose replies are scripted per path and written by
 * hand as raw HTTP. TestCertificates::shared makes a throwaway authority and a localhost
 * certificate once per process, and every UpdateServer loads them before it listens. For each
 * request, handleRequest writes the status line and headers itself, then hands the socket to a
 * BodyWriter, which streams the body in repeated slices as the socket drains and counts them in a
 * counter shared with the server. ThreadedUpdateServer builds, uses and deletes an UpdateServer
 * only through blocking calls onto its own thread, so the server's state is touched only there.
 */
#include "UpdateServer.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QPointer>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <stdexcept>

namespace pylora::test {

namespace {

void openssl(const QStringList &arguments)
{
    QProcess process;
    // Merged channels let the error message carry openssl's stderr as well as its stdout.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A program that fails to start, runs past 30 seconds or exits non-zero all throw.
    if (!process.waitForFinished(30'000) || process.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + process.readAll().toStdString());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Writes a large body in slices as the socket drains, so memory stays small.
class BodyWriter : public QObject {
public:
    // The writer is a child of the socket, so it is deleted with it; the slice counter is shared,
    // so it stays alive as long as the server or any writer holds it.
    BodyWriter(QTcpSocket *socket, QByteArray body, qint64 repeat, std::shared_ptr<qint64> slices)
        : QObject(socket), m_socket(socket), m_body(std::move(body)), m_left(repeat), m_slices(std::move(slices))
    {
        // TLS sockets also report encrypted bytes leaving, which is what lets pending() fall, so
        // both signals restart pumping.
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyWriter::pump);
        if (auto *tls = qobject_cast<QSslSocket *>(socket))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &BodyWriter::pump);
        // Pumping at once puts the first slices out before any write is reported.
        pump();
    }

private:
    // Bytes not yet on the wire: a TLS socket hands the plain ones on as soon as they are
    // encrypted, so an endless body would pile up in its encrypted buffer.
    qint64 pending() const
    {
        qint64 bytes = m_socket->bytesToWrite();
        if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
            bytes += tls->encryptedBytesToWrite();
        return bytes;
    }
    void pump()
    {
        // Slices are queued only while fewer than 4 MiB wait to go out, so a body repeated
        // millions of times never sits in memory whole.
        while (m_left > 0 && pending() < 4 * 1024 * 1024) {
            // A closed socket or a failed write ends the body early, and the slices not sent are
            // dropped.
            if (m_socket->state() != QAbstractSocket::ConnectedState || m_socket->write(m_body) < 0) {
                m_left = 0;
                return;
            }
            --m_left;
            ++*m_slices;
        }
        // The connection closes only once the last slice has fully drained; with bodyRepeat 0 the
        // header alone drains and a later pump closes it.
        if (m_left == 0 && pending() == 0)
            m_socket->disconnectFromHost();
    }
    QTcpSocket *m_socket;
    QByteArray m_body;
    qint64 m_left;
    std::shared_ptr<qint64> m_slices;
};

} // namespace

const TestCertificates &TestCertificates::shared()
{
    // The static is set up once even with several callers, and the object is never deleted, so its
    // temporary folder and files last for the whole process.
    static const TestCertificates *made = [] {
        auto *certificates = new TestCertificates;
        const QString dir = certificates->folder.path();
        certificates->caPath = dir + QStringLiteral("/ca.pem");
        certificates->certificatePath = dir + QStringLiteral("/server.pem");
        certificates->keyPath = dir + QStringLiteral("/server.key");
        const QString caKey = dir + QStringLiteral("/ca.key");
        const QString request = dir + QStringLiteral("/server.csr");
        const QString extensions = dir + QStringLiteral("/san.cnf");
        QFile ext(extensions);
        ext.open(QIODevice::WriteOnly);
        // Extensions for the server certificate: valid for the name localhost, not itself an
        // authority, and usable only for server authentication.
        ext.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        ext.close();
        // First a self-signed authority with a new P-256 key, valid two days.
        openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), caKey,
                 QStringLiteral("-out"), certificates->caPath, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                 QStringLiteral("/CN=Pylora Test CA")});
        // Then a new P-256 key and a signing request for CN=localhost; the order matters, as the
        // last step needs the authority's key and this request.
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                 QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                 certificates->keyPath, QStringLiteral("-out"), request, QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
        // The authority signs the request with the extension file; -CAcreateserial writes the
        // serial file it needs beside the authority.
        openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
                 certificates->caPath, QStringLiteral("-CAkey"), caKey, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                 certificates->certificatePath, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions});
        return certificates;
    }();
    return *made;
}

QList<QSslCertificate> TestCertificates::authority() const { return QSslCertificate::fromData(readAll(caPath)); }

UpdateServer::UpdateServer()
{
    const auto &certificates = TestCertificates::shared();
    // The key is read as EC because both openssl steps make P-256 keys; TLS is set up before
    // listening so every connection is encrypted.
    sslSetup(QSslCertificate(readAll(certificates.certificatePath)), QSslKey(readAll(certificates.keyPath), QSsl::Ec));
    // Port 0 lets the system pick a free port, which baseUrl then reports.
    m_port = listen(QHostAddress::LocalHost, 0);
}

QString UpdateServer::baseUrl() const { return QStringLiteral("https://localhost:%1").arg(m_port); }

void UpdateServer::serve(const QString &path, QList<Reply> replies) { m_routes.insert(path, std::move(replies)); }

bool UpdateServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const QString path = request.url().path();
    auto found = m_routes.find(path);
    // Returning false for an unknown path or an empty queue lets the base server answer through
    // missingHandler.
    if (found == m_routes.end() || found->isEmpty())
        return false;
    // Only matched requests are counted.
    ++m_counts[path];
    // Replies are taken from the front while more than one is left, so the last one answers every
    // later request: with [A, B], the first request gets A and all others get B.
    const Reply reply = found->size() > 1 ? found->takeFirst() : found->first();
    // The reason phrase is always "Status", and every reply closes the connection.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\nConnection: close\r\n";
    // With the default -2 the length is computed: a 1000-byte body repeated 3 times announces
    // 3000. Any other value is sent as given, so a test can announce a wrong length, and -1 sends
    // none.
    const qint64 length = reply.announcedLength == -2 ? reply.body.size() * reply.bodyRepeat : reply.announcedLength;
    if (length >= 0)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += reply.headers + "\r\n";
    socket->write(head);
    // The writer owns the rest of this reply and closes the socket when done.
    new BodyWriter(socket, reply.body, reply.bodyRepeat, m_slices);
    return true;
}

void UpdateServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

ThreadedUpdateServer::ThreadedUpdateServer() : m_thread(new QThread)
{
    // Building the certificates here runs openssl on the calling thread, before the server thread
    // asks for them.
    TestCertificates::shared(); // made here, not on the server's thread
    m_thread->start();
    QObject context;
    // invokeMethod on an object living on the new thread runs the lambda there; the blocking
    // connection waits, so m_server and m_baseUrl are set when the constructor returns.
    context.moveToThread(m_thread);
    QMetaObject::invokeMethod(&context, [this] {
        m_server = new UpdateServer;
        m_baseUrl = m_server->baseUrl();
    }, Qt::BlockingQueuedConnection);
}

ThreadedUpdateServer::~ThreadedUpdateServer()
{
    // The server is deleted on its own thread while that thread's event loop still runs; quitting
    // first would leave the blocking call with no loop to serve it.
    QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void ThreadedUpdateServer::serve(const QString &path, QList<UpdateServer::Reply> replies)
{
    // Capturing by reference holds because the call blocks until the lambda has run.
    QMetaObject::invokeMethod(m_server, [&] { m_server->serve(path, replies); }, Qt::BlockingQueuedConnection);
}

qint64 ThreadedUpdateServer::slicesWritten() const
{
    qint64 slices = 0;
    // The counter is read on the server thread, where the writers change it.
    QMetaObject::invokeMethod(m_server, [&] { slices = m_server->slicesWritten(); }, Qt::BlockingQueuedConnection);
    return slices;
}

} // namespace pylora::test
