#pragma once

#include "common/WireTexts.h"

#include <QString>

namespace pylora::gateway {

// The relay connection's state as the Gateway's health reports it, decoded once where the
// reply is read. A text the Gateway may add later is `unrecognised`: pages show it as a state
// they do not know yet, and the reply does not fail.
enum class RelayState {
    online,
    connecting,
    backoff,
    authenticationFailed,
    protocolMismatch,
    identityError,
    disabled,
    unrecognised,
};

inline constexpr WireTexts relayStateTexts(std::array{
    std::pair{RelayState::online, "online"},
    std::pair{RelayState::connecting, "connecting"},
    std::pair{RelayState::backoff, "backoff"},
    std::pair{RelayState::authenticationFailed, "authentication_failed"},
    std::pair{RelayState::protocolMismatch, "protocol_mismatch"},
    std::pair{RelayState::identityError, "identity_error"},
    std::pair{RelayState::disabled, "disabled"},
});

inline RelayState relayStateOf(const QString &text)
{
    return relayStateTexts.value(text).value_or(RelayState::unrecognised);
}

} // namespace pylora::gateway
