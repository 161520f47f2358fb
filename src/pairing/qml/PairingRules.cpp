/*
 * Pure functions that turn pairing and devices page state into texts, symbols, colours and enabled
 * flags, so the QML binds to their results. None keeps state: each reads only its arguments.
 * Several of them compare an endpoint text with detected addresses through pairingSessionURL.
 */
#include "PairingRules.h"

#include "common/ScreenTime.h"
#include "gateway_client/PairingCode.h"

#include <QUrl>

#include <algorithm>

namespace pylora::pairing {

using gateway::DeviceGrantScope;
using pylora::ColorRole;

QString pairingMethodTitle(PairingMethod method)
{
    // The title also serves as the raw stored value, so changing this text changes what
    // pairingMethodFromRaw accepts.
    return method == PairingMethod::local ? QStringLiteral("同一网络") : QStringLiteral("远程连接");
}

QString pairingMethodSymbol(PairingMethod method)
{
    return method == PairingMethod::local ? QStringLiteral("wifi") : QStringLiteral("globe");
}

std::optional<PairingMethod> pairingMethodFromRaw(const QString &raw)
{
    // Any text that equals neither title, including empty text, gives nothing.
    for (const PairingMethod method : {PairingMethod::local, PairingMethod::remote}) {
        if (raw == pairingMethodTitle(method))
            return method;
    }
    return std::nullopt;
}

bool isGenerateDisabled(const GenerateInputs &in)
{
    if (in.isCreatingPairing)
        return true;
    // Only the projects scope depends on project state; any other scope is enabled whenever no
    // code is being created.
    if (in.scope != DeviceGrantScope::projects)
        return false;
    return !in.hasChosenProjects || in.isLoadingProjects || in.hasProjectsError;
}

QString generateBlockedReason(const GenerateInputs &in)
{
    // These checks mirror isGenerateDisabled. Their order names a missing choice before loading or
    // a load error, so the reasons never combine.
    if (in.isCreatingPairing || in.scope != DeviceGrantScope::projects)
        return {};
    if (!in.hasChosenProjects)
        return QStringLiteral("请先选择至少一个项目，或将授权范围改为“全部授权”。");
    if (in.isLoadingProjects)
        return QStringLiteral("正在载入项目，载入后即可生成。");
    if (in.hasProjectsError)
        return QStringLiteral("项目列表未能载入，请先重试载入项目。");
    return {};
}

QString localGenerateBlockedReason(const GenerateInputs &in, const QString &endpointError, bool isEditingAddress)
{
    // While a code is being created, the endpoint error is hidden too.
    if (in.isCreatingPairing)
        return {};
    if (const QString reason = generateBlockedReason(in); !reason.isEmpty())
        return reason;
    return isEditingAddress ? QString() : endpointError;
}

gateway::DeviceGrantSelection makeGrant(DeviceGrantScope scope, const QSet<QString> &projectIds)
{
    // Sorting turns the unordered set into a stable list, so the same choice always gives the same
    // grant.
    QStringList ids(projectIds.begin(), projectIds.end());
    ids.sort();
    return gateway::DeviceGrantSelection::make(scope, ids);
}

QString endpointCaution(const DetectedPairingEndpoint &endpoint)
{
    return plaintextCaution(pairingSessionURL(endpoint.address, endpoint.port)).value_or(QString());
}

std::optional<DetectedPairingEndpoint> selectedDetectedEndpoint(const QString &endpoint, const QList<DetectedPairingEndpoint> &detected)
{
    // Only the given text is trimmed; otherwise it must equal a detected address's session URL
    // exactly.
    const QString trimmed = endpoint.trimmed();
    for (const DetectedPairingEndpoint &entry : detected) {
        if (pairingSessionURL(entry.address, entry.port) == trimmed)
            return entry;
    }
    return std::nullopt;
}

std::optional<QString> replacedEndpoint(bool force, const QString &savedEndpoint, const QList<DetectedPairingEndpoint> &detected)
{
    const QString saved = savedEndpoint.trimmed();
    // Replace when forced, when nothing is saved, or when the saved URL is a private LAN one that
    // is no longer detected. Any other saved address is kept.
    const bool replace = force || saved.isEmpty() || (isPrivateLANSessionURL(saved) && !selectedDetectedEndpoint(saved, detected));
    // With nothing detected, nothing replaces the saved text, even when forced. Otherwise the
    // first detected address is taken.
    if (!replace || detected.isEmpty())
        return std::nullopt;
    return pairingSessionURL(detected.first().address, detected.first().port);
}

QString endpointHost(const QString &endpoint)
{
    const QString trimmed = endpoint.trimmed();
    // Text that fails strict parsing or has no host, such as an address with no scheme, is shown
    // whole.
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    return host.isEmpty() ? trimmed : host;
}

QString endpointCaption(const QString &endpoint, const QList<DetectedPairingEndpoint> &detected)
{
    if (const auto selected = selectedDetectedEndpoint(endpoint, detected))
        return selected->interfaceName + QStringLiteral(" · 当前检测到的网络地址");
    return QStringLiteral("自定义连接地址");
}

QString detectedEndpointMenuTitle(const DetectedPairingEndpoint &endpoint)
{
    return endpoint.address + QStringLiteral("（") + endpoint.interfaceName + QStringLiteral("）");
}

QString pairingErrorTitle(bool inProgress)
{
    return inProgress ? QStringLiteral("暂时无法更新配对") : QStringLiteral("配对已结束");
}

RelayStatusLook relayStatusLook(std::optional<gateway::RelayState> relayState)
{
    using gateway::RelayState;
    // The symbols are built once: connecting and backoff share one, and the three failures share
    // another.
    static const QString sync = QStringLiteral("arrow.triangle.2.circlepath");
    static const QString failed = QStringLiteral("exclamationmark.triangle.fill");
    // "disabled" has no row of its own here: the pairing page waits as for any other state.
    switch (relayState.value_or(RelayState::unrecognised)) {
    case RelayState::online: return {QStringLiteral("已连接"), QStringLiteral("checkmark.circle.fill"), ColorRole::SuccessText};
    case RelayState::connecting: return {QStringLiteral("正在连接"), sync, ColorRole::Warning};
    case RelayState::backoff: return {QStringLiteral("等待重连"), sync, ColorRole::Warning};
    case RelayState::authenticationFailed: return {QStringLiteral("认证失败"), failed, ColorRole::Error};
    case RelayState::protocolMismatch: return {QStringLiteral("协议不兼容"), failed, ColorRole::Error};
    case RelayState::identityError: return {QStringLiteral("身份信息错误"), failed, ColorRole::Error};
    case RelayState::disabled:
    case RelayState::unrecognised: break;
    }
    return {QStringLiteral("等待 Gateway 状态"), QStringLiteral("circle.dotted"), ColorRole::SecondaryText};
}

bool isRelayOnline(std::optional<gateway::RelayState> relayState)
{
    return relayState == gateway::RelayState::online;
}

bool showsPairingImage(bool statusChecked, const std::optional<gateway::PairingCode> &code, const QDateTime &now)
{
    // The expiry must be valid and strictly later than now; an expiry equal to now hides the
    // image.
    return statusChecked && code && code->expirationDate.isValid() && code->expirationDate > now;
}

QRCardTexts qrCardTexts(QRCardState state, bool hasModelError)
{
    switch (state) {
    case QRCardState::scannable:
        return {QStringLiteral("等待扫描"), QStringLiteral("使用 iPhone 扫描"), QStringLiteral("一次性授权 · 5 分钟有效"), QString()};
    case QRCardState::failed:
        return {QStringLiteral("无法显示"), QStringLiteral("无法生成二维码"), QStringLiteral("请重新生成或更换连接地址"),
                QStringLiteral("配对内容过长，无法生成二维码。"), false};
    case QRCardState::preparing:
        break;
    }
    // The preparing card lands here, and its placeholder depends on whether the model reports an
    // error.
    return {QStringLiteral("正在更新"), QStringLiteral("正在准备二维码"), QStringLiteral("核对配对状态后自动更新二维码"),
            hasModelError ? QStringLiteral("等待恢复连接…") : QStringLiteral("正在准备新二维码…")};
}

QString pairingConnectionSummary(const std::optional<management::PairingConnection> &connection, const QList<DetectedPairingEndpoint> &detected)
{
    if (!connection)
        return {};
    // A relay connection is shown by its base URL, and any other kind by its endpoint.
    const QString text = connection->kind == management::PairingConnection::Kind::relay ? connection->baseURL : connection->endpoint;
    for (const DetectedPairingEndpoint &entry : detected) {
        // A match with a detected address's session URL swaps the URL for that address and its
        // interface name.
        if (pairingSessionURL(entry.address, entry.port) == text)
            return entry.address + QStringLiteral(" · ") + entry.interfaceName;
    }
    return text;
}

QString projectName(const QString &id, const QList<gateway::ManagedProject> &projects)
{
    const auto it = std::find_if(projects.begin(), projects.end(), [&](const gateway::ManagedProject &p) { return p.id == id; });
    // An id with no matching project stands for its own name.
    return it == projects.end() ? id : it->name;
}

QStringList pairingSuccessDetails(const std::optional<gateway::PairingStatus> &result, const QList<gateway::ManagedProject> &projects)
{
    if (!result || !result->deviceId)
        return {};
    QStringList lines{QStringLiteral("设备：") + *result->deviceId};
    // A device without a grant gets two lines, the second asking the user to check the devices
    // page.
    if (!result->deviceGrant) {
        lines << QStringLiteral("设备已创建，当前没有有效授权。请在设备页核对。");
        return lines;
    }
    lines << QStringLiteral("实际生效范围：") + result->deviceGrant->grantSummary();
    if (result->deviceGrant->scope == DeviceGrantScope::projects) {
        QStringList names;
        // A grant without projectIds gives an empty names line.
        for (const QString &id : result->deviceGrant->projectIds.value_or(QStringList()))
            names << projectName(id, projects);
        lines << names.join(QStringLiteral("、"));
    }
    return lines;
}

QString devicesSubtitle(bool hasLoaded, qsizetype count)
{
    if (!hasLoaded)
        return QStringLiteral("等待读取设备授权状态");
    if (count == 0)
        return QStringLiteral("尚未允许任何 iPhone 连接");
    // A count of 3 gives "3 台已配对".
    return QString::number(count) + QStringLiteral(" 台已配对");
}

QString devicesFailureTitle(bool hasLoaded)
{
    return hasLoaded ? QStringLiteral("无法刷新设备") : QStringLiteral("无法载入设备");
}

QString devicesFailureMessage(const QString &error, const std::optional<QDateTime> &updatedAt)
{
    // With no last-read time the error stands alone. Otherwise the function appends that time of
    // day and a note that the kept status may be stale.
    if (!updatedAt)
        return error;
    const QString time = screenTimeOfDay(*updatedAt);
    return error + QStringLiteral("\n保留上次读取的授权状态（") + time + QStringLiteral("），当前状态可能已变化。");
}

QString identityLabel(const gateway::ManagedDevice &device)
{
    // Only an authKind of exactly "noise" gets the public encrypted label; a missing or different
    // kind gets the LAN token label.
    return device.authKind && *device.authKind == QLatin1String("noise") ? QStringLiteral("公网加密身份")
                                                                         : QStringLiteral("局域网 Token 身份");
}

QString displayDate(const QString &isoText)
{
    const auto parsed = gateway::parseInternetDateTime(isoText);
    // Text that cannot be parsed is shown as given.
    if (!parsed)
        return isoText;
    return screenDateTime(*parsed);
}

QString deviceIdentityLine(const gateway::ManagedDevice &device)
{
    const QString seen = device.lastSeenAt ? QStringLiteral("最后连接：") + displayDate(*device.lastSeenAt) : QStringLiteral("尚未建立首次连接");
    return QStringLiteral("iPhone · ") + identityLabel(device) + QStringLiteral(" · ") + seen;
}

std::optional<gateway::ManagedDevice::ConnectionState> connectionState(const ConnectionInputs &in, const gateway::ManagedDevice &device)
{
    using State = gateway::ManagedDevice::ConnectionState;
    // There is no state until the snapshot, current connections and health are all in, and none
    // for a revoked device or one whose connected value is unknown.
    if (!in.snapshotLoaded || !in.hasCurrentConnections || !in.hasHealth || device.revokedAt || !device.connected)
        return std::nullopt;
    if (!*device.connected)
        return State::disconnected;
    // A missing active value counts as idle.
    return device.active.value_or(false) ? State::active : State::idle;
}

DeviceDotLook deviceDotLook(gateway::ManagedDevice::ConnectionState state)
{
    using State = gateway::ManagedDevice::ConnectionState;
    const QString label = gateway::ManagedDevice::label(state);
    switch (state) {
    case State::idle:
        // Idle and disconnected use the label as their tooltip; only active explains itself at
        // length.
        return {ColorRole::Information, label, label};
    case State::active:
        return {ColorRole::SuccessIndicator, QStringLiteral("任务执行中或最近 5 分钟内有消息收发或任务活动"), label};
    case State::disconnected:
        break;
    }
    return {ColorRole::Neutral, label, label};
}

QList<ScopeRow> scopeRows(const QList<gateway::ManagedProject> &projects, const QSet<QString> &selected)
{
    QList<ScopeRow> rows;
    QSet<QString> listed;
    for (const gateway::ManagedProject &project : projects) {
        listed.insert(project.id);
        // Listed projects come first, in list order; an unavailable project keeps its row, with a
        // suffix.
        rows.append({project.id, project.name + (project.available ? QString() : QStringLiteral("（暂不可用）")), selected.contains(project.id), true});
    }
    QStringList missing;
    // Chosen ids missing from the list still get rows, sorted, on, and marked not loaded. Projects
    // [a, b] with {b, z} chosen give a off, b on, and z on but unloaded.
    for (const QString &id : selected) {
        if (!listed.contains(id))
            missing << id;
    }
    missing.sort();
    for (const QString &id : missing)
        rows.append({id, QStringLiteral("未载入的项目 · ") + id, true, false});
    return rows;
}

QString scopeDescription(DeviceGrantScope scope)
{
    return scope == DeviceGrantScope::fullAccess ? QStringLiteral("可查看和操作这台 Mac 上全部受支持的会话及已提交队列，包括未归类会话。")
                                                 : QStringLiteral("可查看和操作指定项目内全部受支持的会话及已提交队列。");
}

bool isGrantSaveEnabled(const EditorInputs &in)
{
    if (in.isSaving)
        return false;
    // An empty selection does not block saving; showsEmptySelectionNote covers that case.
    return in.scope != DeviceGrantScope::projects || (!in.isLoadingProjects && !in.hasProjectsError);
}

bool showsEmptySelectionNote(const EditorInputs &in)
{
    return in.scope == DeviceGrantScope::projects && !in.hasSelection;
}

} // namespace pylora::pairing
