/*
 * Copies the status and lifecycle models' current values into a plain ServiceView, so the shell's
 * rule functions decide from values alone; the summary is filled only when gatewayStatusSummary
 * yields one for the lifecycle's registration and desired-running state.
 */
#include "HostServiceView.h"

#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"

namespace pylora::app {

ServiceView serviceView(const gateway::GatewayStatusModel &status, const lifecycle::GatewayLifecycleModel &lifecycle)
{
    ServiceView view;
    view.health = status.state();
    view.hasHealth = status.health().has_value();
    view.registration = lifecycle.state();
    view.desiredRunning = lifecycle.desiredRunning();
    view.isWorking = lifecycle.isWorking();
    view.stopping = lifecycle.stopping();
    view.hasLifecycleError = lifecycle.errorText().has_value();
    if (const auto summary = gateway::gatewayStatusSummary(status, lifecycle.state(), lifecycle.desiredRunning()))
        view.summary = std::pair(summary->title, summary->detail);
    return view;
}

} // namespace pylora::app
