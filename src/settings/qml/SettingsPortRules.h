#pragma once

#include "common/ColorRole.h"
#include "gateway_client/GatewayStatusModel.h"
#include "platform/GatewayServiceStatus.h"
#include "settings/HostSettingsModel.h"

#include <QString>

#include <optional>

namespace pylora::settings {

// What the Gateway port card is drawn from, as the page observes it.
struct PortCardInputs {
    QString portText;
    int savedPort = 8787;
    std::optional<HostSettingsModel::Operation> operation;
    std::optional<int> recoveryPort;
    bool canSavePort = false;
    bool desiredRunning = false;
    platform::GatewayServiceStatus serviceState = platform::GatewayServiceStatus::NotRegistered;
    bool lifecycleWorking = false;
    bool stopping = false;
    gateway::GatewayStatusModel::State health = gateway::GatewayStatusModel::State::checking;
    bool hasHealth = false;
    int polledPort = 8787;
    std::optional<SettingsNotice> notice;
};

struct PortBadge {
    QString title;
    QString symbol;
    pylora::ColorRole color = pylora::ColorRole::SecondaryText;
    friend bool operator==(const PortBadge &, const PortBadge &) = default;
};

// Ports are written as plain digits: never with a locale's grouping.
QString plainPort(qint64 port);

bool portCardBusy(const PortCardInputs &in);
// The text is no valid port, or another one than the saved port.
bool portEdited(const PortCardInputs &in);
// The explanation, the buttons and the save run: edited, a recovery port held, or a save running.
bool portPending(const PortCardInputs &in);
// "端口必须是 1024–65535 的整数。" under the field, or empty.
QString portRangeMessage(const PortCardInputs &in);
PortBadge portBadge(const PortCardInputs &in);
QString portSavedLabel(const PortCardInputs &in);
QString portAddressLabel(const PortCardInputs &in);
QString portAddressValue(const PortCardInputs &in);
QString portPendingExplanation(const PortCardInputs &in);
bool portProgressShown(const PortCardInputs &in);
QString portRestoreLabel(const PortCardInputs &in); // empty without a recovery port
QString portSaveLabel(const PortCardInputs &in);
// "前往概览" under a warning: the port was saved but the Gateway did not come back on it.
bool portOverviewShown(const PortCardInputs &in);

} // namespace pylora::settings
