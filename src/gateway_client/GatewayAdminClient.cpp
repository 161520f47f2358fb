#include "GatewayAdminClient.h"

#include "LocalAdminCredentialStore.h"
#include "LoopbackHttp.h"
#include "common/Async.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcGatewayHttp, "pylora.gateway.http", QtInfoMsg)

namespace pylora::gateway {

using namespace std::chrono_literals;

namespace {

// The general reading of a failed reply: the Gateway's message, else a fixed text.
[[noreturn]] void throwFailure(int status, const QByteArray &body, const GatewayAdminClient::FailureMapping &mapFailure)
{
    if (mapFailure)
        mapFailure(status, body);
    if (const auto error = GatewayErrorBody::decode(body))
        throw GatewayAdminError::server(error->message, status);
    throw GatewayAdminError::server(QStringLiteral("Gateway 请求失败。"), status);
}

} // namespace

GatewayAdminClient::GatewayAdminClient(QUrl baseUrl, Options options, QObject *parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_encodedBase(m_baseUrl.toEncoded(QUrl::StripTrailingSlash)), m_network(detail::loopbackNetwork(options.network)),
      m_options(std::move(options))
{
    if (!m_options.readCredential) {
        // The path is fixed for the client's life; the token is asked for on every request.
        m_options.readCredential = [store = LocalAdminCredentialStore()] { return store.readToken(); };
    }
    if (!m_options.listenerOwner)
        m_options.listenerOwner = [](quint16 port) { return platform::loopbackListenerOwner(port); };
    if (m_baseUrl.host() == QLatin1String("127.0.0.1") && m_baseUrl.port() > 0)
        m_loopbackPort = quint16(m_baseUrl.port());
}

GatewayAdminClient::~GatewayAdminClient() = default;

QUrl GatewayAdminClient::loopbackUrl(int port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

QString GatewayAdminClient::defaultReadCredential()
{
    return LocalAdminCredentialStore().readToken();
}

QString GatewayAdminClient::pathSegment(const QString &identifier)
{
    // Dot segments would be resolved away by the server and an empty one would name the
    // collection, so neither can stand for an identifier.
    if (identifier.isEmpty() || identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        throw GatewayAdminError::invalidResponse();
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

void GatewayAdminClient::cancelAllRequests()
{
    const auto replies = m_inFlight;
    for (QNetworkReply *reply : replies) {
        reply->setProperty(detail::cancelledProperty, true);
        reply->abort();
    }
}

QCoro::Task<QByteArray> GatewayAdminClient::send(QString path, QByteArray method, std::optional<QByteArray> body,
                                                 QList<QueryItem> query, Cancellation token, FailureMapping mapFailure,
                                                 std::optional<std::chrono::milliseconds> timeout)
{
    QPointer<GatewayAdminClient> self(this);
    // The frame keeps its own copy of the gate, so the gate outlives a client dropped meanwhile.
    const CanSend canSend = m_options.canSend;
    if (canSend) {
        const bool open = co_await canSend();
        if (!open || !self)
            throw CancelledError();
    }
    if (token.isCancelled())
        throw CancelledError();

    QByteArray encoded = m_encodedBase + '/' + path.toUtf8();
    if (!query.isEmpty()) {
        QByteArrayList items;
        for (const auto &item : std::as_const(query)) {
            QByteArray text = QUrl::toPercentEncoding(item.name);
            if (item.value)
                text += '=' + QUrl::toPercentEncoding(*item.value);
            items.append(text);
        }
        encoded += '?' + items.join('&');
    }
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (!url.isValid())
        throw GatewayAdminError::invalidResponse();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    const QString credential = m_options.readCredential();
    // Another local user may have taken the port; the token must not reach their program. Asked
    // before every request: the network manager may open a new connection for any of them, and
    // which one it will use is not known before the token is on its way.
    if (m_loopbackPort && m_options.listenerOwner(*m_loopbackPort) == platform::LoopbackListenerOwner::OtherUser)
        throw GatewayAdminError::server(QStringLiteral("Gateway 端口被其他用户的程序占用，已拒绝发送本机管理凭据。"));
    request.setRawHeader("Authorization", "Bearer " + credential.toUtf8());
    // A packed body, which Qt would unpack unasked, could not be checked against its announced
    // length (see endedShort); on loopback packing gains nothing.
    request.setRawHeader("Accept-Encoding", "identity");
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    const auto network = m_network;
    detail::ReplyPointer reply;
    if (body)
        reply.reset(network->sendCustomRequest(request, method, *body));
    else if (method == "GET")
        reply.reset(network->get(request));
    else
        reply.reset(network->sendCustomRequest(request, method));
    m_inFlight.insert(reply.get());

    std::optional<std::chrono::milliseconds> limit;
    if (m_options.deadline)
        limit = m_options.deadline->remaining();
    const auto idleLimit = std::min<std::chrono::milliseconds>(timeout.value_or(m_options.requestTimeout), 60s);
    try {
        co_await detail::awaitReplyWithin(reply.get(), limit, token, idleLimit);
    } catch (...) {
        if (self)
            m_inFlight.remove(reply.get());
        throw;
    }
    if (self)
        m_inFlight.remove(reply.get());

    const auto status = detail::httpStatus(reply.get());
    // A reply cut off after its headers (time-out, cancelAllRequests, lost connection) carries
    // a status but only part of its body: it is a transport failure, not an answer.
    if (!status || detail::failedInTransport(reply.get())) {
        if (reply->property(detail::cancelledProperty).toBool())
            throw CancelledError();
        if (reply->property(detail::timedOutProperty).toBool()) {
            qCDebug(lcGatewayHttp) << method << path << "timed out";
            throw GatewayTransportError(QNetworkReply::TimeoutError);
        }
        qCDebug(lcGatewayHttp) << method << path << "failed:" << reply->error();
        throw GatewayTransportError(reply->error());
    }
    // The connection closed mid-body, though Qt may call the reply complete: whatever its status,
    // neither an answer nor a change the Gateway is known to have made.
    if (detail::endedShort(reply.get())) {
        qCDebug(lcGatewayHttp) << method << path << "reply cut short:" << reply->bytesAvailable() << "bytes of"
                               << reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        throw GatewayTransportError(QNetworkReply::RemoteHostClosedError);
    }

    if (canSend) {
        const bool open = co_await canSend();
        if (!open || !self)
            throw CancelledError();
    }
    if (!self || token.isCancelled())
        throw CancelledError();

    const QByteArray replyBody = reply->readAll();
    if (*status >= 200 && *status <= 299)
        co_return replyBody;
    qCDebug(lcGatewayHttp) << method << path << "answered" << *status;
    throwFailure(*status, replyBody, mapFailure);
}

} // namespace pylora::gateway
