/*
 * Decodes device grants, session recovery counts and device records from the admin API's JSON
 * through json::ObjectReader, and builds the grant selection the user sends back. Scope values map
 * to and from their wire texts through one table, so encoding and decoding read the same pairs.
 * Grant decoding checks the format's rules and throws GatewayAdminError::invalidResponse instead
 * of repairing, and DeviceGrantUpdate and ManagedDevice reach that check through reader.record.
 * Summaries turn grants, selections, recovery counts and connection states into display text.
 */
#include "ManagedDevice.h"

#include "GatewayAdminError.h"
#include "common/WireTexts.h"

#include <QJsonArray>

#include <algorithm>

namespace pylora::gateway {

namespace {

// Both toWire and deviceGrantScopeFromWire read this table, so a scope's text is written and read
// back the same way.
constexpr WireTexts scopeTexts(std::array{std::pair{DeviceGrantScope::fullAccess, "fullAccess"},
                                          std::pair{DeviceGrantScope::projects, "projects"}});

// Shared by grantSummary and selectionSummary so both show one wording; a count of 3 gives "指定 3
// 个项目".
QString projectCountText(qsizetype count)
{
    return QStringLiteral("指定 %1 个项目").arg(count);
}

} // namespace

QString toWire(DeviceGrantScope scope)
{
    return scopeTexts.text(scope);
}

std::optional<DeviceGrantScope> deviceGrantScopeFromWire(const QString &text)
{
    // Handed to reader.enumeration in DeviceGrantV2::decode to turn the "scope" field into the
    // enum.
    return scopeTexts.value(text);
}

DeviceGrantV2 DeviceGrantV2::decode(const json::ObjectReader &reader)
{
    DeviceGrantV2 grant;
    grant.version = reader.integer(QStringLiteral("version"));
    grant.scope = reader.enumeration(QStringLiteral("scope"), &deviceGrantScopeFromWire);
    grant.projectIds = reader.optionalStringList(QStringLiteral("projectIds"));
    grant.revision = reader.integer(QStringLiteral("revision"));

    // A full-access grant must not carry the key at all, not even as null.
    const bool valid = grant.version == 2 && grant.revision >= 0
        && (grant.scope == Scope::projects ? grant.projectIds.has_value()
                                           : !reader.contains(QStringLiteral("projectIds")));
    // Refused when version is not 2, revision is negative, a projects grant has no list, or a
    // full-access grant holds the key; for example version 2, scope projects, revision 0 and no
    // projectIds throws.
    if (!valid)
        throw GatewayAdminError::invalidResponse();
    return grant;
}

QString DeviceGrantV2::grantSummary() const
{
    if (scope == Scope::fullAccess)
        return QStringLiteral("全部授权");
    // A projects grant with no list or an empty one names no project yet, so it reads "待授权" rather
    // than "指定 0 个项目".
    if (!projectIds || projectIds->isEmpty())
        return QStringLiteral("待授权");
    return projectCountText(projectIds->size());
}

DeviceGrantSelection DeviceGrantSelection::make(Scope scope, const QStringList &projectIds)
{
    DeviceGrantSelection selection;
    selection.scope = scope;
    // Only a projects scope gets a list, so a full-access selection serializes without projectIds,
    // as DeviceGrantV2::decode demands of a full-access grant.
    if (scope == Scope::projects) {
        QStringList ids = projectIds;
        // QString's operator< compares UTF-16 units; code point order differs above U+FFFF.
        std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
        // std::unique drops only adjacent duplicates, which the sort has made adjacent; for
        // example [b, a, b] becomes [a, b].
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        selection.projectIds = ids;
    }
    return selection;
}

QJsonObject DeviceGrantSelection::toJson() const
{
    QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("scope"), toWire(scope)}};
    // The key is written only when a list exists; an empty list still goes out as [].
    if (projectIds)
        object.insert(QStringLiteral("projectIds"), QJsonArray::fromStringList(*projectIds));
    return object;
}

QString DeviceGrantSelection::selectionSummary() const
{
    if (scope == Scope::fullAccess)
        return QStringLiteral("全部授权");
    // A missing list counts as zero, so a selection always gets a count, never the grant's "待授权".
    return projectCountText(projectIds ? projectIds->size() : 0);
}

DeviceSessionRecovery DeviceSessionRecovery::decode(const json::ObjectReader &reader)
{
    // Braced in field order: checked, ready, blocked.
    return {reader.integer(QStringLiteral("checked")), reader.integer(QStringLiteral("ready")),
            reader.integer(QStringLiteral("blocked"))};
}

QString DeviceSessionRecovery::recoverySummary() const
{
    if (checked == 0)
        return QStringLiteral("授权已保留，当前范围内没有需要核验的会话。");
    // For example checked 5, blocked 0 reads as all five recovered; checked 5, ready 3, blocked 2
    // takes the last message with 5, 3 and 2.
    if (blocked == 0)
        return QStringLiteral("已核验 %1 个会话，均已恢复。").arg(checked);
    return QStringLiteral("已核验 %1 个会话，%2 个已恢复，%3 个仍需处理。请在相关会话中查看原因并重试。")
        .arg(checked)
        .arg(ready)
        .arg(blocked);
}

DeviceGrantUpdate DeviceGrantUpdate::decode(const json::ObjectReader &reader)
{
    DeviceGrantUpdate update;
    update.deviceGrant = reader.record(QStringLiteral("deviceGrant"), &DeviceGrantV2::decode);
    // The grant is required in every update; the recovery counts may be absent.
    update.recovery = reader.optionalRecord(QStringLiteral("recovery"), &DeviceSessionRecovery::decode);
    return update;
}

ManagedDevice ManagedDevice::decode(const json::ObjectReader &reader)
{
    ManagedDevice device;
    device.id = reader.string(QStringLiteral("id"));
    device.name = reader.string(QStringLiteral("name"));
    device.createdAt = reader.string(QStringLiteral("createdAt"));
    device.lastSeenAt = reader.optionalString(QStringLiteral("lastSeenAt"));
    device.revokedAt = reader.optionalString(QStringLiteral("revokedAt"));
    device.authKind = reader.optionalString(QStringLiteral("authKind"));
    device.connected = reader.optionalBoolean(QStringLiteral("connected"));
    device.active = reader.optionalBoolean(QStringLiteral("active"));
    // The nested grant goes through the same rule check, so a device with a malformed grant fails
    // to decode as a whole.
    device.deviceGrant = reader.record(QStringLiteral("deviceGrant"), &DeviceGrantV2::decode);
    return device;
}

std::optional<ManagedDevice::ConnectionState> ManagedDevice::connectionState() const
{
    if (!connected)
        return std::nullopt;
    // active is consulted only when connected is true, and a missing active counts as idle.
    if (!*connected)
        return ConnectionState::disconnected;
    return active.value_or(false) ? ConnectionState::active : ConnectionState::idle;
}

QString ManagedDevice::label(ConnectionState state)
{
    switch (state) {
    case ConnectionState::disconnected:
        return QStringLiteral("未连接");
    case ConnectionState::idle:
        return QStringLiteral("已连接");
    case ConnectionState::active:
        // active leaves the switch and takes the return below.
        break;
    }
    return QStringLiteral("已连接 · 活跃");
}

} // namespace pylora::gateway
