#pragma once

#include "common/ColorRole.h"
#include "gateway_client/GatewayStatusModel.h"
#include "platform/GatewayServiceStatus.h"

#include <QObject>
#include <QString>

// The two colours of the overview page that tell at a glance how the Gateway service stands:
// the readiness card's accent and the service card's status colour.
namespace pylora::management {

// What the accents are computed from, as the page observes it.
struct ServiceAccentInputs {
    gateway::GatewayStatusModel::State status = gateway::GatewayStatusModel::State::checking;
    bool hasHealth = false;
    platform::GatewayServiceStatus lifecycleState = platform::GatewayServiceStatus::NotRegistered;
    bool isWorking = false;
    bool stopping = false;
    bool startupChecking = false;
    bool desiredRunning = true;
};

// The service is wanted off, not registered, and no Gateway answers.
bool isServiceOff(const ServiceAccentInputs &inputs);
// The readiness card's accent (its symbol, and its backing at 9 % opacity).
ColorRole heroAccent(const ServiceAccentInputs &inputs);
// The service card's status label colour.
ColorRole serviceAccent(const ServiceAccentInputs &inputs);

} // namespace pylora::management
