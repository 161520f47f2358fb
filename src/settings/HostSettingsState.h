#pragma once

#include "SettingsNotice.h"
#include "common/Revision.h"
#include "gateway_client/GatewayServiceStatus.h"
#include "lifecycle/GatewaySettings.h"

#include <QString>

#include <optional>

// The records the settings model keeps its state in, one per group that the page binds to, each
// published under its own signal: an edit in a field re-evaluates the bindings on the drafts
// (and the derived values), not every notice, baseline and status on the page.
namespace pylora::settings {

// What the user edits.
struct SettingsDrafts {
    QString deviceName;
    QString portText;
    QString relayURL;
    QString enrollmentCode;
    QString notificationOrigin;
    QString notificationEnrollmentCode;
    bool codexAPIEnabled = false;
    QString codexAPIHost = QStringLiteral("0.0.0.0");
    QString codexAPIPort = QStringLiteral("4500");
    bool generationAPIEnabled = false;
};

// The applied value of each draft, and the fingerprints of the applied API keys.
struct SettingsBaselines {
    lifecycle::GatewayNetworkSettings network;
    lifecycle::CodexAPISettings codexAPI;
    lifecycle::GenerationAPISettings generationAPI;
    std::optional<QString> codexAPIKeyFingerprint;
    std::optional<QString> generationAPIKeyFingerprint;
};

// What the readers last reported about the Gateway, and whether a read runs.
struct SettingsReads {
    std::optional<gateway::GatewayNotificationStatus> notificationStatus;
    bool isLoadingNotifications = false;
    Revision notificationRevision;
    std::optional<gateway::GatewayCodexAPIStatus> codexAPIStatus;
    bool isLoadingCodexAPI = false;
    bool codexAPIRestartNeeded = false;
    Revision codexAPIRevision;
    std::optional<gateway::GatewayGenerationAPIStatus> generationAPIStatus;
    bool isLoadingGenerationAPI = false;
    bool generationAPIRestartNeeded = false;
    Revision generationAPIRevision;
};

// One notice per area; a port that failed its check stays offered for recovery beside its notice.
struct SettingsNotices {
    std::optional<SettingsNotice> name;
    std::optional<SettingsNotice> port;
    std::optional<SettingsNotice> relay;
    std::optional<SettingsNotice> notification;
    std::optional<SettingsNotice> codexAPI;
    std::optional<SettingsNotice> generationAPI;
    std::optional<int> recoveryPort;
};

struct PendingCodexAPI {
    lifecycle::CodexAPISettings settings;
    bool rotateKey = false;
};
struct PendingGenerationAPI {
    lifecycle::GenerationAPISettings settings;
    bool rotateKey = false;
};

// The three questions, each with the change it asks about.
struct SettingsConfirmations {
    std::optional<QString> portMessage;
    std::optional<int> pendingPort;
    std::optional<QString> codexAPI;
    std::optional<PendingCodexAPI> pendingCodexAPI;
    std::optional<QString> generationAPI;
    std::optional<PendingGenerationAPI> pendingGenerationAPI;
};

} // namespace pylora::settings
