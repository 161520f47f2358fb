/*
 * Pure functions that turn saved settings, detected hosts and action flags into the API cards'
 * address strings and action-row state; none of them keeps state.
 */
#include "SettingsAPIRules.h"

#include <algorithm>

namespace pylora::settings {

namespace {

QStringList addresses(const QString &scheme, QStringList hosts, int port, const QString &path)
{
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    QStringList result;
    result.reserve(hosts.size());
    for (const QString &host : hosts)
        result.append(scheme + host + QLatin1Char(':') + QString::number(port) + path);
    return result;
}

} // namespace

QStringList codexAPIAddresses(const lifecycle::CodexAPISettings &saved, const QStringList &detectedHosts)
{
    const QStringList hosts = saved.host == QLatin1String("0.0.0.0") ? detectedHosts : QStringList{saved.host};
    return addresses(QStringLiteral("ws://"), hosts, saved.port, QString());
}

QStringList generationAPIAddresses(int gatewayPort, const QStringList &detectedHosts)
{
    const QStringList hosts = detectedHosts.isEmpty() ? QStringList{QStringLiteral("127.0.0.1")} : detectedHosts;
    return addresses(QStringLiteral("http://"), hosts, gatewayPort, QStringLiteral("/v1/generate"));
}

QString generationAPIPortLine(int gatewayPort)
{
    return QStringLiteral("连接地址 · Gateway 端口 ") + QString::number(gatewayPort);
}

QVariantMap APIActions::toMap() const
{
    return {{QStringLiteral("refreshLabel"), refreshLabel}, {QStringLiteral("refreshEnabled"), refreshEnabled},
            {QStringLiteral("cancelVisible"), cancelVisible}, {QStringLiteral("applyVisible"), applyVisible},
            {QStringLiteral("applyLabel"), applyLabel},       {QStringLiteral("applyEnabled"), applyEnabled}};
}

APIActions apiActions(const APIActionInputs &in)
{
    APIActions actions;
    actions.refreshLabel = in.loading ? QStringLiteral("正在刷新…") : QStringLiteral("刷新状态");
    actions.refreshEnabled = !in.loading;
    actions.cancelVisible = in.hasChanges;
    // Apply also shows with no changes when a restart is needed. Example: hasChanges false,
    // restartNeeded true and applying false give a visible apply button with the retry label and
    // no cancel button.
    actions.applyVisible = in.hasChanges || in.restartNeeded;
    actions.applyLabel = in.applying ? QStringLiteral("正在应用…") : in.hasChanges ? QStringLiteral("应用配置") : QStringLiteral("重试生效");
    // Whether apply is enabled depends on canApply alone, not on whether the button is visible.
    actions.applyEnabled = in.canApply;
    return actions;
}

} // namespace pylora::settings
