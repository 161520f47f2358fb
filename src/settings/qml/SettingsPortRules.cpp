/*
 * Derives each part of the Gateway port card from one PortCardInputs snapshot: whether it is busy,
 * whether the field differs from the saved port, the range message, the health badge, the address
 * line and the button labels. Each function reads only its inputs, so the page can recompute all
 * of them after any model change. Several of them build on portEdited, which parses the trimmed
 * field text.
 */
#include "SettingsPortRules.h"

namespace pylora::settings {

using Operation = HostSettingsModel::Operation;
using Health = gateway::GatewayStatusModel::State;
using pylora::ColorRole;

QString plainPort(qint64 port)
{
    return QString::number(port); // QString::number never groups digits
}

bool portCardBusy(const PortCardInputs &in)
{
    // Busy while any settings operation is running, while the lifecycle model is working, or while
    // the service is stopping.
    return in.operation.has_value() || in.lifecycleWorking || in.stopping;
}

bool portEdited(const PortCardInputs &in)
{
    // For example, " 8787 " with a saved port of 8787 parses to 8787 and is not edited. Text that
    // yields no number, such as an empty field, always counts as edited.
    const auto parsed = parseDecimal(in.portText.trimmed());
    return !parsed || *parsed != in.savedPort;
}

bool portPending(const PortCardInputs &in)
{
    // Comparing the optional operation to savePort is false when no operation is running.
    return portEdited(in) || in.recoveryPort.has_value() || in.operation == Operation::savePort;
}

QString portRangeMessage(const PortCardInputs &in)
{
    const auto parsed = parseDecimal(in.portText.trimmed());
    // Both bounds are inclusive: 1024 and 65535 give an empty message, while 1023, 65536 or
    // unparsable text give the message.
    if (parsed && *parsed >= 1024 && *parsed <= 65535)
        return {};
    return QStringLiteral("端口必须是 1024–65535 的整数。");
}

PortBadge portBadge(const PortCardInputs &in)
{
    // A service that should not run, is not registered and has no health reply shows the disabled
    // badge before the health state is consulted at all.
    if (!in.desiredRunning && in.serviceState == platform::GatewayServiceStatus::NotRegistered && !in.hasHealth)
        return {QStringLiteral("服务已停用"), QStringLiteral("pause.circle"), ColorRole::SecondaryText};
    switch (in.health) {
    // The checking state leaves the switch and gets the same badge as the fallback after it.
    case Health::checking: break;
    case Health::ready: return {QStringLiteral("Gateway 正常"), QStringLiteral("checkmark.circle.fill"), ColorRole::SuccessText};
    case Health::degraded: return {QStringLiteral("Gateway 降级"), QStringLiteral("exclamationmark.triangle.fill"), ColorRole::Warning};
    case Health::offline: return {QStringLiteral("Gateway 离线"), QStringLiteral("xmark.circle.fill"), ColorRole::Error};
    }
    return {QStringLiteral("正在检查"), QStringLiteral("arrow.triangle.2.circlepath"), ColorRole::SecondaryText};
}

QString portSavedLabel(const PortCardInputs &in)
{
    QString label = QStringLiteral("已保存 ") + plainPort(in.savedPort);
    if (portEdited(in))
        label += QStringLiteral(" · 修改尚未应用");
    return label;
}

QString portAddressLabel(const PortCardInputs &in)
{
    return in.desiredRunning ? QStringLiteral("当前管理地址") : QStringLiteral("下次启动地址");
}

QString portAddressValue(const PortCardInputs &in)
{
    // While the Gateway should run, the address appears only once a health reply exists and the
    // polled port equals the saved one. For example, saved 9000 but polled 8787 gives the
    // unconfirmed text.
    if (in.desiredRunning && (!in.hasHealth || in.polledPort != in.savedPort))
        return QStringLiteral("尚未确认服务可用");
    return QStringLiteral("http://127.0.0.1:") + plainPort(in.savedPort);
}

QString portPendingExplanation(const PortCardInputs &in)
{
    return in.desiredRunning
               ? QStringLiteral("点击重启后才会应用新端口，并暂时断开 iPhone 连接。局域网直连需更新地址，可重新扫码连接；Relay 地址不变。")
               : QStringLiteral("保存后将在下次启动 Gateway 时生效，不会自动启动服务。");
}

bool portProgressShown(const PortCardInputs &in)
{
    return in.operation == Operation::savePort || in.operation == Operation::checkPort;
}

QString portRestoreLabel(const PortCardInputs &in)
{
    return in.recoveryPort ? QStringLiteral("恢复原端口 ") + plainPort(*in.recoveryPort) : QString();
}

QString portSaveLabel(const PortCardInputs &in)
{
    // A running operation's label takes precedence; only when idle do desiredRunning and a held
    // recovery port choose the label.
    if (in.operation == Operation::checkPort)
        return QStringLiteral("正在检查任务…");
    if (in.operation == Operation::savePort)
        return in.desiredRunning ? QStringLiteral("正在重启…") : QStringLiteral("正在保存…");
    if (in.desiredRunning)
        return in.recoveryPort ? QStringLiteral("重试重启 Gateway") : QStringLiteral("保存并重启");
    return QStringLiteral("保存端口");
}

bool portOverviewShown(const PortCardInputs &in)
{
    // Only warning notices show the overview link; failure notices and an absent notice do not.
    return in.notice && in.notice->kind == SettingsNotice::Kind::warning;
}

} // namespace pylora::settings
