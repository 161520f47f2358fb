#include "LocalAdminCredentialStore.h"

#include "GatewayAdminError.h"
#include "common/PrivateFiles.h"
#include "common/Text.h"
#include "installer/PyloraPaths.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <algorithm>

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

QString readTokenFile(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = PrivateFiles::readFile(path, maximumTokenFileSize);
    } catch (const Error &error) {
        throwUnavailable(path, error.description());
    }
    // The token is read for every request; a plain ASCII one (the Gateway's) needs neither the
    // decoder nor the grapheme breaker, the costliest steps after the system calls.
    const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    QString token;
    if (ascii) {
        token = QString::fromLatin1(bytes.trimmed());
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            throwUnavailable(path, QStringLiteral("not UTF-8"));
        token = text.trimmed();
    }
    // Characters, not code units: a code unit count is only a lower bound. Printable ASCII is
    // one character a unit.
    const bool printable = ascii && std::all_of(token.cbegin(), token.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F;
    });
    const qsizetype length = printable ? token.size() : graphemeCount(token);
    if (length != tokenLength)
        throwUnavailable(path, QStringLiteral("%1 characters instead of %2").arg(length).arg(tokenLength));
    return token;
}

} // namespace

LocalAdminCredentialStore::LocalAdminCredentialStore()
    : m_tokenPath(installer::PyloraPaths::state() + QStringLiteral("/local-admin-token"))
{
}

QString LocalAdminCredentialStore::readToken() const
{
    return readTokenFile(m_tokenPath);
}

} // namespace pylora::gateway
