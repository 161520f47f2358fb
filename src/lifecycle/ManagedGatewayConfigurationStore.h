#pragma once

#include "GatewaySettings.h"

#include <QString>

namespace pylora::lifecycle {

// The Gateway's configuration files in the edition's support folder: gateway.json,
// codex-api.json and generation-api.json. No cache: every call goes to the disk. Writers run
// under the Gateway operation lock; readers rely on the files being replaced atomically.
class ManagedGatewayConfigurationStore {
public:
    ManagedGatewayConfigurationStore(QString directory, bool isAcceptance)
        : m_directory(std::move(directory)), m_isAcceptance(isAcceptance) {}

    const QString &directoryPath() const { return m_directory; }
    bool isAcceptance() const { return m_isAcceptance; }
    QString filePath(const QString &name) const { return m_directory + QLatin1Char('/') + name; }

    // The stored name and port, each falling back to its default; never fails. The stored
    // name is returned as stored, not validated.
    GatewayNetworkSettings loadNetworkSettings() const;

private:
    QString m_directory;
    bool m_isAcceptance = false;
};

} // namespace pylora::lifecycle
