#pragma once

#include "GatewayServiceStatus.h"
#include "common/Error.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace pylora::platform {

// The per-user login service that runs the Gateway launcher. The Gateway it starts outlives
// the app; unregistering stops the launcher, the Gateway and every process they started.
//
// Two back ends, chosen at run time by makeGatewayService (lifecycle): a systemd user unit
// driven over D-Bus where the session bus has a user manager (here), else a session back end
// that starts the launcher detached and keeps its registration in the support folder
// (lifecycle/SessionGatewayService, as it names processes with the update code's records).
//
// The service definition in the bundle: "Contents/Library/LaunchAgents/<label>.json", a JSON
// object with
//   "Label"      the service label (must equal the file's label),
//   "Program"    the launcher's path relative to "Contents", e.g.
//                "Library/LaunchServices/PyloraGatewayLauncher" (no "..", not absolute),
//   "KeepAlive"  true to restart the launcher after it fails (systemd back end),
//   "RunAtLoad"  true to start it on registration and at every login.
// The labels are "works.vandrelle.pylora.gateway" and "works.vandrelle.pylora.gateway.acceptance".

// What a back end registers: the bundle holding the definition and the launcher, the edition's
// label, the support folder (for the session back end's record) and the XDG_DATA_HOME that the
// launcher must see so that it derives the app's support folder.
struct GatewayServiceConfiguration {
    QString bundlePath;
    QString label;
    QString supportFolder;
    QString dataHome;
};

struct GatewayServiceDefinition {
    QString label;
    QString program; // relative to Contents
    bool keepAlive = false;
    bool runAtLoad = false;

    static QString relativePath(const QString &label) { return QStringLiteral("Contents/Library/LaunchAgents/") + label + QStringLiteral(".json"); }
    // The definition in `bundlePath` for `label`, or nothing when it is missing, unreadable,
    // names another label or a program outside the bundle.
    static std::optional<GatewayServiceDefinition> read(const QString &bundlePath, const QString &label);
    // The same for registering, with the launcher it names checked too: throws
    // GatewayServiceError with the user text when either cannot be used.
    static GatewayServiceDefinition readForRegistration(const QString &bundlePath, const QString &label);
    QString launcherPath(const QString &bundlePath) const { return bundlePath + QStringLiteral("/Contents/") + program; }
};

// A regular file (links followed) that the user may execute.
bool isExecutableFile(const QString &path);

// A failure of the login service; the description is shown to the user.
class GatewayServiceError : public Error {
public:
    using Error::Error;
};

class GatewayServiceManaging {
public:
    virtual ~GatewayServiceManaging() = default;

    // The registration state as last read (by status() or an operation); cheap, no I/O.
    virtual GatewayServiceStatus lastKnownStatus() const = 0;
    // Reads the registration state. Cheap enough for a poll every few seconds; never throws.
    virtual QCoro::Task<GatewayServiceStatus> status() = 0;
    // Registers the service and starts the launcher. Throws GatewayServiceError.
    virtual QCoro::Task<> registerService() = 0;
    // Stops the launcher and everything it started, and removes the registration. A service
    // that is not registered counts as unregistered. Throws GatewayServiceError.
    virtual QCoro::Task<> unregisterService() = 0;
};

} // namespace pylora::platform
