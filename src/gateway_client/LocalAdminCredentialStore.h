#pragma once

#include <QString>

namespace pylora::gateway {

// Reads the Gateway's admin token from "local-admin-token" in the support folder. The app only
// reads the file; the Gateway writes it.
class LocalAdminCredentialStore {
public:
    // The token file of this edition's support folder.
    LocalAdminCredentialStore();
    explicit LocalAdminCredentialStore(QString tokenPath) : m_tokenPath(std::move(tokenPath)) {}

    const QString &tokenPath() const { return m_tokenPath; }

    // The trimmed token of exactly 64 characters. Only a private regular file of this user is
    // read (no link, no FIFO, small); anything else throws localAdminCredentialUnavailable.
    // The file is read on every call: nothing is kept, so a token the Gateway rewrote is never
    // sent stale.
    QString readToken() const;

private:
    QString m_tokenPath;
};

} // namespace pylora::gateway
