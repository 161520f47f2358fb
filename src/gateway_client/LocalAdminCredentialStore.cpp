#include "LocalAdminCredentialStore.h"

#include "GatewayAdminError.h"
#include "installer/PyloraPaths.h"
#include "installer/UpdateFiles.h"

#include <QStringDecoder>
#include "common/Text.h"

namespace pylora::gateway {

namespace {

constexpr qint64 maximumTokenFileSize = 4096;
constexpr qsizetype tokenLength = 64;

} // namespace

LocalAdminCredentialStore::LocalAdminCredentialStore()
    : m_tokenPath(installer::PyloraPaths::state() + QStringLiteral("/local-admin-token"))
{
}

QString LocalAdminCredentialStore::readToken() const
{
    QByteArray bytes;
    try {
        bytes = installer::UpdateFiles::readRecord(m_tokenPath, maximumTokenFileSize);
    } catch (const Error &) {
        throw GatewayAdminError::localAdminCredentialUnavailable();
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw GatewayAdminError::localAdminCredentialUnavailable();
    const QString token = text.trimmed();
    // Characters, not code units: a code unit count is only a lower bound.
    if (token.size() < tokenLength || graphemeCount(token) != tokenLength)
        throw GatewayAdminError::localAdminCredentialUnavailable();
    return token;
}

} // namespace pylora::gateway
