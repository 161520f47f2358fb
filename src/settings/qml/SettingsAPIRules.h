#pragma once

#include "lifecycle/GatewaySettings.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The view decisions of the two network API cards of the settings page's extensions group.
namespace pylora::settings {

// Where a device reaches the saved Codex API: with the host "0.0.0.0" every detected local
// address, else the saved host as it stands; each once, in plain character order (so
// "192.168.1.10" before "192.168.1.2"), as "ws://<host>:<port>". Empty when "0.0.0.0" finds
// nothing.
QStringList codexAPIAddresses(const lifecycle::CodexAPISettings &saved, const QStringList &detectedHosts);
// Where the browser extension reaches the generation API on the Gateway's port: the detected
// local addresses, or "127.0.0.1" alone when there are none; same order and form.
QStringList generationAPIAddresses(int gatewayPort, const QStringList &detectedHosts);
// "连接地址 · Gateway 端口 8787": the port in plain digits, never grouped.
QString generationAPIPortLine(int gatewayPort);

// The trailing actions of either card: refresh, cancel and apply.
struct APIActionInputs {
    bool loading = false;        // a status read runs
    bool applying = false;       // this card's apply runs
    bool hasChanges = false;     // the drafts differ from the saved configuration
    bool restartNeeded = false;  // the saved configuration is not confirmed in effect
    bool canApply = false;
};
struct APIActions {
    QString refreshLabel;
    bool refreshEnabled = true;
    bool cancelVisible = false;
    bool applyVisible = false;
    QString applyLabel;
    bool applyEnabled = false;

    QVariantMap toMap() const;
    friend bool operator==(const APIActions &, const APIActions &) = default;
};
APIActions apiActions(const APIActionInputs &inputs);

} // namespace pylora::settings
