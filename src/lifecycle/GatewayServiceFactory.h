#pragma once

#include "SessionGatewayService.h"
#include "platform/GatewayServiceManaging.h"

#include <QCoroTask>
#include <QDBusConnection>

#include <memory>

namespace pylora::lifecycle {

// The edition's service for a bundle: its label, support folder and the XDG_DATA_HOME that
// the launcher must see to derive the same support folder.
platform::GatewayServiceConfiguration gatewayServiceConfiguration(const QString &bundlePath, bool isAcceptance);

std::unique_ptr<SessionGatewayService> makeSessionGatewayService(const platform::GatewayServiceConfiguration &configuration);

// The systemd back end when the session bus has a systemd user manager that answers, else
// the session back end.
QCoro::Task<std::unique_ptr<platform::GatewayServiceManaging>> makeGatewayService(
    platform::GatewayServiceConfiguration configuration, QDBusConnection bus = QDBusConnection::sessionBus());

} // namespace pylora::lifecycle
