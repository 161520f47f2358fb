/*
 * Turns a RemoteCardInputs snapshot into the relay card's status line, its notice, the button
 * under that notice, the address hint and the register and remove labels. The status and notice
 * both depend on a registered base URL and a known relay state. relayStatusAction builds on
 * relayStatusNotice, so a notice button appears only when a notice is shown. Every function is
 * pure and reads only its inputs.
 */
#include "SettingsRemoteRules.h"

namespace pylora::settings {

using Operation = HostSettingsModel::Operation;
using pylora::ColorRole;
using Kind = SettingsNotice::Kind;
using gateway::RelayState;

bool remoteCardBusy(const RemoteCardInputs &in)
{
    return in.operation.has_value() || in.lifecycleWorking || in.stopping;
}

RelayStatus relayStatus(const RemoteCardInputs &in)
{
    // This waiting status serves both an unknown relay state and the unrecognised state.
    const RelayStatus waiting{QStringLiteral("等待 Gateway 状态"), ColorRole::SecondaryText};
    if (!in.baseUrl)
        return {QStringLiteral("未配置"), ColorRole::SecondaryText};
    if (!in.relayState)
        return waiting;
    switch (*in.relayState) {
    case RelayState::online: return {QStringLiteral("已连接"), ColorRole::SuccessText};
    case RelayState::connecting: return {QStringLiteral("正在连接"), ColorRole::Warning};
    case RelayState::backoff: return {QStringLiteral("等待重连"), ColorRole::Warning};
    case RelayState::authenticationFailed: return {QStringLiteral("认证失败"), ColorRole::Error};
    case RelayState::protocolMismatch: return {QStringLiteral("协议不兼容"), ColorRole::Warning};
    case RelayState::identityError: return {QStringLiteral("身份信息错误"), ColorRole::Error};
    case RelayState::disabled: return {QStringLiteral("未启用"), ColorRole::SecondaryText};
    case RelayState::unrecognised: break;
    }
    return waiting;
}

std::optional<SettingsNotice> relayStatusNotice(const RemoteCardInputs &in)
{
    if (!in.baseUrl || !in.relayState)
        return std::nullopt;
    auto notice = [&](Kind kind, const QString &title, const QString &text) {
        // Any last error is appended on its own line below the fixed advice text.
        return SettingsNotice{kind, title, in.lastError ? text + QLatin1Char('\n') + *in.lastError : text};
    };
    switch (*in.relayState) {
    case RelayState::authenticationFailed:
        return notice(Kind::failure, QStringLiteral("Relay 认证失败"), QStringLiteral("请向 Relay 管理员获取新的一次性注册码，再重新注册。"));
    case RelayState::protocolMismatch:
        return notice(Kind::warning, QStringLiteral("Relay 协议不兼容"),
                      QStringLiteral("请核对 Gateway 与 Relay 的版本。重新注册不能解决协议版本差异。"));
    case RelayState::identityError:
        return notice(Kind::failure, QStringLiteral("Relay 身份信息错误"),
                      QStringLiteral("请核对 Relay 管理端的 Route ID 与此 Mac 的登记记录；必要时获取新注册码重新注册。"));
    case RelayState::backoff:
        return notice(Kind::warning, QStringLiteral("Relay 正在重连"), QStringLiteral("请检查网络与 Relay 状态；服务会自动退避重试。"));
    case RelayState::online:
    case RelayState::connecting:
    case RelayState::disabled:
    case RelayState::unrecognised:
        break;
    }
    // States without their own notice, such as online, still produce a generic warning when the
    // Gateway reports a last error.
    if (in.lastError)
        return SettingsNotice{Kind::warning, QStringLiteral("Relay 报告了连接问题"), *in.lastError};
    return std::nullopt;
}

RelayStatusAction relayStatusAction(const RemoteCardInputs &in)
{
    // A notice exists only when relayState is set, so the dereference below relies on this check.
    // An online state with a last error yields a notice but no action.
    if (!relayStatusNotice(in))
        return RelayStatusAction::none;
    switch (*in.relayState) {
    case RelayState::authenticationFailed:
    case RelayState::identityError: return RelayStatusAction::reregister;
    case RelayState::protocolMismatch: return RelayStatusAction::checkVersions;
    case RelayState::backoff: return RelayStatusAction::recheck;
    case RelayState::online:
    case RelayState::connecting:
    case RelayState::disabled:
    case RelayState::unrecognised: break;
    }
    return RelayStatusAction::none;
}

QString relayStatusActionLabel(RelayStatusAction action)
{
    switch (action) {
    case RelayStatusAction::none: break;
    case RelayStatusAction::reregister: return QStringLiteral("使用新注册码重新注册");
    case RelayStatusAction::checkVersions: return QStringLiteral("前往概览核对版本");
    case RelayStatusAction::recheck: return QStringLiteral("重新检查连接");
    }
    // The none action, and any value outside the switch, give an empty label.
    return {};
}

QString relayAddressHint(const RemoteCardInputs &in)
{
    if (!in.baseUrl || in.relayURL.trimmed() == *in.baseUrl)
        return {};
    return QStringLiteral("当前使用：") + *in.baseUrl + QStringLiteral("；修改地址需使用新注册码重新注册。");
}

bool relayRegisterShown(const RemoteCardInputs &in)
{
    // Registration is offered when no relay is registered, or while a re-registration is in
    // progress.
    return !in.baseUrl || in.isReregistering;
}

QString relayRegisterLabel(const RemoteCardInputs &in)
{
    if (in.operation == Operation::registerRelay)
        return QStringLiteral("正在注册…");
    return in.baseUrl ? QStringLiteral("重新注册 Relay") : QStringLiteral("注册并启用 Relay");
}

QString relayRemoveLabel(const RemoteCardInputs &in)
{
    return in.operation == Operation::removeRelay ? QStringLiteral("正在移除…") : QStringLiteral("移除 Relay");
}

bool relayOverviewShown(const RemoteCardInputs &in)
{
    // This test depends on the notice title containing "服务尚未恢复"; retitling that notice elsewhere
    // would hide the link.
    return in.relayNotice && in.relayNotice->kind == Kind::warning && in.relayNotice->title.contains(QStringLiteral("服务尚未恢复"));
}

} // namespace pylora::settings
