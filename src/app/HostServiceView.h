#pragma once

#include "HostShellRules.h"

namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}

namespace pylora::app {

// What the shell's rules read of the status and lifecycle models, taken afresh on each redraw.
ServiceView serviceView(const gateway::GatewayStatusModel &status, const lifecycle::GatewayLifecycleModel &lifecycle);

} // namespace pylora::app
