#pragma once

#include "HostInstanceCoordinator.h"

#include <QString>

#include <optional>
#include <utility>

// The decisions the shell's views make, as plain functions of the models' values.
namespace pylora::app {

enum class GatewayHealthState { checking, ready, degraded, offline };
enum class ServiceRegistration { notRegistered, enabled, requiresApproval, notFound };

// What the sidebar badge and the menu-bar extra read of the status and lifecycle models.
struct ServiceView {
    GatewayHealthState health = GatewayHealthState::checking;
    bool hasHealth = false;
    ServiceRegistration registration = ServiceRegistration::notRegistered;
    bool desiredRunning = true;
    bool isWorking = false;
    bool stopping = false;
    bool hasLifecycleError = false;
    // gatewayStatusSummary of the status model with this registration and desiredRunning.
    std::optional<std::pair<QString, QString>> summary;
};

// ---- sidebar status area ----

enum class PaletteColor { secondaryText, successText, successIndicator, warning, error, accent };

struct StatusBadge {
    QString title;
    QString symbol;
    PaletteColor color;
    friend bool operator==(const StatusBadge &, const StatusBadge &) = default;
};
StatusBadge serviceBadge(const ServiceView &view);

// ---- update banner ----

enum class UpdatePhase {
    idle, checking, latest, checkFailed, available, downloading, verifying, preparing, ready, installing,
    recovering, recoveryRequired, completed, downloadFailed, waitingToRetry
};

struct UpdateView {
    UpdatePhase phase = UpdatePhase::idle;
    bool isWorking = false;
    bool needsRecovery = false;
    bool downloadNeedsAttention = false;
    bool isAutomaticUpdate = false;
    bool canInstall = false;
    std::optional<QString> releaseVersion;
    QString statusTitle;
};

QString updateBannerTitle(const UpdateView &view);
QString updateBannerDetail(const UpdateView &view);
enum class UpdateBannerAction { navigateToSettings, install, download };
UpdateBannerAction updateBannerAction(const UpdateView &view);
// The banner's icon symbol when no progress indicator shows.
QString updateBannerSymbol(const UpdateView &view);

// ---- menu-bar extra ----

enum class HostMenuStatus { reading, normal, stopped, attention };

bool isGatewayStopped(const ServiceView &view);
HostMenuStatus menuStatus(const ServiceView &view);
QString menuStatusText(const ServiceView &view);
QString menuBadgeSymbol(const ServiceView &view);
QString menuHeaderSymbol(HostMenuStatus status);
PaletteColor menuStatusColor(HostMenuStatus status);
QString statusText(HostMenuStatus status);

enum class DeviceConnectionState { disconnected, idle, active };
QString connectionLabel(DeviceConnectionState state);

struct MenuDeviceInputs {
    bool deviceSnapshotLoaded = false;
    bool hasCurrentDeviceConnections = false;
    bool hasHealth = false;
};
// The state a row shows: nothing until this window has its own fresh device list of a
// reachable Gateway. `deviceState` is the device's own connection state, if it reports one.
std::optional<DeviceConnectionState> menuConnectionState(const MenuDeviceInputs &inputs,
                                                         std::optional<DeviceConnectionState> deviceState);
// "正在读取状态" without a state, else the state's label.
QString menuRowStateLabel(std::optional<DeviceConnectionState> state);
QString menuRowHelp(const QString &name, std::optional<DeviceConnectionState> state);
bool isDeviceSnapshotPending(bool automaticallyRefreshes, bool deviceSnapshotLoaded, bool hasLoadedDevices, bool hasDevicesError);
// "查看全部 5 台设备" from four devices on; empty below.
QString menuViewAllText(qsizetype pairedCount);

// ---- launch-issue screen ----

struct LaunchIssueScreen {
    enum class Buttons { installation, failure, handOver, quitOnly };
    QString title;
    QString problem;        // first line: installation text or lock error (selectable)
    QString explanation;    // fixed text under a lock error
    QString runningVersion; // "正在运行：Pylora 1.4.2（318）"
    QString location;       // "位置：/opt/Pylora.app"
    QString message;        // the duplicate message
    Buttons buttons = Buttons::quitOnly;
};
// What Return (the default button) and Escape (the cancel button) do on the screen.
enum class LaunchIssueAction { none, switchToRunningCopy, quit };
LaunchIssueAction launchIssueKeyAction(LaunchIssueScreen::Buttons buttons, bool returnKey);

// `holdsLock`: whether this copy's coordinator still holds the lock.
LaunchIssueScreen launchIssueScreen(const std::optional<QString> &installationIssue, const std::optional<HostInstanceIssue> &issue,
                                    bool holdsLock);

// ---- windows ----

// Closing the last window quits only a copy without models. A managing copy keeps running with
// or without a tray: where no tray can be shown, starting Pylora again asks it to show its window.
bool quitsWithLastWindow(bool hasModels);

} // namespace pylora::app
