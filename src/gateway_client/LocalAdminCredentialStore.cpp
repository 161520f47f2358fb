#include "LocalAdminCredentialStore.h"

#include "GatewayAdminError.h"
#include "common/PrivateFiles.h"
#include "common/Text.h"
#include "installer/PyloraPaths.h"

#include <QLoggingCategory>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcGatewayCredential, "pylora.gateway.credential")

namespace pylora::gateway {

namespace {

constexpr qint64 maximumTokenFileSize = 4096;
constexpr qsizetype tokenLength = 64;

// The cause goes to the log and stays on the error; it never holds the token's text.
[[noreturn]] void throwUnavailable(const QString &path, const QString &cause)
{
    qCWarning(lcGatewayCredential).noquote() << "The local admin token in" << path << "cannot be used:" << cause;
    throw GatewayAdminError::localAdminCredentialUnavailable(cause);
}

} // namespace

LocalAdminCredentialStore::LocalAdminCredentialStore()
    : m_tokenPath(installer::PyloraPaths::state() + QStringLiteral("/local-admin-token"))
{
}

QString LocalAdminCredentialStore::readToken() const
{
    QByteArray bytes;
    try {
        bytes = PrivateFiles::readFile(m_tokenPath, maximumTokenFileSize);
    } catch (const Error &error) {
        throwUnavailable(m_tokenPath, error.description());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throwUnavailable(m_tokenPath, QStringLiteral("not UTF-8"));
    const QString token = text.trimmed();
    // Characters, not code units: a code unit count is only a lower bound.
    const qsizetype length = graphemeCount(token);
    if (length != tokenLength)
        throwUnavailable(m_tokenPath, QStringLiteral("%1 characters instead of %2").arg(length).arg(tokenLength));
    return token;
}

} // namespace pylora::gateway
