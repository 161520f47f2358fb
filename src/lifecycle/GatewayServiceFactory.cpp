#include "GatewayServiceFactory.h"

#include "installer/PyloraPaths.h"
#include "installer/UpdateFiles.h"
#include "platform/SystemdGatewayService.h"

#include <QFileInfo>

namespace pylora::lifecycle {

platform::GatewayServiceConfiguration gatewayServiceConfiguration(const QString &bundlePath, bool isAcceptance)
{
    const QString support = installer::PyloraPaths::state(isAcceptance);
    return {
        bundlePath,
        installer::PyloraPaths::agent(isAcceptance),
        support,
        QFileInfo(support).absolutePath(),
    };
}

platform::RecordFileAccess gatewayRecordFiles()
{
    return {
        [](const QString &path) { return installer::UpdateFiles::readRecord(path); },
        [](const QString &path, const QByteArray &bytes) { installer::UpdateFiles::writeRecord(path, bytes); },
        [](const QString &path) { installer::UpdateFiles::removeTree(path); },
    };
}

std::unique_ptr<platform::SessionGatewayService> makeSessionGatewayService(const platform::GatewayServiceConfiguration &configuration)
{
    return std::make_unique<platform::SessionGatewayService>(configuration, gatewayRecordFiles());
}

QCoro::Task<std::unique_ptr<platform::GatewayServiceManaging>> makeGatewayService(platform::GatewayServiceConfiguration configuration,
                                                                                   QDBusConnection bus)
{
    const bool systemd = co_await platform::SystemdGatewayService::isAvailable(bus);
    if (systemd)
        co_return std::make_unique<platform::SystemdGatewayService>(configuration, bus, platform::SystemdGatewayService::defaultUnitFolder());
    co_return makeSessionGatewayService(configuration);
}

} // namespace pylora::lifecycle
