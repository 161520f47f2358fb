#include "OverviewAccent.h"

namespace pylora::management {

using Status = gateway::GatewayStatusModel::State;
using Service = platform::GatewayServiceStatus;

bool isServiceOff(const ServiceAccentInputs &inputs)
{
    return !inputs.desiredRunning && inputs.lifecycleState == Service::NotRegistered && !inputs.hasHealth;
}

AccentColor heroAccent(const ServiceAccentInputs &inputs)
{
    if (isServiceOff(inputs) || inputs.isWorking || inputs.stopping)
        return AccentColor::secondaryText;
    if (inputs.lifecycleState == Service::RequiresApproval)
        return AccentColor::warning;
    switch (inputs.status) {
    case Status::ready:
        return AccentColor::successIndicator;
    case Status::degraded:
        return AccentColor::warning;
    case Status::offline:
        return AccentColor::error;
    case Status::checking:
        break;
    }
    return AccentColor::secondaryText;
}

AccentColor serviceAccent(const ServiceAccentInputs &inputs)
{
    if (inputs.isWorking || inputs.stopping)
        return AccentColor::secondaryText;
    if (inputs.startupPhase == QStringLiteral("正在检查"))
        return AccentColor::secondaryText;
    const Service state = inputs.lifecycleState;
    if (state == Service::Enabled && inputs.status == Status::degraded)
        return AccentColor::warning;
    if (state == Service::NotRegistered || state == Service::NotFound)
        return AccentColor::secondaryText;
    if (state == Service::RequiresApproval)
        return AccentColor::warning;
    // Enabled from here on.
    if (!inputs.desiredRunning)
        return AccentColor::warning;
    switch (inputs.status) {
    case Status::ready:
        return AccentColor::successText;
    case Status::offline:
        return AccentColor::error;
    case Status::checking:
    case Status::degraded:
        break;
    }
    return AccentColor::secondaryText;
}

} // namespace pylora::management
