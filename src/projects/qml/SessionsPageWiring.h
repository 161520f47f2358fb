#pragma once

#include "SessionsPageModel.h"
#include "management/GatewayManagementModel.h"
#include "projects/GatewaySessionModel.h"

#include <memory>

namespace pylora::projects {

// The sessions page over the management model's approved projects: it follows their list and
// re-reads them through the management model.
std::unique_ptr<SessionsPageModel> makeSessionsPage(GatewaySessionModel *sessions, management::GatewayManagementModel *management);

} // namespace pylora::projects
