#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

#include <exception>

namespace pylora::platform {
class GatewayServiceManaging;
}

namespace pylora::lifecycle {

// The lifecycle's user-defaults keys.
namespace keys {
inline const QString DesiredRunning = QStringLiteral("gateway.desiredRunning");
inline const QString RecoveryPaused = QStringLiteral("gateway.recoveryPaused");
inline const QString StartupFailure = QStringLiteral("gateway.startupFailure");
inline const QString RecoveryAttempts = QStringLiteral("gateway.recoveryAttempts");
inline const QString RecoveryInputs = QStringLiteral("gateway.recoveryInputs");
inline const QString LastSuccessfulBundle = QStringLiteral("gateway.lastSuccessfulBundle");
inline const QString LastSuccessfulBuild = QStringLiteral("gateway.lastSuccessfulBuild");
} // namespace keys

// Registers (or unregisters) through `service`, keeping it alive until the call ends.
QCoro::Task<> callService(std::shared_ptr<platform::GatewayServiceManaging> service, bool registering);

} // namespace pylora::lifecycle
