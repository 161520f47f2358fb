#pragma once

#include <QByteArray>

#include <cstddef>

using EVP_MD_CTX = struct evp_md_ctx_st;

namespace pylora::installer {

// SHA-256 through OpenSSL's libcrypto, which uses the processor's SHA instructions where it
// has them: several times the speed of portable code over the hundreds of megabytes of a
// package and a bundle. Never throws; a failure (no memory) gives an empty digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const void *data, size_t size);
    // The 32-byte digest of what was added, or nothing after a failure; the hash starts anew.
    QByteArray finish();

private:
    EVP_MD_CTX *m_context;
    bool m_ok;
};

} // namespace pylora::installer
