#pragma once

#include "common/Error.h"

namespace pylora::lifecycle {

// Failures of starting, verifying, locking and stopping the Gateway, with their user texts.
class GatewayStartupError : public Error {
public:
    enum class Kind { MissingResource, PortConflict, WrongInstance, TimedOut, RecoveryLimit, AnotherOperation };

    // `name` is the last path component of the missing resource ("node" for the runtime).
    static GatewayStartupError missingResource(const QString &name);
    static GatewayStartupError portConflict() { return GatewayStartupError(Kind::PortConflict); }
    static GatewayStartupError wrongInstance() { return GatewayStartupError(Kind::WrongInstance); }
    static GatewayStartupError timedOut() { return GatewayStartupError(Kind::TimedOut); }
    static GatewayStartupError recoveryLimit() { return GatewayStartupError(Kind::RecoveryLimit); }
    static GatewayStartupError anotherOperation() { return GatewayStartupError(Kind::AnotherOperation); }

    Kind kind() const { return m_kind; }
    // The missing resource's name; empty for the other kinds.
    const QString &resourceName() const { return m_resourceName; }

private:
    explicit GatewayStartupError(Kind kind, const QString &resourceName = {});

    Kind m_kind;
    QString m_resourceName;
};

} // namespace pylora::lifecycle
