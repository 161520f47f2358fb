#pragma once

#include "common/Cancellation.h"
#include "gateway_client/GatewayDiagnostics.h"
#include "gateway_client/GatewayHealth.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcLifecycle)

namespace pylora::lifecycle {

using gateway::GatewayRuntimeIdentity;

// The app's own startup log, "host-startup.log" in `directory` (the support folder's Logs):
// one line per event, "<UTC time, whole seconds, Z> <message>", rotated once to ".1" above
// 2 MiB. Folder 0700, file 0600. Appending never fails the caller.
struct GatewayStartupLog {
    QString directory;

    static constexpr qint64 RotationSize = 2 * 1024 * 1024;
    QString filePath() const { return directory + QStringLiteral("/host-startup.log"); }
    void append(const QString &message) const;
};

// Timing and recovery limits of the startup sequence (seconds).
struct GatewayStartupPolicy {
    double readinessTimeout = 30;
    double retryInterval = 0.5;
    double gracePeriod = 15;
    double recoveryWindow = 600;
    int maximumAttempts = 2;
};

// A Gateway found answering on the configured port.
struct GatewayRunningInstance {
    gateway::GatewayHealth health;
    std::optional<GatewayRuntimeIdentity> runtime;
};

// Who answers on the port: nothing (none), a Gateway (its health and identity), or something
// else (GatewayStartupError::portConflict). Both requests share `timeout`; time used up
// between them, or a health request that fails without a reply, throws
// gateway::GatewayTransportError; cancellation throws CancelledError.
QCoro::Task<std::optional<GatewayRunningInstance>> probeRunningGateway(int port, std::chrono::milliseconds timeout,
                                                                       Cancellation token = {});

// The bundle's files the login service and the Gateway need, in order: the service
// definition, the launcher, the runtime, the script, the native module, the build identifier.
// Throws GatewayStartupError::missingResource with the first missing file's name.
void verifyBundledResources(const QString &bundlePath, bool isAcceptance);

// "Contents/Resources/Gateway/build-id", trimmed; nothing when it cannot be read.
std::optional<QString> readBundledBuildIdentifier(const QString &bundlePath);

// Why the app at `bundlePath` may not manage the Gateway from there: a read-only volume, or a
// place other than /opt/<appName>.app or ~/Applications/<appName>.app (links resolved).
std::optional<QString> installationLocationProblem(const QString &bundlePath, const QString &homeDirectory,
                                                   bool volumeIsReadOnly, const QString &appName);
// The same for the running app.
std::optional<QString> currentInstallationProblem();
QString installationProblemText();

// Connection failures that pass: timed out, connection lost, refused, no network.
bool isTransientConnectionError(const std::exception &error);
bool isTransientConnectionError(std::exception_ptr error);

} // namespace pylora::lifecycle
