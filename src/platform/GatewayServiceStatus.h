#pragma once

#include <QObject>

namespace pylora::platform {

// The registration state of the Gateway's login service, read by the lifecycle model and shown
// up to the views. Its own namespace carries the meta-object, so the enum reaches QML by name.
namespace gateway_service {
Q_NAMESPACE

enum class GatewayServiceStatus {
    NotRegistered = 0,
    Enabled = 1,
    RequiresApproval = 2, // never reported on this platform
    NotFound = 3,         // no usable definition in the bundle, or a registration whose launcher is gone
};
Q_ENUM_NS(GatewayServiceStatus)

} // namespace gateway_service

using gateway_service::GatewayServiceStatus;

} // namespace pylora::platform
