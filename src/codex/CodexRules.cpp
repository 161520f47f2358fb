/*
 * Pure decision functions for the Codex page, each taking plain facts and returning a flag, a gate
 * or display text, with no side effects. The inputs are the Gateway's version and connection, the
 * service state, and the operation and form state. The version checks compare the health's
 * serverVersion with gateway::expectedGatewayVersion, and the blocking, gating, waiting text and
 * footer all build on those two comparisons. The upgrade messages turn a lifecycle refusal or a
 * timed-out wait into user text. The remaining helpers shape status lines, JSON previews, the
 * catalog badge, migration buttons and the feedback form for the page model to expose.
 */
#include "CodexRules.h"

#include "common/ScreenTime.h"
#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/JsonText.h"


#include <algorithm>

namespace pylora::codex {

using platform::GatewayServiceStatus;
using Kind = CodexOperationNotice::Kind;

bool CodexGatewayFacts::isExpectedVersion() const
{
    // Without a version both checks are false, so an unknown Gateway is neither expected nor
    // mismatched. A version other than the expected one gives false here and true in
    // hasVersionMismatch.
    return serverVersion && *serverVersion == gateway::expectedGatewayVersion;
}

bool CodexGatewayFacts::hasVersionMismatch() const
{
    return serverVersion && *serverVersion != gateway::expectedGatewayVersion;
}

bool isCodexActionBlocked(bool operationRunning, bool upgrading, const CodexGatewayFacts &gateway)
{
    // Any one condition blocks, including a Gateway whose version is still unknown, since
    // isExpectedVersion is false then.
    return operationRunning || upgrading || !gateway.isExpectedVersion() || gateway.hasVersionMismatch()
        || gateway.isRunningOtherBuild;
}

CodexVersionGate codexVersionGate(const CodexGatewayFacts &gateway, bool upgrading)
{
    // An upgrade needed or running wins over offline, so a mismatched Gateway that went down still
    // shows the upgrade card. Only an unknown version while online gives the checking row.
    if (gateway.needsUpgrade() || upgrading)
        return CodexVersionGate::upgradeCard;
    if (gateway.offline)
        return CodexVersionGate::unavailableCard;
    if (!gateway.isExpectedVersion())
        return CodexVersionGate::checkingRow;
    return CodexVersionGate::none;
}

bool isUpgradeButtonEnabled(GatewayServiceStatus state, bool lifecycleWorking, bool upgrading, bool operationRunning)
{
    // The same four conditions are checked by upgradeBlockedReason, which names the first one that
    // fails.
    return state == GatewayServiceStatus::Enabled && !lifecycleWorking && !upgrading && !operationRunning;
}

QString upgradeBlockedReason(GatewayServiceStatus state, bool lifecycleWorking, bool upgrading, bool operationRunning)
{
    // While upgrading, nothing is said even if other conditions fail. Otherwise the first failure
    // is reported in the order state, lifecycle, operation, and an enabled button gets empty text.
    if (upgrading)
        return {};
    if (state != GatewayServiceStatus::Enabled)
        return QStringLiteral("后台服务尚未启用，请在概览启用后台服务后再升级。");
    if (lifecycleWorking)
        return QStringLiteral("后台服务正在处理其他操作，完成后即可升级。");
    if (operationRunning)
        return QStringLiteral("Codex 操作进行中，完成后即可升级。");
    return {};
}

QString versionFooterCurrent(const CodexGatewayFacts &gateway)
{
    return QStringLiteral("当前 Gateway · ") + gateway.serverVersion.value_or(QStringLiteral("未知"));
}

QString upgradeRefusalMessage(const std::optional<QString> &lifecycleError, GatewayServiceStatus state, CodexRestartHold hold)
{
    // An error text from the lifecycle model overrides everything. An empty string counts as no
    // error, so the hold and then the state explain the refusal.
    if (lifecycleError && !lifecycleError->isEmpty())
        return *lifecycleError;
    // A refusal of a registered service is about this app's hold on it, not about who runs it.
    switch (hold) {
    case CodexRestartHold::notManaging:
        return QStringLiteral("此 App 当前不负责管理 Gateway，无法重启。");
    case CodexRestartHold::suspended:
        return QStringLiteral("Gateway 管理已暂停，请稍后重试。");
    case CodexRestartHold::updateMaintenance:
        return QStringLiteral("App 更新正在维护 Gateway，请在更新完成后重试。");
    case CodexRestartHold::notMeantToRun:
        return QStringLiteral("Gateway 已停止。请先在概览页启动 Gateway。");
    case CodexRestartHold::stopping:
        return QStringLiteral("Gateway 正在停止，请稍后重试。");
    case CodexRestartHold::none:
        break;
    }
    // Reached only when no hold applies; the message then follows the service registration state.
    switch (state) {
    case GatewayServiceStatus::NotRegistered:
        return QStringLiteral("Gateway 不会自动启动。");
    case GatewayServiceStatus::Enabled:
        return QStringLiteral("Gateway 正由 systemd 用户服务管理，并会在登录后自动启动。");
    case GatewayServiceStatus::RequiresApproval:
        return QStringLiteral("请用 systemctl --user 启用 Pylora 后台服务。");
    case GatewayServiceStatus::NotFound:
        break;
    }
    // NotFound breaks to here, as would any state value outside the listed cases.
    return QStringLiteral("系统未找到当前服务，需要检查 App 文件并修复旧注册。");
}

QString upgradeWaitFailureMessage(const std::optional<QString> &serverVersion)
{
    // No version means no health arrived within the wait. With a version, the message sets it
    // against the expected one.
    if (!serverVersion)
        return QStringLiteral("等待 Gateway 启动超时。请在概览页检查后台服务状态或导出诊断日志。");
    return QStringLiteral("后台仍在运行 Gateway ") + *serverVersion + QStringLiteral("，需要 ") + gateway::expectedGatewayVersion
        + QStringLiteral("。请在概览页检查后台服务。");
}

QString codexBusyText(CodexOperation operation)
{
    return QStringLiteral("正在") + management::codexOperationTitle(operation) + QStringLiteral("…");
}

CodexStatusLine codexStatusLine(CodexOperation operation, const std::optional<CodexOperation> &active,
                                const std::optional<CodexOperationNotice> &notice)
{
    // The busy line wins over any stored notice while this operation is active. Comparing an empty
    // optional with the operation is false, so with nothing active the notice is used.
    if (active == operation)
        return {CodexStatusLine::Kind::busy, codexBusyText(operation), {}, false};
    if (!notice)
        return {};
    // Any notice kind other than success or warning gets the error style.
    const NoticeStyle style = notice->kind == Kind::success   ? NoticeStyle::Success
                              : notice->kind == Kind::warning ? NoticeStyle::Warning
                                                              : NoticeStyle::Error;
    // The success icon shows only for success notices, and a missing message becomes an empty
    // string.
    return {CodexStatusLine::Kind::notice, notice->title, notice->message.value_or(QString()), notice->kind == Kind::success, style};
}

QString rawJSONWaitingText(const CodexGatewayFacts &gateway, bool operationRunning, CodexOperation operation,
                           const QString &placeholder)
{
    // A Gateway needing an upgrade waits for it. An expected version shows the busy text or the
    // caller's placeholder. An unknown version waits for readiness.
    if (gateway.needsUpgrade())
        return QStringLiteral("等待 Gateway 升级完成后读取。");
    if (gateway.isExpectedVersion())
        return operationRunning ? codexBusyText(operation) : placeholder;
    return QStringLiteral("等待 Gateway 就绪后读取。");
}

int previewLineCount(const QString &preview)
{
    // Newlines plus one: an empty preview counts as one line, and "a\nb" counts as two.
    return int(preview.count(QLatin1Char('\n'))) + 1;
}

int previewHeight(int lineCount)
{
    // 18 per line plus 4, held between 80 and 240. For example, 3 lines give 58 and clamp to 80,
    // 10 lines give 184, and 20 lines give 364 and clamp to 240.
    return std::clamp(lineCount * 18 + 4, 80, 240);
}

CodexJSONPreview codexJSONPreview(const QString &text)
{
    const auto preview = gateway::jsonTextPreview(text);
    // Lines are counted on the possibly truncated preview, so the height fits what is shown rather
    // than the full text.
    const int lines = previewLineCount(preview.text);
    return {preview.text, preview.truncated, lines, previewHeight(lines)};
}

QString readTimeLine(const QDateTime &readAt, const QLocale &locale)
{
    return QStringLiteral("读取于 ") + userTimeOfDay(readAt, locale);
}

std::optional<QString> catalogBadgeProjectName(const std::optional<gateway::ManagedProject> &catalogProject,
                                               const QList<gateway::ManagedProject> &projects)
{
    // A project stored with the catalog takes priority; otherwise the first listed project names
    // the badge, and an empty list gives no badge.
    if (catalogProject)
        return catalogProject->name;
    if (!projects.isEmpty())
        return projects.first().name;
    return std::nullopt;
}

std::optional<QString> catalogBadgeTitle(const std::optional<gateway::ManagedProject> &catalogProject,
                                         const QList<gateway::ManagedProject> &projects, bool catalogEmpty)
{
    const auto name = catalogBadgeProjectName(catalogProject, projects);
    if (!name)
        return std::nullopt;
    // The prefix depends on whether the catalog pane is empty: before any catalog text it is just
    // "project", after one it is the project of the last read.
    return (catalogEmpty ? QStringLiteral("项目") : QStringLiteral("上次读取项目")) + QStringLiteral("：") + *name;
}

bool isConfigWriteEnabled(bool blocked, const QString &configKey, const QString &configValue)
{
    // The key must be non-blank after trimming, and the value must produce no validation message.
    return !blocked && !configKey.trimmed().isEmpty() && !gateway::validateJSONValueText(configValue);
}

bool isFeatureApplyEnabled(bool blocked, const QString &featureName)
{
    return !blocked && !featureName.trimmed().isEmpty();
}

QString detectButtonTitle(const QString &detectionText)
{
    return detectionText.isEmpty() ? QStringLiteral("检测") : QStringLiteral("重新检测");
}

QString importButtonTitle(qsizetype count)
{
    return QStringLiteral("导入检测到的 ") + QString::number(count) + QStringLiteral(" 项");
}

std::optional<CodexDetectionSummary> detectionSummary(const QString &detectionText, qsizetype count)
{
    if (detectionText.isEmpty())
        return std::nullopt;
    // A detection that found nothing gives the plain "nothing to import" summary; any nonzero
    // count gives the accented count.
    if (count != 0)
        return CodexDetectionSummary{QStringLiteral("检测到 ") + QString::number(count) + QStringLiteral(" 项"), true};
    return CodexDetectionSummary{QStringLiteral("未检测到可导入项目"), false};
}

CodexFeedbackForm codexFeedbackForm(const QString &reason, bool repeat, bool unconfirmed, bool blocked, bool sending,
                                    const std::optional<CodexOperationNotice> &notice)
{
    CodexFeedbackForm form;
    form.sendTitle = repeat ? QStringLiteral("已发送") : QStringLiteral("发送反馈");
    // Sending needs a non-blank reason and a form that matches neither the last sent report nor
    // the one whose send timed out.
    form.sendEnabled = !blocked && !reason.trimmed().isEmpty() && !repeat && !unconfirmed;
    // Clear shows for any text, even only spaces, while sending needs trimmed text.
    form.clearVisible = !reason.isEmpty();
    // Controls stay enabled except while the feedback operation itself runs.
    form.controlsEnabled = !sending;
    // A success shows only while the form still holds what it acknowledges.
    form.statusVisible = !reason.isEmpty()
        && (!notice || notice->kind != Kind::success || repeat);
    return form;
}

} // namespace pylora::codex
