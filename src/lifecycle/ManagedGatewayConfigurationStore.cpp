#include "ManagedGatewayConfigurationStore.h"

#include "common/Json.h"

#include <QFile>
#include <QFileInfo>

namespace pylora::lifecycle {

namespace {

const QString GatewayFileName = QStringLiteral("gateway.json");

// gateway.json is written by us and holds nothing secret; a cap keeps a runaway file from
// being read whole.
constexpr qint64 MaximumGatewayFileSize = 1024 * 1024;

QByteArray readGatewayFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(file.errorString());
    if (file.size() > MaximumGatewayFileSize)
        throw Error(QStringLiteral("gateway.json is too large"));
    return file.readAll();
}

} // namespace

GatewayNetworkSettings ManagedGatewayConfigurationStore::loadNetworkSettings() const
{
    const QString path = filePath(GatewayFileName);
    if (!QFileInfo::exists(path))
        return defaultNetworkSettings(m_isAcceptance);
    try {
        const auto configuration = ManagedGatewayConfiguration::decode(readGatewayFile(path));
        GatewayNetworkSettings settings;
        settings.deviceName = configuration.deviceName ? *configuration.deviceName : defaultNetworkSettings(m_isAcceptance).deviceName;
        // A stored port beyond int's range cannot be shown or used; it counts as absent.
        const bool portFits = configuration.port && *configuration.port >= 0 && *configuration.port <= 0x7fffffff;
        settings.port = portFits ? int(*configuration.port) : defaultGatewayPort(m_isAcceptance);
        return settings;
    } catch (const Error &) {
        return defaultNetworkSettings(m_isAcceptance);
    }
}

} // namespace pylora::lifecycle
