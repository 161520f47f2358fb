/*
 * Builds and checks the relay enrollment exchange. Inputs are validated and the fingerprint is
 * derived from the first usable machine-id file, all before anything is sent. enroll then posts
 * one request through a network manager of its own and reads the reply up to a size cap under a
 * timer. Outcomes are classified in a fixed order: time-out, oversize, transport, short body,
 * status, then body. Error bodies become user text through relayFailureMessage, which uses only
 * the relay's error code.
 */
#include "RelayEnrollmentClient.h"

#include "GatewayLifecycleError.h"
#include "GatewaySettings.h"
#include "common/Async.h"
#include "common/Json.h"
#include "common/Text.h"
#include "gateway_client/GatewayAdminError.h"
#include "gateway_client/LoopbackHttp.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <algorithm>
#include <memory>

Q_LOGGING_CATEGORY(lcRelay, "pylora.lifecycle.relay", QtInfoMsg)

namespace pylora::lifecycle {

namespace {

const QString EnrollmentPath = QStringLiteral("v1/hosts/enroll");
// Counted in graphemes, not UTF-16 units, when a route id is checked in enroll.
constexpr qsizetype MaximumRouteIdLength = 200;
// The length of both an enrollment code and a host credential.
constexpr qsizetype HexTokenLength = 64;

// Versioned so that a later way of deriving the fingerprint cannot collide with this one.
constexpr char FingerprintLabel[] = "pylora-relay-machine-v1:";
// sizeof counts the terminating null, so the label itself is 24 bytes. Changing its text changes
// every machine's fingerprint.
static_assert(sizeof(FingerprintLabel) - 1 == 24);

// A machine-id file is 32 hex digits and a line end; anything much longer is not one.
constexpr qint64 MaximumMachineIdFileSize = 64;

bool isAsciiHexDigit(QChar c)
{
    // QChar::isDigit would also take the full-width digits, which no relay would match.
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isHexToken(const QString &text)
{
    // The size test runs first, so the digit scan only ever sees 64 characters.
    return text.size() == HexTokenLength && std::all_of(text.begin(), text.end(), isAsciiHexDigit);
}

// The machine identity in canonical UUID form, or nothing for a missing, unreadable, empty,
// "uninitialized" or malformed file.
std::optional<QString> machineIdentity(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit is requested, so a 65-byte read shows the file is too long without
    // reading all of it.
    const QByteArray bytes = file.read(MaximumMachineIdFileSize + 1);
    if (bytes.size() > MaximumMachineIdFileSize)
        return std::nullopt;
    // Trimming drops the line end and lower-casing makes an upper-case file give the same
    // fingerprint.
    const QString id = QString::fromLatin1(bytes).trimmed().toLower();
    if (id.size() != 32 || !std::all_of(id.begin(), id.end(), isAsciiHexDigit))
        return std::nullopt;
    // The null identity would be shared by every machine that has it.
    if (std::all_of(id.begin(), id.end(), [](QChar c) { return c == u'0'; }))
        return std::nullopt;
    // Groups of 8-4-4-4-12 digits: 32 digits become 36 characters with four hyphens.
    return id.left(8) + u'-' + id.mid(8, 4) + u'-' + id.mid(12, 4) + u'-' + id.mid(16, 4) + u'-' + id.mid(20);
}

QString timeoutMessage()
{
    // Used only for a time-out, when the relay may have acted on the request even though no reply
    // arrived.
    return QStringLiteral("登记结果可能已生效。请先联系运营者核对，不要直接重复登记。");
}

QUrl enrollmentTarget(const QUrl &baseURL)
{
    QUrl target = baseURL;
    QString path = baseURL.path();
    // An empty base path becomes "/v1/hosts/enroll", and a base path "/r" becomes
    // "/r/v1/hosts/enroll".
    if (!path.endsWith(u'/'))
        path += u'/';
    target.setPath(path + EnrollmentPath);
    return target;
}

QNetworkRequest enrollmentRequest(const QUrl &target, const RelayEnrollmentClient::Options &options)
{
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A 3xx reply is not followed. It reaches the status check in enroll and fails there as a
    // non-2xx status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Always sent to the network and never stored in the cache, so no earlier or later request
    // sees this exchange.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_3OrLater);
    // When given, these replace the default configuration's trusted certificates. Otherwise those
    // defaults stay.
    if (options.caCertificates)
        tls.setCaCertificates(*options.caCertificates);
    request.setSslConfiguration(tls);
    return request;
}

struct LaterDeleter {
    // Deletes through the event loop rather than at once.
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

// Members are joined by hand to keep the declared order. A QJsonObject would sort its keys. The
// output has the form {"version":3,"enrollmentCode":"…",…}.
QByteArray RelayEnrollmentRequest::encode() const
{
    const auto member = [](const char *key, const QJsonValue &value) {
        return '"' + QByteArray(key) + "\":" + json::serialize(value);
    };
    const QByteArrayList members{
        member("version", version),
        member("enrollmentCode", enrollmentCode),
        member("machineFingerprint", machineFingerprint),
        member("hostId", hostId),
        member("hostName", hostName),
        member("gatewayVersion", gatewayVersion),
        member("sessionProtocolVersion", sessionProtocolVersion),
    };
    return '{' + members.join(',') + '}';
}

RelayEnrollmentRequest RelayEnrollmentRequest::decode(const QByteArray &bytes)
{
    // Reads the same seven members that encode writes.
    return json::decodeRecord(bytes, [](const json::ObjectReader &reader) {
        RelayEnrollmentRequest request;
        request.version = reader.integer(QStringLiteral("version"));
        request.enrollmentCode = reader.string(QStringLiteral("enrollmentCode"));
        request.machineFingerprint = reader.string(QStringLiteral("machineFingerprint"));
        request.hostId = reader.string(QStringLiteral("hostId"));
        request.hostName = reader.string(QStringLiteral("hostName"));
        request.gatewayVersion = reader.string(QStringLiteral("gatewayVersion"));
        request.sessionProtocolVersion = reader.integer(QStringLiteral("sessionProtocolVersion"));
        return request;
    });
}

RelayEnrollmentResult RelayEnrollmentResult::decode(const QByteArray &bytes)
{
    return json::decodeRecord(bytes, [](const json::ObjectReader &reader) {
        return RelayEnrollmentResult{reader.string(QStringLiteral("routeId")), reader.string(QStringLiteral("hostCredential"))};
    });
}

RelayEnrollmentFailure::ErrorResponse RelayEnrollmentFailure::ErrorResponse::decode(const QByteArray &bytes)
{
    return json::decodeRecord(bytes, [](const json::ObjectReader &reader) {
        // The "error" member must be an object, while its code and message may each be missing.
        return ErrorResponse{reader.record(QStringLiteral("error"), [](const json::ObjectReader &error) {
            return RelayError{error.optionalString(QStringLiteral("code")), error.optionalString(QStringLiteral("message"))};
        })};
    });
}

QUrl normalizeRelayURL(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Compared as typed: QUrl would lower-case the scheme.
    const QLatin1String prefix("https://");
    if (!trimmed.startsWith(prefix))
        throw GatewayLifecycleError::invalidRelayURL();
    // StrictMode refuses characters that tolerant parsing would quietly repair.
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw GatewayLifecycleError::invalidRelayURL();
    // QUrl cannot tell an empty user from none; the typed authority can.
    const QString rest = trimmed.mid(prefix.size());
    const auto authorityEnd = std::find_if(rest.begin(), rest.end(), [](QChar c) { return c == u'/' || c == u'?' || c == u'#'; });
    if (std::find(rest.begin(), authorityEnd, u'@') != authorityEnd)
        throw GatewayLifecycleError::invalidRelayURL();
    if (url.hasQuery() || url.hasFragment())
        throw GatewayLifecycleError::invalidRelayURL();
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != QLatin1String("/"))
        throw GatewayLifecycleError::invalidRelayURL();
    url.setPath(QString());
    if (!url.isValid())
        throw GatewayLifecycleError::invalidRelayURL();
    return url;
}

QString checkEnrollmentCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The check runs after trimming, and the case is kept in the returned code.
    if (!isHexToken(trimmed))
        throw GatewayLifecycleError::invalidEnrollmentCode();
    return trimmed;
}

bool isRelayCredential(const QString &text)
{
    return isHexToken(text);
}

QStringList defaultMachineIdPaths()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

QString machineFingerprint(const QStringList &machineIdPaths)
{
    // The first path that yields a valid identity wins. Later paths are tried only when an earlier
    // one is missing, unreadable or malformed.
    for (const QString &path : machineIdPaths) {
        if (const auto id = machineIdentity(path))
            return hexDigest(QByteArray(FingerprintLabel) + id->toLatin1());
    }
    throw GatewayLifecycleError::configurationUnavailable();
}

QString relayFailureMessage(const QByteArray &body)
{
    const QString fallback = QStringLiteral("Relay 注册失败，请联系运营者核对。");
    std::optional<QString> code;
    // A body that is not an error record, including an empty one, gives the fallback text.
    try {
        code = RelayEnrollmentFailure::ErrorResponse::decode(body).error.code;
    } catch (const json::DecodingError &) {
        return fallback;
    }
    if (!code)
        return fallback;
    static const std::pair<const char *, const char *> texts[] = {
        {"INVALID_REQUEST", "无法完成登记，请检查 App 版本和输入。"},
        {"ENROLLMENT_INVALID", "登记码不可用，请联系运营者核对；如刚发生超时，先确认登记结果。"},
        {"HOST_LIMIT_REACHED", "已达到 Mac 登记上限，请联系运营者释放名额。"},
        {"REGISTRATION_PAUSED", "当前暂停新登记，请稍后联系运营者。"},
        {"RELAY_CAPACITY_REACHED", "当前没有可用登记名额，请联系运营者。"},
        {"RATE_LIMITED", "请求过于频繁，请稍后重试。"},
        {"INTERNAL_ERROR", "暂时无法确认登记结果，请稍后核对。"},
    };
    for (const auto &[known, text] : texts) {
        // Codes are matched exactly and case-sensitively. An unknown code falls through to the
        // fallback.
        if (*code == QLatin1String(known))
            return QString::fromUtf8(text);
    }
    return fallback;
}

QCoro::Task<RelayEnrollmentResult> RelayEnrollmentClient::enroll(QUrl baseURL, QString enrollmentCode, QString hostId,
                                                                 QString hostName, Cancellation token) const
{
    // Copied before the first suspension: the client may be gone when the reply comes.
    const Options options = m_options;
    RelayEnrollmentRequest body;
    // Input errors and fingerprint errors are thrown here, before any connection is made.
    body.enrollmentCode = checkEnrollmentCode(enrollmentCode);
    body.machineFingerprint = options.fingerprint ? options.fingerprint() : machineFingerprint();
    body.hostId = std::move(hostId);
    body.hostName = std::move(hostName);
    // Checked after the synchronous work, so a cancelled call sends nothing.
    token.throwIfCancelled();

    // A manager of its own: nothing of this exchange (connections, TLS sessions, cookies) is
    // shared with or kept for another request. Deleting it aborts and deletes its reply.
    std::unique_ptr<QNetworkAccessManager, LaterDeleter> network(new QNetworkAccessManager);
    // Redirects are refused on the manager as well as on the request.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network->post(enrollmentRequest(enrollmentTarget(baseURL), options), body.encode());

    // Connections end with this frame, before the reply itself goes.
    QObject context;
    QByteArray received;
    bool oversized = false;
    bool timedOut = false;
    // Buffers at most one byte past the limit. With 65000 bytes held, the read asks for 537, and
    // exceeding 65536 clears the buffer and aborts. Later calls do nothing.
    const auto take = [&] {
        if (oversized || !reply->isOpen())
            return;
        received += reply->read(MaximumReplySize + 1 - received.size());
        if (received.size() > MaximumReplySize) {
            oversized = true;
            received.clear();
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &context, take);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &context, [&] {
        // Set before the abort, so the abort's own error is reported as a time-out rather than a
        // transport failure.
        timedOut = true;
        reply->abort();
    });
    limit.start(options.timeout);

    co_await awaitReply(reply, token);
    // Stopped so it cannot abort a finished reply or mark it as timed out.
    limit.stop();
    // Drains what arrived after the last readyRead.
    take();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status = statusAttribute.isValid() ? std::optional(statusAttribute.toInt()) : std::nullopt;
    const QNetworkReply::NetworkError error = reply->error();
    // The time-out is tested first because the timer's abort leaves an error code that would
    // otherwise look like a transport failure.
    if (timedOut || error == QNetworkReply::TimeoutError) {
        qCWarning(lcRelay) << "enrollment timed out";
        throw GatewayLifecycleError::relayServer(timeoutMessage());
    }
    // Tested before the transport check because this code's own abort also sets an error. An error
    // status gives the fallback text, and any other status counts as a bad response.
    if (oversized) {
        qCWarning(lcRelay) << "enrollment reply over" << MaximumReplySize << "bytes, status" << status.value_or(0);
        if (status && (*status < 200 || *status > 299))
            throw GatewayLifecycleError::relayServer(relayFailureMessage({}));
        throw GatewayLifecycleError::invalidRelayResponse();
    }
    // HTTP error statuses come with codes above the network layer's range.
    if (error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError) {
        qCWarning(lcRelay) << "enrollment failed in transport:" << error;
        throw gateway::GatewayTransportError(error);
    }
    // The relay went away mid-body, though Qt may call the reply complete: whatever the status,
    // the connection was lost, as when Qt says so itself.
    if (gateway::detail::endedShort(reply, received.size())) {
        qCWarning(lcRelay) << "enrollment reply cut short after" << received.size() << "bytes";
        throw gateway::GatewayTransportError(QNetworkReply::RemoteHostClosedError);
    }
    // A reply with no transport error but no HTTP status is not a usable answer.
    if (!status)
        throw GatewayLifecycleError::invalidRelayResponse();
    if (*status < 200 || *status > 299) {
        qCWarning(lcRelay) << "enrollment refused with status" << *status;
        // For example, a 429 whose body carries RATE_LIMITED yields that code's text.
        throw GatewayLifecycleError::relayServer(relayFailureMessage(received));
    }

    // A success body of the wrong shape throws json::DecodingError out of enroll.
    RelayEnrollmentResult result = RelayEnrollmentResult::decode(received);
    // The route id must hold 1 to 200 graphemes and the credential must be exactly 64 hex digits.
    if (result.routeId.isEmpty() || graphemeCount(result.routeId) > MaximumRouteIdLength || !isRelayCredential(result.hostCredential))
        throw GatewayLifecycleError::invalidRelayResponse();
    co_return result;
}

} // namespace pylora::lifecycle
