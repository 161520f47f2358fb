#pragma once

#include "HostInstanceCoordinator.h"
#include "common/ColorRole.h"
#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/ManagedDevice.h"
#include "platform/GatewayServiceStatus.h"
#include "update/MacUpdateModel.h"

#include <QString>

#include <optional>
#include <utility>

// The decisions the shell's views make, as plain functions of the models' values.
namespace pylora::app {

// What the sidebar badge and the menu-bar extra read of the status and lifecycle models.
struct ServiceView {
    gateway::GatewayStatusModel::State health = gateway::GatewayStatusModel::State::checking;
    bool hasHealth = false;
    platform::GatewayServiceStatus registration = platform::GatewayServiceStatus::NotRegistered;
    bool desiredRunning = true;
    bool isWorking = false;
    bool stopping = false;
    bool hasLifecycleError = false;
    // gatewayStatusSummary of the status model with this registration and desiredRunning.
    std::optional<std::pair<QString, QString>> summary;
};

// ---- sidebar status area ----

struct StatusBadge {
    QString title;
    QString symbol;
    pylora::ColorRole color;
    friend bool operator==(const StatusBadge &, const StatusBadge &) = default;
};
StatusBadge serviceBadge(const ServiceView &view);

// ---- update banner ----

struct UpdateView {
    update::MacUpdateModel::Phase phase = update::MacUpdateModel::Phase::idle;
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
pylora::ColorRole menuStatusColor(HostMenuStatus status);
QString statusText(HostMenuStatus status);

// The tray label: what it draws and its badge's colour. An unreachable Gateway is an error;
// other trouble is a warning.
struct MenuLabelLook {
    HostMenuStatus status = HostMenuStatus::reading;
    pylora::ColorRole badge = pylora::ColorRole::SecondaryText;
    friend bool operator==(const MenuLabelLook &, const MenuLabelLook &) = default;
};
MenuLabelLook menuLabelLook(const ServiceView &view);

struct MenuDeviceInputs {
    bool deviceSnapshotLoaded = false;
    bool hasCurrentDeviceConnections = false;
    bool hasHealth = false;
};
// The state a row shows: nothing until this window has its own fresh device list of a
// reachable Gateway. `deviceState` is the device's own connection state, if it reports one.
std::optional<gateway::ManagedDevice::ConnectionState> menuConnectionState(const MenuDeviceInputs &inputs,
                                                         std::optional<gateway::ManagedDevice::ConnectionState> deviceState);
// "正在读取状态" without a state, else the state's label.
QString menuRowStateLabel(std::optional<gateway::ManagedDevice::ConnectionState> state);
QString menuRowHelp(const QString &name, std::optional<gateway::ManagedDevice::ConnectionState> state);
bool isDeviceSnapshotPending(bool automaticallyRefreshes, bool deviceSnapshotLoaded, bool hasLoadedDevices, bool hasDevicesError);
// "查看全部 5 台设备" from four devices on; empty below.
QString menuViewAllText(qsizetype pairedCount);

// ---- launch-issue screen ----

struct LaunchIssueScreen {
    enum class Buttons { installation, failure, handOver, quitOnly };
    QString title;
    QString problem;        // first line: installation text, or what failed on which file (selectable)
    QString detail;         // the system's own text of a failure (selectable)
    QString explanation;    // fixed text under a lock error
    QString runningVersion; // "正在运行：Pylora 1.4.2（318）"
    QString location;       // "位置：/opt/Pylora.app"
    QString message;        // the duplicate message
    Buttons buttons = Buttons::quitOnly;
};
// What Return (the default button) and Escape (the cancel button) do on the screen.
enum class LaunchIssueAction { none, switchToRunningCopy, quit };
LaunchIssueAction launchIssueKeyAction(LaunchIssueScreen::Buttons buttons, bool returnKey);

// The first line of a lock failure, in the user's language: the action and the file.
QString lockFailureProblem(const HostInstanceIssue::Failure &failure);

// `holdsLock`: whether this copy's coordinator still holds the lock.
LaunchIssueScreen launchIssueScreen(const std::optional<QString> &installationIssue, const std::optional<HostInstanceIssue> &issue,
                                    bool holdsLock);

// ---- windows ----

// Closing the last window quits only a copy without models. A managing copy keeps running with
// or without a tray: where no tray can be shown, starting Pylora again asks it to show its window.
bool quitsWithLastWindow(bool hasModels);

} // namespace pylora::app
