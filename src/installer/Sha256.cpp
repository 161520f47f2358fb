/*
 * Keeps one OpenSSL digest context for the object's whole life. m_ok turns false at the first
 * failed call, after which add does nothing until finish sets the context up again.
 */
#include "Sha256.h"

#include <openssl/evp.h>

namespace pylora::installer {

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256::add(const void *data, size_t size)
{
    if (m_ok && size > 0)
        m_ok = EVP_DigestUpdate(m_context, data, size) == 1;
}

QByteArray Sha256::finish()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // Only a 32-byte result counts; the EVP_MAX_MD_SIZE buffer is cut down to that length.
    const bool done = m_ok && EVP_DigestFinal_ex(m_context, reinterpret_cast<unsigned char *>(digest.data()), &length) == 1 && length == 32;
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
    if (!done)
        return {};
    digest.truncate(int(length));
    return digest;
}

} // namespace pylora::installer
