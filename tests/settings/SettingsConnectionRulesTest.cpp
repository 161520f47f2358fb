// The port and remote cards' tables: badge, labels, explanation and the relay's status,
// notice and action, each a table of the situations that tell them apart.
#include "settings/qml/SettingsPortRules.h"
#include "settings/qml/SettingsRemoteRules.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace pylora::settings;
using Operation = HostSettingsModel::Operation;
using Health = pylora::gateway::GatewayStatusModel::State;
using pylora::ColorRole;
using Kind = SettingsNotice::Kind;
using pylora::gateway::RelayState;
using pylora::platform::GatewayServiceStatus;

namespace {

// Builds port card inputs whose saved and polled ports are the same, so only the typed text, and
// any field a test sets afterwards, tells cases apart. The saved port defaults to 8787, the one
// the labels below name.
PortCardInputs port(const QString &text, int saved = 8787)
{
    PortCardInputs in;
    in.portText = text;
    in.savedPort = saved;
    in.polledPort = saved;
    return in;
}

} // namespace

// Edited and pending agree whenever no recovery port or operation is set. Worked example: 8787
// with trailing or surrounding whitespace trims to the saved port, so it is not edited. +8788
// parses to 8788, which is edited but in range. 1024 and 65535 are inclusive bounds, while 80,
// 65536, -8787, empty text and 87a7 all get the range message.
TEST(SettingsPortRules, EditedPendingAndTheRangeMessageFollowTheParsedText)
{
    struct Case {
        const char *text;
        bool edited;
        bool rangeMessage;
    };
    const Case cases[] = {
        {"8787", false, false},  {"8787 ", false, false}, {" 8787\n", false, false}, {"+8788", true, false},
        {"8788", true, false},   {"", true, true},        {"87a7", true, true},      {"80", true, true},
        {"65536", true, true},   {"1024", true, false},   {"65535", true, false},    {"-8787", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto in = port(QString::fromUtf8(c.text));
        EXPECT_EQ(portEdited(in), c.edited);
        EXPECT_EQ(portPending(in), c.edited);
        // Each case checks only whether the message is empty; its wording is checked once, after
        // the loop.
        EXPECT_EQ(portRangeMessage(in).isEmpty(), !c.rangeMessage);
        // The saved label always names the saved 8787 and adds the not-yet-applied suffix only
        // when the text is edited.
        EXPECT_EQ(portSavedLabel(in), c.edited ? QStringLiteral("已保存 8787 · 修改尚未应用") : QStringLiteral("已保存 8787"));
    }
    EXPECT_EQ(portRangeMessage(port(QStringLiteral("80"))), QStringLiteral("端口必须是 1024–65535 的整数。"));

    // A held recovery port or a running save keeps the block up on the saved port.
    auto recovering = port(QStringLiteral("9000"), 9000);
    recovering.recoveryPort = 8787;
    EXPECT_TRUE(portPending(recovering));
    EXPECT_FALSE(portEdited(recovering));
    auto saving = port(QStringLiteral("9000"), 9000);
    // A save in progress keeps the pending block; a session check does not.
    saving.operation = Operation::savePort;
    EXPECT_TRUE(portPending(saving));
    saving.operation = Operation::checkPort;
    EXPECT_FALSE(portPending(saving));
}

// Cases run in table order, each from the unedited 8787 port. A reported health wins even when the
// Gateway is not wanted. Without health, a registered service that is not wanted reads offline,
// and a wanted one reads checking.
TEST(SettingsPortRules, BadgeTakesTheFirstMatchingRow)
{
    struct Case {
        const char *name;
        bool desiredRunning;
        GatewayServiceStatus service;
        bool hasHealth;
        Health health;
        PortBadge badge;
    };
    const PortBadge off{QStringLiteral("服务已停用"), QStringLiteral("pause.circle"), ColorRole::SecondaryText};
    const PortBadge checking{QStringLiteral("正在检查"), QStringLiteral("arrow.triangle.2.circlepath"), ColorRole::SecondaryText};
    const PortBadge ready{QStringLiteral("Gateway 正常"), QStringLiteral("checkmark.circle.fill"), ColorRole::SuccessText};
    const PortBadge degraded{QStringLiteral("Gateway 降级"), QStringLiteral("exclamationmark.triangle.fill"), ColorRole::Warning};
    const PortBadge offline{QStringLiteral("Gateway 离线"), QStringLiteral("xmark.circle.fill"), ColorRole::Error};
    const Case cases[] = {
        {"stopped and unregistered", false, GatewayServiceStatus::NotRegistered, false, Health::offline, off},
        {"a stale reply keeps the health badge", false, GatewayServiceStatus::NotRegistered, true, Health::ready, ready},
        {"registered though not wanted", false, GatewayServiceStatus::Enabled, false, Health::offline, offline},
        {"wanted", true, GatewayServiceStatus::NotRegistered, false, Health::checking, checking},
        {"degraded", true, GatewayServiceStatus::Enabled, true, Health::degraded, degraded},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The text equals the saved port, so no edit plays into the badge.
        auto in = port(QStringLiteral("8787"));
        in.desiredRunning = c.desiredRunning;
        in.serviceState = c.service;
        in.hasHealth = c.hasHealth;
        in.health = c.health;
        EXPECT_EQ(portBadge(in), c.badge);
    }
}

// Worked through the rows: a checkPort operation reads as checking. savePort reads as restarting
// when the Gateway is wanted with a recovery port held, and as saving when it is not wanted. With
// no operation, a wanted Gateway gives retry when a recovery port is held and save-and-restart
// when none is. A Gateway that is not wanted gives the save-port label either way.
TEST(SettingsPortRules, SaveLabelAddressAndExplanationFollowTheRunWishAndTheOperation)
{
    struct Case {
        const char *name;
        bool desiredRunning;
        std::optional<Operation> operation;
        std::optional<int> recoveryPort;
        const char *save;
    };
    const Case cases[] = {
        {"checking", true, Operation::checkPort, std::nullopt, "正在检查任务…"},
        {"restarting", true, Operation::savePort, 8787, "正在重启…"},
        {"saving", false, Operation::savePort, std::nullopt, "正在保存…"},
        {"retry", true, std::nullopt, 8787, "重试重启 Gateway"},
        {"restart", true, std::nullopt, std::nullopt, "保存并重启"},
        {"stopped with a recovery port", false, std::nullopt, 8787, "保存端口"},
        {"stopped", false, std::nullopt, std::nullopt, "保存端口"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto in = port(QStringLiteral("9000"));
        in.desiredRunning = c.desiredRunning;
        in.operation = c.operation;
        in.recoveryPort = c.recoveryPort;
        EXPECT_EQ(portSaveLabel(in), QString::fromUtf8(c.save));
        // The progress indicator shows exactly when some operation is set.
        EXPECT_EQ(portProgressShown(in), c.operation.has_value());
    }

    // Saved and polled ports are both 18787 here, with the Gateway not wanted and no health reply
    // yet.
    auto in = port(QStringLiteral("18787"), 18787);
    // When the Gateway is not wanted, the label speaks of the next start and the loopback address
    // is given at once.
    EXPECT_EQ(portAddressLabel(in), QStringLiteral("下次启动地址"));
    EXPECT_EQ(portAddressValue(in), QStringLiteral("http://127.0.0.1:18787")); // no health needed
    EXPECT_EQ(portPendingExplanation(in), QStringLiteral("保存后将在下次启动 Gateway 时生效，不会自动启动服务。"));
    // Once the Gateway is wanted, the address waits for confirmation: it needs a health reply and
    // a polled port equal to the saved one.
    in.desiredRunning = true;
    EXPECT_EQ(portAddressLabel(in), QStringLiteral("当前管理地址"));
    EXPECT_EQ(portAddressValue(in), QStringLiteral("尚未确认服务可用"));
    in.hasHealth = true;
    EXPECT_EQ(portAddressValue(in), QStringLiteral("http://127.0.0.1:18787"));
    in.polledPort = 8787; // the status model still asks the old port
    EXPECT_EQ(portAddressValue(in), QStringLiteral("尚未确认服务可用"));
    // A wanted Gateway switches the explanation to the restart wording.
    EXPECT_TRUE(portPendingExplanation(in).startsWith(QStringLiteral("点击重启后才会应用新端口")));
}

// Under en_US, QLocale would write 18787 with a group separator; the labels must not.
TEST(SettingsPortRules, PortsAreWrittenWithoutGroupingWhateverTheLocale)
{
    // QLocale() copies the current default so that it can be put back at the end. EXPECT_EQ does
    // not return on failure, so the restore runs even after a failed check.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto in = port(QStringLiteral("18787"), 18787);
    in.recoveryPort = 65535;
    EXPECT_EQ(portSavedLabel(in), QStringLiteral("已保存 18787"));
    EXPECT_EQ(portRestoreLabel(in), QStringLiteral("恢复原端口 65535"));
    EXPECT_EQ(portAddressValue(in), QStringLiteral("http://127.0.0.1:18787"));
    QLocale::setDefault(previous);
}

namespace {

// Builds inputs for a registered relay: a base URL marks the relay as registered, and a relayURL
// equal to it means the address field is unedited.
RemoteCardInputs relay(std::optional<RelayState> state, std::optional<QString> lastError = std::nullopt)
{
    RemoteCardInputs in;
    in.baseUrl = QStringLiteral("https://relay.example.com");
    in.routeId = QStringLiteral("route-1");
    in.relayURL = *in.baseUrl;
    in.relayState = std::move(state);
    in.lastError = std::move(lastError);
    return in;
}

} // namespace

// Each case sets the reported state and last error, then checks status, notice and action
// together. No reported state reads as waiting with no notice, even when an error is given. An
// unrecognised state reads the same, but an error then brings the same warning as online. Backoff
// puts its fixed advice before the error, after a newline.
TEST(SettingsRemoteRules, StatusNoticeAndActionFollowTheReportedState)
{
    struct Case {
        std::optional<RelayState> state;
        std::optional<QString> lastError;
        RelayStatus status;
        std::optional<SettingsNotice> notice;
        RelayStatusAction action;
    };
    const QString err = QStringLiteral("relay closed the socket");
    const RelayStatus waiting{QStringLiteral("等待 Gateway 状态"), ColorRole::SecondaryText};
    const Case cases[] = {
        {std::nullopt, err, waiting, std::nullopt, RelayStatusAction::none},
        {RelayState::online, std::nullopt, {QStringLiteral("已连接"), ColorRole::SuccessText}, std::nullopt, RelayStatusAction::none},
        {RelayState::online, err, {QStringLiteral("已连接"), ColorRole::SuccessText},
         SettingsNotice{Kind::warning, QStringLiteral("Relay 报告了连接问题"), err}, RelayStatusAction::none},
        {RelayState::connecting, std::nullopt, {QStringLiteral("正在连接"), ColorRole::Warning}, std::nullopt, RelayStatusAction::none},
        {RelayState::backoff, err, {QStringLiteral("等待重连"), ColorRole::Warning},
         SettingsNotice{Kind::warning, QStringLiteral("Relay 正在重连"), QStringLiteral("请检查网络与 Relay 状态；服务会自动退避重试。\n") + err},
         RelayStatusAction::recheck},
        {RelayState::authenticationFailed, std::nullopt, {QStringLiteral("认证失败"), ColorRole::Error},
         SettingsNotice{Kind::failure, QStringLiteral("Relay 认证失败"), QStringLiteral("请向 Relay 管理员获取新的一次性注册码，再重新注册。")},
         RelayStatusAction::reregister},
        {RelayState::protocolMismatch, std::nullopt, {QStringLiteral("协议不兼容"), ColorRole::Warning},
         SettingsNotice{Kind::warning, QStringLiteral("Relay 协议不兼容"),
                        QStringLiteral("请核对 Gateway 与 Relay 的版本。重新注册不能解决协议版本差异。")},
         RelayStatusAction::checkVersions},
        {RelayState::identityError, std::nullopt, {QStringLiteral("身份信息错误"), ColorRole::Error},
         SettingsNotice{Kind::failure, QStringLiteral("Relay 身份信息错误"),
                        QStringLiteral("请核对 Relay 管理端的 Route ID 与此 Mac 的登记记录；必要时获取新注册码重新注册。")},
         RelayStatusAction::reregister},
        {RelayState::disabled, std::nullopt, {QStringLiteral("未启用"), ColorRole::SecondaryText}, std::nullopt, RelayStatusAction::none},
        {RelayState::unrecognised, std::nullopt, waiting, std::nullopt, RelayStatusAction::none},
        {RelayState::unrecognised, err, waiting, SettingsNotice{Kind::warning, QStringLiteral("Relay 报告了连接问题"), err},
         RelayStatusAction::none},
    };
    for (const auto &c : cases) {
        // The cases have no names, so the trace shows the state's integer, or -1 when no state is
        // reported.
        SCOPED_TRACE(c.state ? int(*c.state) : -1);
        const auto in = relay(c.state, c.lastError);
        EXPECT_EQ(relayStatus(in), c.status);
        EXPECT_EQ(relayStatusNotice(in), c.notice);
        EXPECT_EQ(relayStatusAction(in), c.action);
    }

    // Nothing registered: whatever the Gateway reports, no status and no notice.
    auto none = relay(RelayState::authenticationFailed, err);
    // Dropping the base URL means nothing is registered, and that overrides the failed
    // authentication the Gateway reports.
    none.baseUrl.reset();
    EXPECT_EQ(relayStatus(none), (RelayStatus{QStringLiteral("未配置"), ColorRole::SecondaryText}));
    EXPECT_EQ(relayStatusNotice(none), std::nullopt);
    EXPECT_EQ(relayStatusAction(none), RelayStatusAction::none);
}

TEST(SettingsRemoteRules, HintRegisterAndRemoveFollowTheRegistrationAndTheOperation)
{
    auto in = relay(RelayState::online);
    // A relayURL equal to the base URL gives no hint.
    EXPECT_EQ(relayAddressHint(in), QString());
    in.relayURL = QStringLiteral("  https://relay.example.com \n");
    EXPECT_EQ(relayAddressHint(in), QString()); // judged after trimming
    in.relayURL = QStringLiteral("https://relay.example.com/"); // exact comparison
    // The trailing slash makes the field differ, so the hint names the base URL still in use.
    EXPECT_EQ(relayAddressHint(in), QStringLiteral("当前使用：https://relay.example.com；修改地址需使用新注册码重新注册。"));

    // A registered relay hides the register button until re-registration is opened.
    EXPECT_FALSE(relayRegisterShown(in));
    in.isReregistering = true;
    EXPECT_TRUE(relayRegisterShown(in));
    EXPECT_EQ(relayRegisterLabel(in), QStringLiteral("重新注册 Relay"));
    // An operation changes only the button it belongs to: register reads busy while remove keeps
    // its label, and the card counts as busy.
    in.operation = Operation::registerRelay;
    EXPECT_EQ(relayRegisterLabel(in), QStringLiteral("正在注册…"));
    EXPECT_TRUE(remoteCardBusy(in));
    EXPECT_EQ(relayRemoveLabel(in), QStringLiteral("移除 Relay"));
    in.operation = Operation::removeRelay;
    EXPECT_EQ(relayRemoveLabel(in), QStringLiteral("正在移除…"));

    // Default inputs have no base URL, so they describe an unregistered relay: the register button
    // shows with the first-time label, and there is no hint.
    RemoteCardInputs fresh;
    EXPECT_TRUE(relayRegisterShown(fresh));
    EXPECT_EQ(relayRegisterLabel(fresh), QStringLiteral("注册并启用 Relay"));
    EXPECT_EQ(relayAddressHint(fresh), QString());
    EXPECT_FALSE(remoteCardBusy(fresh));
    // Stopping on its own also makes the card busy.
    fresh.stopping = true;
    EXPECT_TRUE(remoteCardBusy(fresh));

    struct Case {
        std::optional<SettingsNotice> notice;
        bool overview;
    };
    // The overview button shows for the two warnings whose titles say the service has not yet
    // recovered. It does not show for the other warning, for a failure notice or when there is no
    // notice.
    const Case cases[] = {
        {SettingsNotice{Kind::warning, QStringLiteral("Relay 已保存，服务尚未恢复"), QStringLiteral("x")}, true},
        {SettingsNotice{Kind::warning, QStringLiteral("Relay 配置已移除，服务尚未恢复"), QStringLiteral("x")}, true},
        {SettingsNotice{Kind::warning, QStringLiteral("Relay 已保存，正在连接"), QStringLiteral("x")}, false},
        {SettingsNotice{Kind::failure, QStringLiteral("服务尚未恢复"), QStringLiteral("x")}, false},
        {std::nullopt, false},
    };
    for (const auto &c : cases) {
        // The same fresh inputs are reused, and only the notice changes from case to case.
        fresh.relayNotice = c.notice;
        EXPECT_EQ(relayOverviewShown(fresh), c.overview);
    }
}
