/*
 * Turns one OverviewInput snapshot into the overview page's texts, symbols, button sets, enabled
 * flags and notices. Every function is a pure function of its arguments and keeps no state, so the
 * page can call them in any order on each redraw. Shared predicates (isLifecycleBusy,
 * isServiceOff, showsGettingStarted, relayState) keep the hero, service card and buttons agreeing
 * on the same situation. Most selectors are first-match chains, so moving a check earlier changes
 * which text or symbol wins.
 */
#include "OverviewRules.h"

#include "common/ScreenTime.h"

#include <QUrl>

#include <algorithm>

namespace pylora::management {

namespace {

using State = gateway::GatewayStatusModel::State;
using Service = platform::GatewayServiceStatus;

// Decodes a UTF-8 literal, which here usually holds Chinese text, into a QString.
QString text(const char *utf8) { return QString::fromUtf8(utf8); }

using gateway::RelayState;

std::optional<RelayState> relayState(const OverviewInput &in)
{
    // Yields nullopt both when the Gateway has not answered and when its health carries no relay
    // block; callers fold that into RelayState::unrecognised.
    return in.health && in.health->relay ? std::optional(in.health->relay->state) : std::nullopt;
}

bool relayNeedsAttention(const OverviewInput &in)
{
    // Only the failure states and backoff ask for attention; connecting, disabled and a missing
    // relay do not.
    switch (relayState(in).value_or(RelayState::unrecognised)) {
    case RelayState::authenticationFailed:
    case RelayState::protocolMismatch:
    case RelayState::identityError:
    case RelayState::backoff: return true;
    case RelayState::online:
    case RelayState::connecting:
    case RelayState::disabled:
    case RelayState::unrecognised: return false;
    }
    // Reached only for a value outside the listed enumerators, since the switch names every one.
    return false;
}

bool hasVersionMismatch(const OverviewInput &in)
{
    // False without health, so a Gateway that is not answering never offers version details.
    return in.health && in.health->serverVersion != gateway::expectedGatewayVersion;
}

bool hasAllowedDevice(const OverviewInput &in)
{
    // A device counts as allowed while revokedAt is empty; an empty list gives false.
    return std::any_of(in.devices.cbegin(), in.devices.cend(), [](const auto &device) { return !device.revokedAt; });
}

} // namespace

// ---- page frame ----

bool isCompact(double pageWidth) { return pageWidth < 820; }

ServiceAccentInputs accentInputs(const OverviewInput &in)
{
    // Brace order must match the field order of ServiceAccentInputs; only the presence of health
    // is passed, not its contents.
    return {in.status, in.health.has_value(), in.service, in.isWorking, in.stopping, in.startupChecking, in.desiredRunning};
}

// Delegates to the accent overload so the page's wording and its accent colours judge "off" the
// same way.
bool isServiceOff(const OverviewInput &in) { return isServiceOff(accentInputs(in)); }

bool isLifecycleBusy(const OverviewInput &in) { return in.isWorking || in.stopping; }

bool showsGettingStarted(const OverviewInput &in)
{
    // Waits for both devices and projects to load so the guide does not flash on startup. Example:
    // ready, enabled, desiredRunning, two devices both revoked and three projects gives true,
    // because no device is allowed.
    return in.status == State::ready && !in.isWorking && in.service == Service::Enabled && in.desiredRunning
           && in.hasLoadedDevices && in.hasLoadedProjects && (!hasAllowedDevice(in) || in.projectCount == 0);
}

bool hasDiagnosticIssues(const OverviewInput &in)
{
    return in.status == State::degraded || (in.diagnostics && !in.diagnostics->recentErrors.isEmpty());
}

bool showsServiceSection(const OverviewInput &in, bool isShowingServiceDetails)
{
    // The getting-started guide replaces the service section unless the user explicitly asked to
    // see the service details.
    return !showsGettingStarted(in) || isShowingServiceDetails;
}

bool refreshEnabled(const OverviewInput &in) { return !in.isRefreshing && !in.isLoadingDiagnostics; }

// ---- hero ----

QString heroSymbol(const OverviewInput &in)
{
    // Busy wins over off, so a service being switched off shows the spinning symbol rather than
    // the pause symbol.
    if (isLifecycleBusy(in))
        return text("arrow.triangle.2.circlepath");
    if (isServiceOff(in))
        return text("pause.circle");
    if (in.service == Service::RequiresApproval || in.status == State::degraded)
        return text("exclamationmark.triangle");
    if (in.status == State::offline)
        return text("desktopcomputer.trianglebadge.exclamationmark");
    return text("desktopcomputer");
}

namespace {
// The rows of the readiness title and subtitle, first match.
std::pair<QString, QString> heroTexts(const OverviewInput &in)
{
    // While busy, the title is the lifecycle's phase text and the subtitle reuses the service
    // card's detail line.
    if (isLifecycleBusy(in))
        return {in.startupPhase, serviceStatusDetail(in)};
    if (isServiceOff(in))
        return {text("后台服务已停用"), text("启用后台服务后，即可从 iPhone 连接这台 Mac。")};
    // A summary from the status model outranks the getting-started and per-state texts below.
    if (const auto summary = gateway::gatewayStatusSummary(in.status, in.health, in.service, in.desiredRunning))
        return {summary->title, summary->detail};
    const QString readyTitle = text("已准备好接受 iPhone 连接");
    if (showsGettingStarted(in))
        return {in.devices.isEmpty() ? text("先连接你的第一台 iPhone") : readyTitle,
                text("后台服务已就绪。再完成配对和项目授权，就能开始使用。")};
    switch (in.status) {
    case State::checking: return {text("正在确认这台 Mac 的服务状态"), text("正在确认 Gateway 与 Codex 是否可用。")};
    case State::ready: return {readyTitle, text("Gateway 和 Codex 均可用。配对后即可从 iPhone 使用。")};
    case State::degraded: return {text("Mac 可连接，Codex 需要处理"), text("Gateway 可访问，但 Codex 服务需要处理。")};
    case State::offline: return {text("暂时无法连接这台 Mac"), text("iPhone 暂时无法连接，请检查下方后台服务。")};
    }
    // Only for a state value outside the four listed.
    return {};
}
} // namespace

// Each of these rebuilds the whole pair, so both evaluate the same chain on the same input.
QString heroTitle(const OverviewInput &in) { return heroTexts(in).first; }
QString heroSubtitle(const OverviewInput &in) { return heroTexts(in).second; }

HeroAction heroAction(const OverviewInput &in)
{
    // Priority is Codex, then relay, then version. Example: appServer "unavailable" with relay in
    // backoff gives checkCodex.
    if (in.health && in.health->appServer == QLatin1String("unavailable"))
        return HeroAction::checkCodex;
    if (relayNeedsAttention(in))
        return HeroAction::checkRelay;
    if (hasVersionMismatch(in))
        return HeroAction::showVersionDetails;
    return HeroAction::none;
}

QString heroActionLabel(HeroAction action)
{
    switch (action) {
    case HeroAction::none: return {};
    case HeroAction::checkCodex: return text("检查 Codex 设置");
    case HeroAction::checkRelay: return text("检查远程连接设置");
    case HeroAction::showVersionDetails: return text("查看版本详情");
    }
    return {};
}

// Pairing needs a Gateway that answered; the button is de-emphasised only while degraded.
bool pairButtonEnabled(const OverviewInput &in) { return in.health.has_value(); }
bool pairButtonProminent(const OverviewInput &in) { return in.status != State::degraded; }
// The hero spinner shows only for a refresh before any health is known, not for later refreshes.
bool showsHeroProgress(const OverviewInput &in) { return in.isRefreshing && !in.health; }

// ---- connection summary ----

QString localGatewayValue(const OverviewInput &in)
{
    // A health answer reads as reachable even when the service counts as off.
    if (in.health)
        return text("可访问");
    if (isServiceOff(in))
        return text("已停用");
    if (in.status == State::checking)
        return text("正在检查");
    return text("不可访问");
}

QString localGatewayDetail(const OverviewInput &in) { return QStringLiteral("127.0.0.1:") + QString::number(in.port); }

QString relayValue(const OverviewInput &in)
{
    switch (relayState(in).value_or(RelayState::unrecognised)) {
    case RelayState::online: return text("已连接");
    case RelayState::connecting: return text("正在连接");
    case RelayState::backoff: return text("等待重连");
    case RelayState::authenticationFailed: return text("认证失败");
    case RelayState::protocolMismatch: return text("协议不兼容");
    case RelayState::identityError: return text("身份信息错误");
    case RelayState::disabled: return text("未配置");
    case RelayState::unrecognised: break;
    }
    // Without a relay state, saved relay settings mean the page is waiting for the Gateway to
    // report one.
    return in.relaySettingsBaseUrl ? text("等待 Gateway 状态") : text("未配置");
}

QString relayDetail(const OverviewInput &in)
{
    std::optional<QString> base;
    // The address the Gateway reports takes precedence over the one in the saved settings.
    if (in.health && in.health->relay && in.health->relay->baseUrl)
        base = in.health->relay->baseUrl;
    else if (in.relaySettingsBaseUrl)
        base = in.relaySettingsBaseUrl;
    if (!base)
        return text("可选 · 不影响局域网配对");
    const QUrl url(*base);
    // A URL that parses and has a host shows only that host; anything else is shown exactly as
    // stored.
    return url.isValid() && !url.host().isEmpty() ? url.host() : *base;
}

QString codexValue(const OverviewInput &in)
{
    if (in.health && in.health->appServer == QLatin1String("ready"))
        return text("正常");
    if (in.health && in.health->appServer == QLatin1String("unavailable"))
        return text("不可用");
    // No health, or any other appServer string, reads as unknown.
    return text("未知");
}

// ---- background-service card ----

QString serviceStatusDetail(const OverviewInput &in)
{
    // Order matters: stopping first, then a disable that left the service registered, then a
    // running start.
    if (in.stopping)
        return text("正在注销后台服务，完成后会更新状态。");
    if (!in.desiredRunning && in.service != Service::NotRegistered)
        return text("停用尚未完成，后台服务可能仍在运行。请重试停用。");
    if (in.isWorking)
        return text("正在检查并启动后台服务，成功后会自动更新状态。");
    switch (in.service) {
    case Service::Enabled:
        // Enabled while checking or degraded falls through to the generic systemd line below.
        if (in.status == State::offline)
            return text("后台服务已注册，但 Gateway 未响应。请先重启；如果仍离线，再导出诊断日志。");
        if (in.status == State::ready)
            return text("管理 App 退出后，服务仍继续运行。");
        return text("Gateway 正由 systemd 用户服务管理，并会在登录后自动启动。");
    case Service::NotRegistered: return text("Gateway 不会自动启动。");
    case Service::RequiresApproval: return text("请用 systemctl --user 启用 Pylora 后台服务。");
    case Service::NotFound: return text("系统未找到当前服务，需要检查 App 文件并修复旧注册。");
    }
    return {};
}

QString serviceBadgeSymbol(const OverviewInput &in)
{
    // The degraded-Enabled check comes before the desiredRunning check, so both lead to the same
    // filled warning symbol.
    if (isLifecycleBusy(in) || in.startupChecking)
        return text("arrow.triangle.2.circlepath");
    if (in.service == Service::Enabled && in.status == State::degraded)
        return text("exclamationmark.triangle.fill");
    if (in.service == Service::NotRegistered || in.service == Service::NotFound)
        return text("pause.circle");
    if (in.service == Service::RequiresApproval || !in.desiredRunning)
        return text("exclamationmark.triangle.fill");
    return in.status == State::ready ? text("checkmark.circle.fill") : text("exclamationmark.circle");
}

ServiceButtons serviceButtons(const OverviewInput &in)
{
    // While working, a stop in progress hides every button; otherwise only the stop-start button
    // is shown.
    if (in.isWorking)
        return in.stopping ? ServiceButtons::none : ServiceButtons::stopStart;
    // Mirrors the pending-disable case in serviceStatusDetail, so the retry button matches that
    // text.
    if (!in.desiredRunning && in.service != Service::NotRegistered)
        return ServiceButtons::retryDisable;
    switch (in.service) {
    case Service::Enabled: return ServiceButtons::restartDisable;
    case Service::RequiresApproval: return ServiceButtons::approval;
    case Service::NotRegistered:
    case Service::NotFound: return ServiceButtons::enable;
    }
    return ServiceButtons::none;
}

QString restartLabel(const OverviewInput &in)
{
    // The upgrade wording outranks the retry wording when both apply.
    if (in.isRunningOtherBuild || hasVersionMismatch(in))
        return text("升级并重启");
    return in.lifecycleError ? text("重试") : text("重启");
}

bool restartEnabled(const OverviewInput &in) { return !in.isWorking; }
bool approvalButtonsEnabled(const OverviewInput &in) { return !in.isWorking; }
// Enabling stays off while some Gateway already answers; the first notice in serviceNotices
// explains that case for an unregistered service.
bool enableEnabled(const OverviewInput &in) { return !in.isWorking && !in.health; }

QList<OverviewNotice> serviceNotices(const OverviewInput &in)
{
    // Notices are added in a fixed order, and any number of them, up to all three, can appear
    // together.
    QList<OverviewNotice> notices;
    if (in.service == Service::NotRegistered && in.health)
        notices.append({text("检测到开发版 Gateway"), text("请先在终端停止它，再启用后台服务。"), NoticeStyle::Warning});
    if (in.isRunningOtherBuild)
        notices.append({text("Gateway 来自其他构建"), text("当前服务仍可使用。点击“升级并重启”切换到此 App 的 Gateway。"),
                        NoticeStyle::Warning});
    if (in.lifecycleError)
        notices.append({text("后台服务操作失败"), *in.lifecycleError, NoticeStyle::Error});
    return notices;
}

// ---- getting started ----

bool pairingStepDone(const OverviewInput &in) { return hasAllowedDevice(in); }
// A project count of zero or less leaves the step undone.
bool projectStepDone(const OverviewInput &in) { return in.projectCount > 0; }

// ---- technical details ----

QString lastCheckLine(const QDateTime &lastUpdated)
{
    // An invalid, for example default-constructed, time shows the "not yet checked" text instead
    // of a clock time.
    return QStringLiteral("最后检查 · ") + (lastUpdated.isValid() ? screenTimeOfDay(lastUpdated) : text("尚未检查"));
}

QString registrationText(platform::GatewayServiceStatus service)
{
    switch (service) {
    case Service::NotRegistered: return text("未启用");
    case Service::Enabled: return text("已启用");
    case Service::RequiresApproval: return text("等待系统批准");
    case Service::NotFound: return text("注册状态异常");
    }
    return {};
}

QList<TechnicalDetailRow> technicalDetails(const OverviewInput &in, const TechnicalTimes &times, const QString &appPath)
{
    // An em dash fills each value that is unknown.
    const QString missing = QStringLiteral("\u2014");
    const auto time = [&](const QDateTime &t) { return t.isValid() ? screenTimeOfDay(t, QLocale::LongFormat) : missing; };
    const auto &health = in.health;
    // Rows keep a fixed order; the relay address row exists only when health reports one, giving
    // eight or nine rows.
    QList<TechnicalDetailRow> rows{{text("当前 App"), appPath}, {text("系统注册"), registrationText(in.service)}};
    if (health && health->relay && health->relay->baseUrl)
        rows.append({text("Relay 地址"), *health->relay->baseUrl});
    rows.append({text("协议版本"), health ? QStringLiteral("v") + QString::number(health->protocolVersion) : missing});
    rows.append({text("Gateway"), health ? health->serverVersion : missing});
    rows.append({text("Codex CLI"), health ? health->codexVersion : missing});
    // A measured latency of 0 still shows "0 ms"; only an absent value shows the dash.
    rows.append({text("连接测试"), times.latencyMilliseconds ? QString::number(*times.latencyMilliseconds) + QStringLiteral(" ms") : missing});
    rows.append({text("最后检查"), time(times.lastUpdated)});
    rows.append({text("最近成功"), time(times.lastSuccessAt)});
    return rows;
}

// ---- diagnostics and recovery ----

QString diagnosticsSubtitle(const OverviewInput &in)
{
    if (in.status == State::ready)
        return text("Gateway 与 Codex CLI 通信正常。");
    if (in.status == State::degraded)
        return text("先处理 Codex，再考虑重启整个 Gateway。");
    // Shared by the checking and offline states.
    return text("服务离线时仍可导出本机诊断日志。");
}

std::optional<OverviewNotice> appServerNotice(const OverviewInput &in)
{
    // A recorded validation failure outranks the health-based notice; at most one notice is
    // returned.
    if (in.diagnostics && std::any_of(in.diagnostics->recentErrors.cbegin(), in.diagnostics->recentErrors.cend(), [](const auto &e) {
            return e.event == QLatin1String("app_server.validation_failed");
        }))
        return OverviewNotice{text("Codex 校验失败"), text("请修复 Codex CLI 的路径或版本，再重启 Gateway 重新验证。"),
                              NoticeStyle::Warning};
    if (in.health && (in.health->appServer == QLatin1String("unavailable") || in.health->compatibility == QLatin1String("check_required")))
        return OverviewNotice{text("Codex App Server 未就绪"), text("请更新 Codex CLI 后重启 App Server；若仍失败，再重启 Gateway。"),
                              NoticeStyle::Warning};
    return std::nullopt;
}

QList<gateway::GatewayDiagnosticEvent> shownRecentErrors(const OverviewInput &in)
{
    // mid returns the whole list when it holds fewer than five entries.
    return in.diagnostics ? in.diagnostics->recentErrors.mid(0, 5) : QList<gateway::GatewayDiagnosticEvent>();
}

// Restarting the App Server needs a Gateway that answered and no restart already running.
bool restartAppServerEnabled(const OverviewInput &in) { return !in.isRestartingAppServer && in.health.has_value(); }
bool restartAppServerProminent(const OverviewInput &in) { return in.status == State::degraded; }
bool exportEnabled(const OverviewInput &in) { return !in.isExportingDiagnostics; }
bool showsDiagnosticsProgress(const OverviewInput &in) { return in.isRestartingAppServer || in.isExportingDiagnostics; }

QList<OverviewNotice> diagnosticsResultNotices(const DiagnosticsResults &results)
{
    QList<OverviewNotice> notices;
    // Order is restart error, diagnostics read error, then the export result.
    if (results.restartError)
        notices.append({text("App Server 重启失败"), *results.restartError, NoticeStyle::Error});
    if (results.diagnosticsErrorMessage)
        notices.append({text("诊断读取失败"), *results.diagnosticsErrorMessage, NoticeStyle::Error});
    if (results.exportMessage)
        notices.append({*results.exportMessage, QString(), results.exportFailed ? NoticeStyle::Error : NoticeStyle::Success});
    return notices;
}

// The model's own error, when present, replaces the generic text.
QString exportNoTextMessage(const std::optional<QString> &modelError) { return modelError.value_or(text("无法生成诊断日志。")); }

QString exportSavedMessage(bool fellBackToLocal)
{
    return fellBackToLocal ? text("已导出脱敏诊断日志。Gateway 未能提供日志，文件只含本机日志。") : text("已导出脱敏诊断日志。");
}

QString exportWriteFailedMessage(const QString &description) { return QStringLiteral("导出失败：") + description; }

} // namespace pylora::management
