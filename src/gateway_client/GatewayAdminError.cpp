/*
 * Builds the admin client's errors and decodes the Gateway's error body. Factory methods pair a
 * Kind with the message shown to the user. They add a code, a log-only cause or an HTTP status
 * where the Kind carries one. Transport failures take their text from the Qt network error code
 * instead.
 */
#include "GatewayAdminError.h"

#include "common/Json.h"

namespace pylora::gateway {

GatewayAdminError GatewayAdminError::invalidResponse()
{
    return {Kind::invalidResponse, QStringLiteral("Gateway 返回了无效响应。"), {}};
}

GatewayAdminError GatewayAdminError::localAdminCredentialUnavailable(const QString &cause)
{
    GatewayAdminError error{Kind::localAdminCredentialUnavailable, QStringLiteral("未找到本机管理凭据。请先启动 Gateway 后再重试。"), {}};
    // The cause is set after construction because the private constructor takes only kind, message
    // and code.
    error.m_cause = cause;
    return error;
}

std::optional<GatewayErrorBody> GatewayErrorBody::decode(const QByteArray &body)
{
    try {
        return json::decodeRecord(body, [](const json::ObjectReader &reader) {
            return reader.record(QStringLiteral("error"), [](const json::ObjectReader &error) {
                return GatewayErrorBody{error.string(QStringLiteral("message")), error.optionalString(QStringLiteral("code"))};
            });
        });
    } catch (const json::DecodingError &) {
        // A body that is not JSON, or that lacks an error record with a message string, yields no
        // value instead of an exception.
        return std::nullopt;
    }
}

namespace {

QString transportText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("未能连接到服务器。");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("请求超时。");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("网络连接已中断。");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("未能找到使用指定主机名的服务器。");
    default:
        return QStringLiteral("发生了网络错误。");
    }
}

} // namespace

GatewayTransportError::GatewayTransportError(QNetworkReply::NetworkError error)
    : Error(transportText(error)), m_error(error)
{
}

bool GatewayTransportError::isTimeout() const
{
    // The client reports its own time-outs with this code; Qt's OperationCanceledError says only
    // that something aborted the reply.
    return m_error == QNetworkReply::TimeoutError;
}

} // namespace pylora::gateway
