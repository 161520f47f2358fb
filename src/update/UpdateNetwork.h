#pragma once

#include "common/Cancellation.h"
#include "common/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QStringList>

#include <chrono>
#include <exception>
#include <optional>

class QNetworkAccessManager;

namespace pylora::update {

// A reply of the update server other than HTTP 200; no status when the reply was not HTTP.
class UpdateCheckHTTPError : public Error {
public:
    explicit UpdateCheckHTTPError(std::optional<int> statusCode)
        : Error(QStringLiteral("更新服务返回了状态 %1。").arg(statusCode ? QString::number(*statusCode) : QStringLiteral("（无）"))),
          m_statusCode(statusCode) {}
    const std::optional<int> &statusCode() const { return m_statusCode; }

private:
    std::optional<int> m_statusCode;
};

// A transfer that failed below HTTP: the network's own failure, sorted into the kinds the
// update's retry and attention rules tell apart.
class UpdateNetworkError : public Error {
public:
    enum class Kind {
        timedOut, connectionLost, cannotConnectToHost, cannotFindHost, notConnectedToInternet,
        tlsClosedWithoutNotify, // the peer ended TLS without close_notify: a dropped connection
        untrustedCertificate, // the server's certificate failed verification
        cancelled,            // stopped by the transfer's own guard (size)
        other
    };
    UpdateNetworkError(Kind kind, QString detail) : Error(std::move(detail)), m_kind(kind) {}
    Kind kind() const { return m_kind; }

    // Sorts a finished reply's failure; `timedOut` when our own deadline aborted it.
    static UpdateNetworkError fromReply(QNetworkReply::NetworkError error, const QString &text, bool sslFailure, bool timedOut);

private:
    Kind m_kind;
};

bool isRetryableUpdateError(const std::exception &error);
bool isSecureConnectionFailure(const std::exception &error);
bool isNotConnectedToInternet(const std::exception &error);
QString checkFailureMessage(const std::exception &error);
QString downloadFailureMessage(const std::exception &error);
// The same for a stored error (CancelledError and unknown exceptions included).
QString checkFailureMessage(std::exception_ptr error);
QString downloadFailureMessage(std::exception_ptr error);

// Where update requests may go and whom they trust. The built-in values are the build's
// settings; the test build replaces them to reach its local server.
struct UpdateNetwork {
    QString builtInFeedURL;
    QStringList feedHosts; // exactly the web host and the download host
    // Certificates trusted besides the system's (empty outside tests).
    QList<QSslCertificate> extraCertificates;
    // The test build's own update server: requests to an allowed host go to this address
    // instead, and its certificate is still checked against the host name asked for. Empty
    // outside tests.
    QString localServerHost;
    int localServerPort = -1;

    // The build's settings; the test build also reads PYLORA_TEST_UPDATE_CA (a PEM file of
    // certificates to trust) and PYLORA_TEST_UPDATE_SERVER ("<address>:<port>" of its server).
    static UpdateNetwork configured();
    // A GET with the update's policies: no cache, no redirects, no cookies, the given time-out.
    QNetworkRequest request(const QUrl &url, std::chrono::milliseconds timeout) const;
};

// The body of a feed reply that completed, and its status (none: not HTTP).
struct FeedReply {
    std::optional<int> status;
    QByteArray body;
};

// Fetches the feed, reading at most `cap` bytes: a longer body stops the transfer and fails
// with the parser's "更新列表无效。". Errors: UpdateNetworkError, CancelledError.
QCoro::Task<FeedReply> fetchFeed(QNetworkRequest request, QNetworkAccessManager *session, qint64 cap,
                                 std::chrono::milliseconds totalTimeout, Cancellation token);

// Streams a download into `fd` as it arrives. The size guard stops the transfer (a cancelled
// UpdateNetworkError) once more bytes arrive than `expectedSize` or the server announces
// another length. Returns the reply's status (none: not HTTP). Errors: UpdateNetworkError,
// CancelledError, PosixError of the file writes.
QCoro::Task<std::optional<int>> fetchDownload(QNetworkRequest request, QNetworkAccessManager *session, int fd, qint64 expectedSize,
                                              std::chrono::milliseconds totalTimeout, Cancellation token);

} // namespace pylora::update
