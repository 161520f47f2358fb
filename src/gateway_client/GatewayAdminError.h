#pragma once

#include "common/Error.h"

#include <QNetworkReply>
#include <QString>

#include <optional>

namespace pylora::gateway {

// The admin client's error; its description is the text shown to the user.
class GatewayAdminError : public Error {
public:
    enum class Kind { server, sessionRejected, invalidResponse, localAdminCredentialUnavailable };

    static GatewayAdminError server(const QString &message, int httpStatus = 0)
    {
        GatewayAdminError error{Kind::server, message, {}};
        error.m_httpStatus = httpStatus;
        return error;
    }
    static GatewayAdminError sessionRejected(const QString &code, const QString &message)
    {
        return {Kind::sessionRejected, message, code};
    }
    static GatewayAdminError invalidResponse();
    // `cause` says why the token could not be used (never the token itself).
    static GatewayAdminError localAdminCredentialUnavailable(const QString &cause = {});

    Kind kind() const { return m_kind; }
    // The Gateway's code of a rejected session command; empty otherwise.
    const QString &code() const { return m_code; }
    const QString &message() const { return description(); }
    // What went wrong below the user's text, for the log; empty where there is nothing more.
    const QString &cause() const { return m_cause; }
    // The HTTP status of the failed reply this error was read from; 0 where none was given.
    int httpStatus() const { return m_httpStatus; }

private:
    GatewayAdminError(Kind kind, const QString &message, QString code)
        : Error(message), m_kind(kind), m_code(std::move(code)) {}

    Kind m_kind;
    QString m_code;
    QString m_cause;
    int m_httpStatus = 0;
};

// The Gateway's error body {"error": {"message", "code"?}}.
struct GatewayErrorBody {
    QString message;
    std::optional<QString> code;

    // Nothing for a body of another form.
    static std::optional<GatewayErrorBody> decode(const QByteArray &body);
};

// A request that never got an HTTP reply: not listening, timed out, connection lost.
class GatewayTransportError : public Error {
public:
    explicit GatewayTransportError(QNetworkReply::NetworkError error);
    QNetworkReply::NetworkError error() const { return m_error; }
    // The request went out and no answer came in time: the Gateway may have acted on it.
    bool isTimeout() const;

private:
    QNetworkReply::NetworkError m_error;
};

} // namespace pylora::gateway
