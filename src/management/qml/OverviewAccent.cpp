/*
 * Turns what the overview page observes of the Gateway service into a colour role for each of two
 * cards. Both functions check their inputs in a fixed order and return at the first match, so an
 * earlier check outranks every later one: busy or off states first, then the service's
 * registration, then the Gateway's reported status. isServiceOff feeds only the readiness card.
 */
#include "OverviewAccent.h"

namespace pylora::management {

using Status = gateway::GatewayStatusModel::State;
using Service = platform::GatewayServiceStatus;

bool isServiceOff(const ServiceAccentInputs &inputs)
{
    return !inputs.desiredRunning && inputs.lifecycleState == Service::NotRegistered && !inputs.hasHealth;
}

ColorRole heroAccent(const ServiceAccentInputs &inputs)
{
    // Off, working or stopping outrank every status, so a Gateway that still answers during a stop
    // shows grey rather than green.
    if (isServiceOff(inputs) || inputs.isWorking || inputs.stopping)
        return ColorRole::SecondaryText;
    // The approval wait outranks status: a ready Gateway whose service RequiresApproval still
    // shows Warning.
    if (inputs.lifecycleState == Service::RequiresApproval)
        return ColorRole::Warning;
    switch (inputs.status) {
    case Status::ready:
        return ColorRole::SuccessIndicator;
    case Status::degraded:
        return ColorRole::Warning;
    case Status::offline:
        return ColorRole::Error;
    // checking breaks out to the grey default, which also covers any value the switch does not
    // list.
    case Status::checking:
        break;
    }
    return ColorRole::SecondaryText;
}

ColorRole serviceAccent(const ServiceAccentInputs &inputs)
{
    if (inputs.isWorking || inputs.stopping)
        return ColorRole::SecondaryText;
    if (inputs.startupChecking)
        return ColorRole::SecondaryText;
    const Service state = inputs.lifecycleState;
    // Degraded on an enabled service warns before any other lifecycle check is made.
    if (state == Service::Enabled && inputs.status == Status::degraded)
        return ColorRole::Warning;
    if (state == Service::NotRegistered || state == Service::NotFound)
        return ColorRole::SecondaryText;
    if (state == Service::RequiresApproval)
        return ColorRole::Warning;
    // Enabled from here on.
    if (!inputs.desiredRunning)
        return ColorRole::Warning;
    switch (inputs.status) {
    case Status::ready:
        // The service card uses SuccessText where the readiness card uses SuccessIndicator.
        return ColorRole::SuccessText;
    case Status::offline:
        return ColorRole::Error;
    case Status::checking:
    case Status::degraded:
        break;
    }
    return ColorRole::SecondaryText;
}

} // namespace pylora::management
