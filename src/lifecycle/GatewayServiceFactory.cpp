/*
 * Builds the gateway service configuration for an edition and picks the back end that manages it.
 * makeGatewayService asks the bus whether a systemd user manager is available and returns the
 * systemd back end with its default unit folder, otherwise the session back end.
 */
#include "GatewayServiceFactory.h"

#include "installer/PyloraPaths.h"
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

std::unique_ptr<SessionGatewayService> makeSessionGatewayService(const platform::GatewayServiceConfiguration &configuration)
{
    return std::make_unique<SessionGatewayService>(configuration);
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
