/*
 * Turns snapshots of the Gateway service, the update model and the launch checks into what the
 * shell shows: badge and menu-bar texts, symbols and colours, the update banner's title, detail
 * and action, device row labels and the launch-issue screen. Each function reads only its
 * arguments, so the same view always gives the same answer. menuStatus is the centre of the
 * menu-bar rules: the label look, badge symbol and status text all derive from it.
 * isGatewayStopped and serviceBadge share one test for a service the user has turned off.
 */
#include "HostShellRules.h"

namespace pylora::app {

namespace {
using Health = gateway::GatewayStatusModel::State;
using Connection = gateway::ManagedDevice::ConnectionState;
using UpdatePhase = update::MacUpdateModel::Phase;
} // namespace

StatusBadge serviceBadge(const ServiceView &view)
{
    // A service the user turned off, not registered and with no health read yet shows as not
    // connected rather than offline; this is the same test as isGatewayStopped.
    if (!view.desiredRunning && view.registration == platform::GatewayServiceStatus::NotRegistered && !view.hasHealth)
        return {QStringLiteral("服务未连接"), QStringLiteral("pause.circle"), pylora::ColorRole::SecondaryText};
    // Offline leaves the switch and takes the shared error badge below.
    switch (view.health) {
    case Health::checking:
        return {QStringLiteral("正在检查"), QStringLiteral("arrow.triangle.2.circlepath"), pylora::ColorRole::SecondaryText};
    case Health::ready:
        return {QStringLiteral("本机服务正常"), QStringLiteral("checkmark.circle.fill"), pylora::ColorRole::SuccessText};
    case Health::degraded:
        return {QStringLiteral("服务需处理"), QStringLiteral("exclamationmark.triangle.fill"), pylora::ColorRole::Warning};
    case Health::offline:
        break;
    }
    return {QStringLiteral("服务离线"), QStringLiteral("xmark.circle.fill"), pylora::ColorRole::Error};
}

QString updateBannerTitle(const UpdateView &view)
{
    // While a step runs, the title names that step, and preparing and ready both read as preparing
    // to install; a phase with no step text keeps the model's own title.
    if (view.isWorking) {
        switch (view.phase) {
        case UpdatePhase::downloading: return QStringLiteral("正在下载更新");
        case UpdatePhase::verifying: return QStringLiteral("正在校验更新");
        case UpdatePhase::preparing:
        case UpdatePhase::ready: return QStringLiteral("正在准备安装");
        case UpdatePhase::installing: return QStringLiteral("正在安装更新");
        case UpdatePhase::recovering: return QStringLiteral("正在恢复更新");
        default: return view.statusTitle;
        }
    }
    // Recovery, attention and completion keep the model's own title. Only the idle cases below
    // offer an action, checked in order: a kept package to install, then a retry after a failed
    // download, then a fresh download.
    if (view.needsRecovery || view.downloadNeedsAttention || view.phase == UpdatePhase::completed)
        return view.statusTitle;
    if (view.canInstall)
        return QStringLiteral("安装并重启");
    if (view.phase == UpdatePhase::downloadFailed)
        return QStringLiteral("重试更新");
    return QStringLiteral("下载并更新");
}

QString updateBannerDetail(const UpdateView &view)
{
    // Order matters here: a failed download that is also automatic still points to the details,
    // and a kept package shows its own text only when nothing runs. Example: a releaseVersion of
    // "1.5" with no flag set gives "1.5 · 完成后重启".
    if (view.needsRecovery || view.downloadNeedsAttention || view.isAutomaticUpdate || view.phase == UpdatePhase::completed)
        return QStringLiteral("查看更新详情");
    if (view.phase == UpdatePhase::downloadFailed)
        return QStringLiteral("更新未完成 · 点击重试");
    if (view.canInstall && !view.isWorking)
        return QStringLiteral("更新包已保留");
    if (view.releaseVersion)
        return *view.releaseVersion + QStringLiteral(" · 完成后重启");
    return QStringLiteral("查看更新详情");
}

UpdateBannerAction updateBannerAction(const UpdateView &view)
{
    // Mirrors updateBannerTitle: whenever the title is the model's own status, a click opens
    // settings instead of acting. With no version to download, settings is the fallback as well.
    if (view.isWorking || view.needsRecovery || view.downloadNeedsAttention || view.phase == UpdatePhase::completed)
        return UpdateBannerAction::navigateToSettings;
    if (view.canInstall)
        return UpdateBannerAction::install;
    if (view.releaseVersion)
        return UpdateBannerAction::download;
    return UpdateBannerAction::navigateToSettings;
}

QString updateBannerSymbol(const UpdateView &view)
{
    // The exclamation mark for the two states that need the user; the download arrow for all
    // others.
    return view.needsRecovery || view.downloadNeedsAttention ? QStringLiteral("exclamationmark") : QStringLiteral("arrow.down.to.line");
}

bool isGatewayStopped(const ServiceView &view)
{
    return !view.desiredRunning && view.registration == platform::GatewayServiceStatus::NotRegistered && !view.hasHealth;
}

HostMenuStatus menuStatus(const ServiceView &view)
{
    // Order of the checks: a running lifecycle step reads as reading even on a stopped or failing
    // service, a deliberately stopped service wins over any summary, and a summary means attention
    // whatever the health says.
    if (view.isWorking || view.stopping)
        return HostMenuStatus::reading;
    if (isGatewayStopped(view))
        return HostMenuStatus::stopped;
    if (view.summary)
        return HostMenuStatus::attention;
    switch (view.health) {
    case Health::degraded:
    case Health::offline: return HostMenuStatus::attention;
    case Health::ready: return HostMenuStatus::normal;
    case Health::checking: break;
    }
    // Health is still being checked: a lifecycle error is already enough for attention; without
    // one the state is not known yet.
    return view.hasLifecycleError ? HostMenuStatus::attention : HostMenuStatus::reading;
}

MenuLabelLook menuLabelLook(const ServiceView &view)
{
    const HostMenuStatus status = menuStatus(view);
    switch (status) {
    case HostMenuStatus::normal: return {status, pylora::ColorRole::SuccessIndicator};
    case HostMenuStatus::attention:
        // Within attention, only an offline Gateway is drawn as an error; degraded health, a
        // summary or a lifecycle error is drawn as a warning.
        return {status, view.health == Health::offline ? pylora::ColorRole::Error : pylora::ColorRole::Warning};
    case HostMenuStatus::reading:
    case HostMenuStatus::stopped: break;
    }
    return {status, pylora::ColorRole::SecondaryText};
}

QString statusText(HostMenuStatus status)
{
    switch (status) {
    case HostMenuStatus::reading: return QStringLiteral("正在读取状态");
    case HostMenuStatus::normal: return QStringLiteral("服务正常");
    case HostMenuStatus::stopped: return QStringLiteral("服务已停用");
    case HostMenuStatus::attention: break;
    }
    return QStringLiteral("服务异常");
}

QString menuStatusText(const ServiceView &view)
{
    // A summary's title replaces the generic text, except while a lifecycle step runs, when
    // menuStatus reports reading and its generic text is used instead.
    if (!view.isWorking && !view.stopping && view.summary)
        return view.summary->first;
    return statusText(menuStatus(view));
}

QString menuBadgeSymbol(const ServiceView &view)
{
    switch (menuStatus(view)) {
    case HostMenuStatus::reading: return QStringLiteral("arrow.triangle.2.circlepath");
    case HostMenuStatus::normal: return QStringLiteral("bolt.horizontal.circle.fill");
    case HostMenuStatus::stopped: return QStringLiteral("pause.circle");
    case HostMenuStatus::attention: break;
    }
    return QStringLiteral("exclamationmark.triangle");
}

QString menuHeaderSymbol(HostMenuStatus status)
{
    switch (status) {
    case HostMenuStatus::reading: return QStringLiteral("arrow.triangle.2.circlepath");
    case HostMenuStatus::normal: return QStringLiteral("desktopcomputer");
    case HostMenuStatus::stopped: return QStringLiteral("pause.circle");
    case HostMenuStatus::attention: break;
    }
    return QStringLiteral("exclamationmark.triangle");
}

pylora::ColorRole menuStatusColor(HostMenuStatus status)
{
    switch (status) {
    case HostMenuStatus::normal: return pylora::ColorRole::SuccessIndicator;
    case HostMenuStatus::attention: return pylora::ColorRole::Warning;
    // Unlike menuLabelLook, attention is always the warning colour here, even for an offline
    // Gateway.
    default: return pylora::ColorRole::SecondaryText;
    }
}

std::optional<Connection> menuConnectionState(const MenuDeviceInputs &inputs, std::optional<Connection> deviceState)
{
    // Any one missing input hides the device's state, so a row never shows a state taken from an
    // old list or an unreachable Gateway; it then reads as loading.
    if (!inputs.deviceSnapshotLoaded || !inputs.hasCurrentDeviceConnections || !inputs.hasHealth)
        return std::nullopt;
    return deviceState;
}

QString menuRowStateLabel(std::optional<Connection> state)
{
    return state ? gateway::ManagedDevice::label(*state) : QStringLiteral("正在读取状态");
}

QString menuRowHelp(const QString &name, std::optional<Connection> state)
{
    // Comparing the optional with a value is false for nullopt, so a missing state falls through
    // to the loading label.
    if (state == Connection::active)
        return name + QStringLiteral(" · 任务执行中或最近 5 分钟内有消息收发或任务活动");
    return name + QStringLiteral(" · ") + menuRowStateLabel(state);
}

bool isDeviceSnapshotPending(bool automaticallyRefreshes, bool deviceSnapshotLoaded, bool hasLoadedDevices, bool hasDevicesError)
{
    // Only a list that refreshes by itself can be pending; then a missing snapshot, devices not
    // yet loaded or a devices error keeps it pending.
    return automaticallyRefreshes && (!deviceSnapshotLoaded || !hasLoadedDevices || hasDevicesError);
}

QString menuViewAllText(qsizetype pairedCount)
{
    // Example: 3 paired devices give an empty string; 4 give "查看全部 4 台设备".
    return pairedCount >= 4 ? QStringLiteral("查看全部 %1 台设备").arg(pairedCount) : QString();
}

LaunchIssueAction launchIssueKeyAction(LaunchIssueScreen::Buttons buttons, bool returnKey)
{
    using B = LaunchIssueScreen::Buttons;
    // Return acts as the default button: it switches on the hand-over screen and quits on the
    // failure screen. Escape quits on the hand-over and quit-only screens. Every other combination
    // does nothing.
    if (returnKey) {
        if (buttons == B::handOver)
            return LaunchIssueAction::switchToRunningCopy;
        return buttons == B::failure ? LaunchIssueAction::quit : LaunchIssueAction::none;
    }
    return buttons == B::handOver || buttons == B::quitOnly ? LaunchIssueAction::quit : LaunchIssueAction::none;
}

QString lockFailureProblem(const HostInstanceIssue::Failure &failure)
{
    return QStringLiteral("无法打开实例锁文件：") + failure.path;
}

LaunchIssueScreen launchIssueScreen(const std::optional<QString> &installationIssue, const std::optional<HostInstanceIssue> &issue,
                                    bool holdsLock)
{
    LaunchIssueScreen screen;
    // An installation problem takes precedence over any instance issue, and a lock failure over a
    // duplicate; everything else gets the duplicate screen.
    if (installationIssue) {
        screen.title = QStringLiteral("请先安装 Pylora");
        screen.problem = *installationIssue;
        screen.buttons = LaunchIssueScreen::Buttons::installation;
        return screen;
    }
    if (issue && issue->asFailure()) {
        screen.title = QStringLiteral("Pylora 无法启动");
        screen.problem = lockFailureProblem(*issue->asFailure());
        screen.detail = issue->asFailure()->message;
        screen.explanation = QStringLiteral("无法取得 App 运行锁，Gateway 管理尚未启动。请检查应用状态目录的访问权限后重试。");
        screen.buttons = LaunchIssueScreen::Buttons::failure;
        return screen;
    }
    screen.title = QStringLiteral("已有一个 Pylora 正在运行");
    // holdsLock tells apart a copy that holds the lock and has paused for an older running one
    // from a copy that never got the lock.
    screen.message = holdsLock
        ? QStringLiteral("检测到另一个旧版 Pylora，当前副本已暂停管理 Gateway。请从另一个 Pylora 的菜单栏选择“退出”，冲突解除后这里会自动恢复。")
        : QStringLiteral("请只保留一个 Pylora。若要使用当前副本，请先从另一个 Pylora 的菜单栏选择“退出”，再重新打开当前副本。");
    const auto *duplicate = issue ? issue->asDuplicate() : nullptr;
    // Hand-over is offered only when the running copy's application is known; otherwise the screen
    // keeps its quit-only buttons. A missing location is still shown, as the unreadable
    // placeholder.
    if (duplicate && duplicate->application) {
        const auto &application = *duplicate->application;
        screen.runningVersion = QStringLiteral("正在运行：Pylora ") + application.version;
        screen.location = QStringLiteral("位置：") + application.bundleURL.value_or(QStringLiteral("暂时无法读取"));
        screen.buttons = LaunchIssueScreen::Buttons::handOver;
    }
    return screen;
}

bool quitsWithLastWindow(bool hasModels)
{
    return !hasModels;
}

} // namespace pylora::app
