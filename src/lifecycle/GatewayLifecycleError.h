/*
 * Declares the lifecycle's error type: a Kind and a user-facing description held by Error. Kinds
 * with fixed wording are built through the public constructor, which looks the text up by kind.
 * RelayServer and InvalidCodexAPI instead carry a caller's message through the private
 * constructor, which only their named factories reach. The CodexAPIProblem functions return the
 * messages meant for invalidCodexAPI.
 */
#pragma once

#include "common/Error.h"

namespace pylora::lifecycle {

// The lifecycle's own failures; the description is the text the user sees.
class GatewayLifecycleError : public Error {
public:
    enum class Kind {
        RelayServer,
        InvalidCodexAPI,
        CodexNotFound,
        ConfigurationUnavailable,
        InvalidDeviceName,
        InvalidEnrollmentCode,
        InvalidPort,
        InvalidRelayResponse,
        InvalidRelayURL,
    };

    // The braced return reaches the private constructor, which a static member of the class may
    // call.
    static GatewayLifecycleError relayServer(const QString &message) { return {Kind::RelayServer, message}; }
    static GatewayLifecycleError invalidCodexAPI(const QString &message) { return {Kind::InvalidCodexAPI, message}; }
    static GatewayLifecycleError codexNotFound() { return GatewayLifecycleError(Kind::CodexNotFound); }
    static GatewayLifecycleError configurationUnavailable() { return GatewayLifecycleError(Kind::ConfigurationUnavailable); }
    static GatewayLifecycleError invalidDeviceName() { return GatewayLifecycleError(Kind::InvalidDeviceName); }
    static GatewayLifecycleError invalidEnrollmentCode() { return GatewayLifecycleError(Kind::InvalidEnrollmentCode); }
    static GatewayLifecycleError invalidPort() { return GatewayLifecycleError(Kind::InvalidPort); }
    static GatewayLifecycleError invalidRelayResponse() { return GatewayLifecycleError(Kind::InvalidRelayResponse); }
    static GatewayLifecycleError invalidRelayURL() { return GatewayLifecycleError(Kind::InvalidRelayURL); }

    // Given RelayServer or InvalidCodexAPI it gives an empty description, since only the factories
    // supply those kinds' messages.
    explicit GatewayLifecycleError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    GatewayLifecycleError(Kind kind, const QString &message) : Error(message), m_kind(kind) {}

    // Set once at construction; lets a catcher branch on the failure without comparing texts.
    Kind m_kind;
};

// The texts carried by invalidCodexAPI (they serve both API files).
namespace CodexAPIProblem {
QString listenAddress();
QString portClash();
QString insecureFile();
QString invalidKey();
QString missingKey();
} // namespace CodexAPIProblem

} // namespace pylora::lifecycle
