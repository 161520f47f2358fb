#pragma once

#include "common/ColorRole.h"
#include "gateway_client/GatewayRelayState.h"
#include "settings/HostSettingsModel.h"
#include "settings/SettingsNotice.h"

#include <QString>

#include <optional>

namespace pylora::settings {

// What the remote connection card is drawn from, as the page observes it.
struct RemoteCardInputs {
    // The registered relay's base address and route; absent when none is registered.
    std::optional<QString> baseUrl;
    QString routeId;
    QString relayURL; // the address field
    std::optional<HostSettingsModel::Operation> operation;
    bool lifecycleWorking = false;
    bool stopping = false;
    // The Gateway's relay record: its state and last error, when the health reply holds one.
    std::optional<gateway::RelayState> relayState;
    std::optional<QString> lastError;
    std::optional<SettingsNotice> relayNotice;
    bool isReregistering = false;
};

struct RelayStatus {
    QString text;
    pylora::ColorRole color = pylora::ColorRole::SecondaryText;
    friend bool operator==(const RelayStatus &, const RelayStatus &) = default;
};

// The button under the status notice, by what it does.
enum class RelayStatusAction { none, reregister, checkVersions, recheck };

bool remoteCardBusy(const RemoteCardInputs &in);
RelayStatus relayStatus(const RemoteCardInputs &in);
std::optional<SettingsNotice> relayStatusNotice(const RemoteCardInputs &in);
RelayStatusAction relayStatusAction(const RemoteCardInputs &in);
QString relayStatusActionLabel(RelayStatusAction action);
// "当前使用：…" under the address while it differs from the registered one, else empty.
QString relayAddressHint(const RemoteCardInputs &in);
bool relayRegisterShown(const RemoteCardInputs &in);
QString relayRegisterLabel(const RemoteCardInputs &in);
QString relayRemoveLabel(const RemoteCardInputs &in);
// "前往概览" after a registration or removal that left the Gateway down.
bool relayOverviewShown(const RemoteCardInputs &in);

} // namespace pylora::settings
