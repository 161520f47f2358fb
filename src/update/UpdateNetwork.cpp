#include "UpdateNetwork.h"

#include "common/Async.h"
#include "common/PosixError.h"
#include "common/TestHooks.h"
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateFeed.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>
#include <utility>

namespace pylora::update {

namespace {

using Kind = UpdateNetworkError::Kind;

// How much Qt's HTTP thread may hold unread once a transfer is bounded (see startTransfer).
constexpr qint64 ReadAhead = 1 << 20;
// The unread backlog at which a download falls behind and gets that bound.
constexpr qint64 Backlog = 16 * ReadAhead;

// When the reply's read-ahead is bounded: from the start, or once the reader falls behind.
enum class Bound { fromStart, whenBehind };

const UpdateNetworkError *networkError(const std::exception &error) { return dynamic_cast<const UpdateNetworkError *>(&error); }

// Watches one reply: its own deadline, its idle time, an optional byte sink and the guard that
// may stop it. Made outside the coroutine that awaits the reply, so no capturing lambda lives
// in a frame.
class Transfer : public QObject {
public:
    using Sink = std::function<void(const char *data, qint64 size)>;

    Transfer(QNetworkReply *reply, std::chrono::milliseconds total, std::chrono::milliseconds idle, Bound bound)
        : m_reply(reply), m_idleLimit(idle), m_bound(bound)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { timeOut(); });
        m_deadline.start(total);
        if (idle.count() > 0) {
            m_lastActivity = std::chrono::steady_clock::now();
            m_idle.setSingleShot(true);
            connect(&m_idle, &QTimer::timeout, this, &Transfer::checkIdle);
            connect(m_reply, &QNetworkReply::metaDataChanged, this, &Transfer::touch);
            connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::touch);
            m_idle.start(idle);
        }
    }

    // Reads the body as it arrives into `sink`; `limit` bytes at most (more stops the transfer
    // with `overflow`), and a Content-Length other than `announced` (when not negative) too.
    void stream(Sink sink, qint64 limit, qint64 announced, std::function<void()> overflow)
    {
        m_sink = std::move(sink);
        m_limit = limit;
        m_announced = announced;
        m_overflow = std::move(overflow);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &Transfer::checkLength);
        connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::drain);
    }

    // Takes what is still buffered once the reply finished.
    void finish()
    {
        if (m_sink && !m_stopped)
            drain();
        if (m_sink && !m_stopped)
            deliver();
    }

    bool timedOut() const { return m_timedOut; }
    bool stopped() const { return m_stopped; }
    // Ended on purpose once its status was known and not 200: the status is the answer.
    bool refused() const { return m_refused; }
    const std::exception_ptr &sinkError() const { return m_sinkError; }

private:
    // Bytes reach the sink in pieces of this size (the rest at the end): the reply offers a few
    // KiB at a time, and passing each on as it comes costs a system call apiece.
    static constexpr qint64 Piece = 1 << 20;

    void timeOut()
    {
        m_timedOut = true;
        m_reply->abort();
    }
    void touch() { m_lastActivity = std::chrono::steady_clock::now(); }
    // Qt's own transfer time-out restarts a timer through a queued call for every piece the
    // reply receives; here the timer is re-armed only when it fires, for the idle time left.
    // The monotonic clock, as Qt's timer had: time asleep is not idle time of the link.
    void checkIdle()
    {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_lastActivity);
        if (idle >= m_idleLimit) {
            timeOut();
            return;
        }
        m_idle.start(m_idleLimit - idle);
    }
    void stop(std::function<void()> reason)
    {
        if (m_stopped)
            return;
        m_stopped = true;
        if (reason)
            reason();
        m_reply->abort();
    }
    bool isSuccess() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200; }
    // The body of a refusal is not the package; only its status counts, so the transfer ends
    // as soon as the status is known, whatever the server would still send.
    bool endIfRefused()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || status.toInt() == 200)
            return false;
        stop([this] { m_refused = true; });
        return true;
    }
    void checkLength()
    {
        if (endIfRefused() || !isSuccess())
            return;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (m_announced >= 0 && length.isValid() && length.toLongLong() > 0 && length.toLongLong() != m_announced)
            stop(m_overflow);
    }
    void drain()
    {
        if (m_stopped || !m_reply->isOpen() || endIfRefused())
            return;
        if (m_buffer.size() < Piece)
            m_buffer.resize(Piece);
        if (m_bound == Bound::whenBehind && m_reply->readBufferSize() == 0 && m_reply->bytesAvailable() > Backlog)
            m_reply->setReadBufferSize(ReadAhead);
        const bool success = isSuccess();
        // Reading only what is there: with a bound, a read past the end still sends Qt's HTTP
        // thread a note of freed space.
        for (qint64 available = m_reply->bytesAvailable(); available > 0; available = m_reply->bytesAvailable()) {
            const qint64 got = m_reply->read(m_buffer.data() + m_filled, std::min(available, Piece - m_filled));
            if (got <= 0)
                return;
            // A reply that is not HTTP has no status to end it by; its body is not the package.
            if (!success)
                continue;
            m_total += got;
            if (m_total > m_limit) {
                stop(m_overflow);
                return;
            }
            m_filled += got;
            if (m_filled == Piece && !deliver())
                return;
        }
    }
    bool deliver()
    {
        if (m_filled == 0)
            return true;
        const qint64 size = std::exchange(m_filled, 0);
        try {
            m_sink(m_buffer.constData(), size);
        } catch (...) {
            m_sinkError = std::current_exception();
            stop({});
            return false;
        }
        return true;
    }

    QNetworkReply *m_reply;
    QTimer m_deadline;
    QTimer m_idle;
    std::chrono::milliseconds m_idleLimit;
    Bound m_bound;
    std::chrono::steady_clock::time_point m_lastActivity;
    Sink m_sink;
    qint64 m_limit = 0;
    qint64 m_announced = -1;
    qint64 m_total = 0;
    qint64 m_filled = 0; // bytes in m_buffer not yet handed to the sink
    QByteArray m_buffer;
    std::function<void()> m_overflow;
    std::exception_ptr m_sinkError;
    bool m_timedOut = false;
    bool m_stopped = false;
    bool m_refused = false;
};

std::optional<int> replyStatus(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

std::shared_ptr<bool> sharedFlag() { return std::make_shared<bool>(false); }

void writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw PosixError(errno);
        }
        data += written;
        size -= written;
    }
}

struct Started {
    std::unique_ptr<QNetworkReply> reply;
    std::unique_ptr<Transfer> transfer;
    std::shared_ptr<bool> sslFailure = sharedFlag();
    std::shared_ptr<bool> overflow = sharedFlag();
};

// Qt's HTTP thread reads ahead without limit unless told; a bound makes it stop taking bytes
// from the socket once that much waits unread, so the guards act on what arrives. A bound
// costs Qt two queued calls for each few KiB it hands over, so a download, whose reader keeps
// up, gets it only once the reader falls behind.
Started startTransfer(QNetworkAccessManager *session, const QNetworkRequest &request, std::chrono::milliseconds total, Bound bound)
{
    Started started;
    // The request's transfer time-out is kept by the Transfer itself (see checkIdle).
    QNetworkRequest quiet = request;
    quiet.setTransferTimeout(0);
    started.reply.reset(session->get(quiet));
    if (bound == Bound::fromStart)
        started.reply->setReadBufferSize(ReadAhead);
    auto ssl = started.sslFailure;
    QObject::connect(started.reply.get(), &QNetworkReply::sslErrors, started.reply.get(), [ssl](const QList<QSslError> &) { *ssl = true; });
    started.transfer = std::make_unique<Transfer>(started.reply.get(), total, std::chrono::milliseconds(request.transferTimeout()), bound);
    return started;
}

// Turns a finished reply into the error it carries, or nothing for a completed reply.
std::exception_ptr failureOf(const Started &started)
{
    if (const auto &sinkError = started.transfer->sinkError())
        return sinkError;
    if (*started.overflow)
        return std::make_exception_ptr(UpdateNetworkError(Kind::cancelled, QStringLiteral("transfer stopped by the size guard")));
    const auto error = started.reply->error();
    if (error == QNetworkReply::NoError)
        return {};
    // Our deadline aborted it: a time-out, whatever status the reply carried.
    const bool timedOut = started.transfer->timedOut();
    if (!timedOut) {
        if (started.transfer->refused())
            return {};
        // An HTTP error status still delivered a reply: the caller judges its status. A 2xx
        // carrying an error (a body that was cut or failed to decompress) is a failed transfer.
        const auto status = replyStatus(started.reply.get());
        if (status && (*status < 200 || *status > 299) && error >= QNetworkReply::ContentAccessDenied)
            return {};
    }
    return std::make_exception_ptr(UpdateNetworkError::fromReply(error, started.reply->errorString(), *started.sslFailure, timedOut));
}

void streamInto(Started &started, int fd, qint64 expectedSize)
{
    auto overflow = started.overflow;
    started.transfer->stream(
        [fd, first = true](const char *data, qint64 size) mutable {
            writeAll(fd, data, size);
            if (std::exchange(first, false))
                testhooks::stopPoint("downloading");
        },
        expectedSize, expectedSize, [overflow] { *overflow = true; });
}

void collectInto(Started &started, QByteArray *body, qint64 cap)
{
    auto overflow = started.overflow;
    started.transfer->stream([body](const char *data, qint64 size) { body->append(data, size); }, cap, -1,
                             [overflow] { *overflow = true; });
}

} // namespace

UpdateNetworkError UpdateNetworkError::fromReply(QNetworkReply::NetworkError error, const QString &text, bool sslFailure, bool timedOut)
{
    if (timedOut)
        return {Kind::timedOut, text};
    if (sslFailure)
        return {Kind::untrustedCertificate, text};
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out of the request
        return {Kind::timedOut, text};
    case QNetworkReply::RemoteHostClosedError: return {Kind::connectionLost, text};
    case QNetworkReply::ConnectionRefusedError: return {Kind::cannotConnectToHost, text};
    case QNetworkReply::HostNotFoundError: return {Kind::cannotFindHost, text};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return {Kind::notConnectedToInternet, text};
    case QNetworkReply::SslHandshakeFailedError: return {Kind::untrustedCertificate, text};
    case QNetworkReply::UnknownNetworkError:
        // OpenSSL's "unexpected eof while reading": the peer dropped TLS without close_notify.
        if (text.contains(QLatin1String("eof"), Qt::CaseInsensitive))
            return {Kind::tlsClosedWithoutNotify, text};
        return {Kind::other, text};
    default: return {Kind::other, text};
    }
}

bool isRetryableUpdateError(const std::exception &error)
{
    if (const auto *http = dynamic_cast<const UpdateCheckHTTPError *>(&error)) {
        const auto status = http->statusCode();
        return status && (*status == 502 || *status == 503 || *status == 504);
    }
    if (const auto *network = networkError(error)) {
        switch (network->kind()) {
        case Kind::timedOut:
        case Kind::connectionLost:
        case Kind::cannotConnectToHost:
        case Kind::cannotFindHost:
        case Kind::tlsClosedWithoutNotify: return true;
        default: return false;
        }
    }
    return false;
}

bool isSecureConnectionFailure(const std::exception &error)
{
    const auto *network = networkError(error);
    return network && network->kind() == Kind::untrustedCertificate;
}

bool isNotConnectedToInternet(const std::exception &error)
{
    const auto *network = networkError(error);
    return network && network->kind() == Kind::notConnectedToInternet;
}

QString checkFailureMessage(const std::exception &error)
{
    if (isSecureConnectionFailure(error))
        return QStringLiteral("无法验证更新服务的安全连接。请检查系统日期、网络或代理设置后重试。");
    if (isNotConnectedToInternet(error))
        return QStringLiteral("当前未连接网络，联网后可再次检查。");
    if (networkError(error))
        return QStringLiteral("暂时无法连接更新服务，请稍后再试。");
    if (dynamic_cast<const UpdateCheckHTTPError *>(&error))
        return QStringLiteral("更新服务暂不可用，请稍后再试。");
    if (const auto *update = dynamic_cast<const installer::MacUpdateError *>(&error))
        return update->message();
    return QStringLiteral("暂时无法检查更新，请稍后再试。");
}

QString downloadFailureMessage(const std::exception &error)
{
    if (isSecureConnectionFailure(error))
        return QStringLiteral("无法验证下载服务的安全连接，请检查系统日期、网络或代理设置后重试。");
    if (networkError(error) || dynamic_cast<const UpdateCheckHTTPError *>(&error))
        return QStringLiteral("暂时无法下载更新，请稍后重试。");
    if (const auto *update = dynamic_cast<const installer::MacUpdateError *>(&error))
        return update->message();
    return QStringLiteral("更新暂未完成，请稍后重试；如仍无法完成，可从官网下载更新。");
}

QString checkFailureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &known) {
        return checkFailureMessage(known);
    } catch (...) {
        return QStringLiteral("暂时无法检查更新，请稍后再试。");
    }
}

QString downloadFailureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &known) {
        return downloadFailureMessage(known);
    } catch (...) {
        return QStringLiteral("更新暂未完成，请稍后重试；如仍无法完成，可从官网下载更新。");
    }
}

UpdateNetwork UpdateNetwork::configured()
{
    UpdateNetwork network{QStringLiteral(PYLORA_UPDATE_FEED_URL),
                          {QStringLiteral(PYLORA_UPDATE_WEB_HOST), QStringLiteral(PYLORA_UPDATE_DOWNLOAD_HOST)}};
#ifdef PYLORA_TEST_HOOKS
    if (const QString authority = qEnvironmentVariable("PYLORA_TEST_UPDATE_CA"); !authority.isEmpty())
        network.extraCertificates = QSslCertificate::fromPath(authority, QSsl::Pem);
    if (const QString server = qEnvironmentVariable("PYLORA_TEST_UPDATE_SERVER"); !server.isEmpty()) {
        network.localServerHost = server.section(QLatin1Char(':'), 0, -2);
        network.localServerPort = server.section(QLatin1Char(':'), -1).toInt();
    }
#endif
    return network;
}

QNetworkRequest UpdateNetwork::request(const QUrl &url, std::chrono::milliseconds timeout) const
{
    QUrl target = url;
    if (!localServerHost.isEmpty() && feedHosts.contains(url.host())) {
        target.setHost(localServerHost);
        target.setPort(localServerPort);
    }
    QNetworkRequest request(target);
    if (target != url)
        request.setPeerVerifyName(url.host());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // A redirect could leave the allowed hosts: a 3xx is a failed reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(timeout.count()));
    if (!extraCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraCertificates);
        request.setSslConfiguration(tls);
    }
    return request;
}

QCoro::Task<FeedReply> fetchFeed(QNetworkRequest request, QNetworkAccessManager *session, qint64 cap,
                                 std::chrono::milliseconds totalTimeout, Cancellation token)
{
    token.throwIfCancelled();
    Started started = startTransfer(session, request, totalTimeout, Bound::fromStart);
    FeedReply reply;
    collectInto(started, &reply.body, cap);
    co_await awaitReply(started.reply.get(), token);
    started.transfer->finish();
    if (*started.overflow)
        throw installer::MacUpdateError(QStringLiteral("更新列表无效。"));
    if (const auto failure = failureOf(started))
        std::rethrow_exception(failure);
    reply.status = replyStatus(started.reply.get());
    co_return reply;
}

QCoro::Task<std::optional<int>> fetchDownload(QNetworkRequest request, QNetworkAccessManager *session, int fd, qint64 expectedSize,
                                              std::chrono::milliseconds totalTimeout, Cancellation token)
{
    token.throwIfCancelled();
    Started started = startTransfer(session, request, totalTimeout, Bound::whenBehind);
    streamInto(started, fd, expectedSize);
    co_await awaitReply(started.reply.get(), token);
    started.transfer->finish();
    if (const auto failure = failureOf(started))
        std::rethrow_exception(failure);
    co_return replyStatus(started.reply.get());
}

} // namespace pylora::update
