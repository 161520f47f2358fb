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
    // The file is looked at on every call but read again only when it has changed (its device,
    // inode, size, mode, owner or times); the last token read is kept for the whole process.
    QString readToken() const;

private:
    QString m_tokenPath;
};

} // namespace pylora::gateway
