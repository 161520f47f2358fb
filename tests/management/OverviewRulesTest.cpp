// The overview page's decisions: readiness card, connection summary, service card, getting
// started, technical details and diagnostics.
#include "management/qml/OverviewRules.h"

#include <gtest/gtest.h>

// Lets googletest print a QString operand of a failed expectation as quoted UTF-8 text instead of
// raw bytes, so a mismatched title shows both strings readably.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

using namespace pylora;
using namespace pylora::management;

namespace {

using H = gateway::GatewayStatusModel::State;
using R = platform::GatewayServiceStatus;
using T = pylora::ColorRole;
using N = NoticeStyle;

// Builds a health record that is fine in every field: status ok, protocol 1, compatibility ok.
// Only the App Server state, the server version and the relay vary, so each test moves one thing
// away from a known baseline. The rules treat version 0.5.2 as the current one: the tests expect
// 0.4.0 to call for version details and 0.6.0 to turn the restart label into the upgrade label.
gateway::GatewayHealth health(QString appServer = QStringLiteral("ready"), QString version = QStringLiteral("0.5.2"),
                              std::optional<gateway::GatewayRelayHealth> relay = std::nullopt)
{
    gateway::GatewayHealth h;
    h.status = QStringLiteral("ok");
    h.protocolVersion = 1;
    h.serverVersion = version;
    h.appServer = appServer;
    h.codexVersion = QStringLiteral("0.9.0");
    h.compatibility = QStringLiteral("ok");
    // A nullopt relay means the health record carries no relay section at all. The technical
    // details and the connection summary then fall back to the settings URL or leave the relay
    // out.
    h.relay = relay;
    return h;
}

// The state goes through relayStateOf, so tests pass the raw wire strings. The expectations below
// show that matching is case-sensitive ("Backoff" and "Online" match nothing), and that text such
// as "paused" becomes a state the summary treats as unknown.
gateway::GatewayRelayHealth relay(QString state, std::optional<QString> baseUrl = std::nullopt)
{
    gateway::GatewayRelayHealth r;
    r.state = gateway::relayStateOf(state);
    r.baseUrl = baseUrl;
    return r;
}

// Every device has the same id and name, so the tests count devices rather than tell them apart.
// Setting revokedAt is what makes the rules treat a device as no longer allowed.
gateway::ManagedDevice device(bool revoked)
{
    gateway::ManagedDevice d;
    d.id = QStringLiteral("d");
    d.name = QStringLiteral("iPhone");
    if (revoked)
        d.revokedAt = QStringLiteral("2025-01-02T00:00:00Z");
    return d;
}

// Service enabled and wanted, idle, Gateway ready, both lists loaded with an allowed device
// and a project: the page as it stands on a Mac in use.
OverviewInput inUse()
{
    // A ready Gateway with health, an Enabled and wanted service, no running operation, one
    // allowed device, one project and both lists loaded. This is the one input where the
    // getting-started card stays hidden and the hero shows its plain ready state.
    OverviewInput in;
    in.status = H::ready;
    in.health = health();
    in.port = 8787;
    in.service = R::Enabled;
    in.desiredRunning = true;
    in.startupPhase = QStringLiteral("运行中");
    in.devices = {device(false)};
    in.projectCount = 1;
    // Both loaded flags are needed: GettingStartedAndTheServiceSection shows that either one being
    // false hides the getting-started card on its own.
    in.hasLoadedDevices = true;
    in.hasLoadedProjects = true;
    return in;
}

// The state after the user turned the service off: nothing registered, not wanted, Gateway
// offline, no health and no list loaded. Other cases derive from it, for example "not enabled
// yet", which only flips desiredRunning.
OverviewInput switchedOff()
{
    OverviewInput in;
    in.status = H::offline;
    in.service = R::NotRegistered;
    in.desiredRunning = false;
    in.startupPhase = QStringLiteral("已停用");
    return in;
}

// The message only echoes the name. The tests read just the event field, such as
// "app_server.validation_failed", which appServerNotice looks for among the recent errors.
gateway::GatewayDiagnosticEvent event(QString name)
{
    return {QStringLiteral("2025-01-01T00:00:00Z"), name, QStringLiteral("message of ") + name};
}

} // namespace

// The boundary is strict: 819.5 is compact, while 820 already gets the wide layout.
TEST(OverviewRules, CompactBelow820Points)
{
    EXPECT_TRUE(isCompact(819.5));
    EXPECT_FALSE(isCompact(820));
    EXPECT_FALSE(isCompact(1200));
}

// Every readiness state of the hero: symbol, accent, title, subtitle, and the pair button.
TEST(OverviewRules, HeroInEveryReadinessState)
{
    // An operation in progress with stopping set. The hero shows startupPhase itself as its title
    // and uses the neutral accent, yet pairing stays enabled because devices and projects are
    // loaded.
    const auto busy = [] {
        auto in = inUse();
        in.isWorking = true;
        in.stopping = true;
        in.startupPhase = QStringLiteral("正在停用");
        return in;
    }();
    const auto approval = [] {
        auto in = inUse();
        in.service = R::RequiresApproval;
        return in;
    }();
    // No health and no device list yet. The pair button is disabled, unlike the ready row, even
    // though the service is Enabled.
    const auto checking = [] {
        auto in = inUse();
        in.status = H::checking;
        in.health.reset();
        in.hasLoadedDevices = false;
        return in;
    }();
    // With the App Server "starting" the Gateway answers but reports degraded. This is the only
    // row where the pair button stays enabled but is no longer prominent.
    const auto degraded = [] {
        auto in = inUse();
        in.status = H::degraded;
        in.health = health(QStringLiteral("starting"));
        return in;
    }();
    const auto offline = [] {
        auto in = inUse();
        in.status = H::offline;
        in.health.reset();
        return in;
    }();
    // An empty device list changes the title to the first-device wording. The revoked-only and
    // no-project rows keep the ready title but share this row's subtitle, so the title tells "none
    // ever" apart from "none usable" while the subtitle does not.
    const auto firstPhone = [] {
        auto in = inUse();
        in.devices.clear();
        return in;
    }();
    const auto onlyRevoked = [] {
        auto in = inUse();
        in.devices = {device(true)};
        return in;
    }();
    const auto noProject = [] {
        auto in = inUse();
        in.projectCount = 0;
        return in;
    }();
    // A relay in backoff changes the title and subtitle but keeps the success accent and both pair
    // flags, so local pairing still counts as ready.
    const auto relayBackoff = [] {
        auto in = inUse();
        in.health = health(QStringLiteral("ready"), QStringLiteral("0.5.2"), relay(QStringLiteral("backoff")));
        return in;
    }();
    // Wanted running but nothing is registered and the Gateway is offline. Unlike plain "switched
    // off", this gets the error accent and its own title.
    const auto notEnabled = [] {
        auto in = switchedOff();
        in.desiredRunning = true;
        return in;
    }();
    // One row per readiness state, with the expected result of each of the six hero rules. Each
    // row is checked on its own, so the order of the rows does not matter.
    const struct {
        const char *name;
        OverviewInput in;
        const char *symbol;
        T accent;
        QString title;
        QString subtitle;
        bool pairEnabled;
        bool pairProminent;
    } cases[] = {
        {"working", busy, "arrow.triangle.2.circlepath", T::SecondaryText, QStringLiteral("正在停用"),
         QStringLiteral("正在注销后台服务，完成后会更新状态。"), true, true},
        {"switched off", switchedOff(), "pause.circle", T::SecondaryText, QStringLiteral("后台服务已停用"),
         QStringLiteral("启用后台服务后，即可从 iPhone 连接这台 Mac。"), false, true},
        {"not enabled yet", notEnabled, "desktopcomputer.trianglebadge.exclamationmark", T::Error, QStringLiteral("后台服务尚未启用"),
         QStringLiteral("请在概览启用后台服务。"), false, true},
        {"approval", approval, "exclamationmark.triangle", T::Warning, QStringLiteral("等待系统授权"),
         QStringLiteral("请用 systemctl --user 启用 Pylora 后台服务。"), true, true},
        {"checking", checking, "desktopcomputer", T::SecondaryText, QStringLiteral("正在确认这台 Mac 的服务状态"),
         QStringLiteral("正在确认 Gateway 与 Codex 是否可用。"), false, true},
        {"ready", inUse(), "desktopcomputer", T::SuccessIndicator, QStringLiteral("已准备好接受 iPhone 连接"),
         QStringLiteral("Gateway 和 Codex 均可用。配对后即可从 iPhone 使用。"), true, true},
        {"degraded", degraded, "exclamationmark.triangle", T::Warning, QStringLiteral("Mac 可连接，Codex 需要处理"),
         QStringLiteral("Gateway 可访问，但 Codex 服务需要处理。"), true, false},
        {"offline", offline, "desktopcomputer.trianglebadge.exclamationmark", T::Error, QStringLiteral("本机 Gateway 无法连接"),
         QStringLiteral("最近一次检查未能连接本机服务；具体原因待核对。"), false, true},
        {"first iPhone", firstPhone, "desktopcomputer", T::SuccessIndicator, QStringLiteral("先连接你的第一台 iPhone"),
         QStringLiteral("后台服务已就绪。再完成配对和项目授权，就能开始使用。"), true, true},
        {"only revoked devices", onlyRevoked, "desktopcomputer", T::SuccessIndicator, QStringLiteral("已准备好接受 iPhone 连接"),
         QStringLiteral("后台服务已就绪。再完成配对和项目授权，就能开始使用。"), true, true},
        {"no project", noProject, "desktopcomputer", T::SuccessIndicator, QStringLiteral("已准备好接受 iPhone 连接"),
         QStringLiteral("后台服务已就绪。再完成配对和项目授权，就能开始使用。"), true, true},
        {"relay retrying", relayBackoff, "desktopcomputer", T::SuccessIndicator, QStringLiteral("本机可用，远程连接正在重试"),
         QStringLiteral("局域网连接仍可使用；请检查远程网络与 Relay 状态。"), true, true},
    };
    for (const auto &c : cases) {
        // Names the row in any failure raised during this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heroSymbol(c.in), QString::fromUtf8(c.symbol));
        // heroAccent takes accentInputs(in) rather than the whole input, so the accent can depend
        // only on what accentInputs copies out.
        EXPECT_EQ(heroAccent(accentInputs(c.in)), c.accent);
        EXPECT_EQ(heroTitle(c.in), c.title);
        EXPECT_EQ(heroSubtitle(c.in), c.subtitle);
        EXPECT_EQ(pairButtonEnabled(c.in), c.pairEnabled);
        EXPECT_EQ(pairButtonProminent(c.in), c.pairProminent);
    }
}

// The getting-started card shows only while the setup is not complete. The inUse input hides it;
// two revoked devices bring it back. While the card shows, the service section hides unless the
// second argument, the user's expand toggle, is true.
TEST(OverviewRules, GettingStartedAndTheServiceSection)
{
    auto in = inUse();
    EXPECT_FALSE(showsGettingStarted(in));
    EXPECT_TRUE(showsServiceSection(in, false));
    in.devices = {device(true), device(true)};
    EXPECT_TRUE(showsGettingStarted(in));
    EXPECT_FALSE(showsServiceSection(in, false));
    EXPECT_TRUE(showsServiceSection(in, true));
    // Revoked devices do not complete the pairing step, while projectCount 1 completes the project
    // step.
    EXPECT_FALSE(pairingStepDone(in));
    EXPECT_TRUE(projectStepDone(in));

    // Each condition alone hides the card.
    const std::function<void(OverviewInput &)> breaks[] = {
        [](auto &i) { i.status = H::degraded; },    [](auto &i) { i.isWorking = true; },
        [](auto &i) { i.service = R::NotFound; },   [](auto &i) { i.desiredRunning = false; },
        [](auto &i) { i.hasLoadedDevices = false; }, [](auto &i) { i.hasLoadedProjects = false; },
    };
    for (const auto &change : breaks) {
        // A fresh copy each time, so every change is judged alone against an input that otherwise
        // shows the card.
        auto broken = in;
        change(broken);
        EXPECT_FALSE(showsGettingStarted(broken));
    }
    // One allowed device among revoked ones completes pairing, yet with no project the card still
    // shows. The card stays until both steps are done.
    in.devices = {device(true), device(false)};
    in.projectCount = 0;
    EXPECT_TRUE(showsGettingStarted(in));
    EXPECT_TRUE(pairingStepDone(in));
    EXPECT_FALSE(projectStepDone(in));
}

TEST(OverviewRules, HeroActionFirstMatch)
{
    // Builds an in-use input whose health differs only in App Server state, version and relay, so
    // each expectation isolates which rule fires first.
    const auto with = [](QString appServer, QString version, std::optional<gateway::GatewayRelayHealth> r) {
        auto in = inUse();
        in.health = health(appServer, version, r);
        return in;
    };
    const QString ok = QStringLiteral("0.5.2"), old = QStringLiteral("0.4.0");
    // Rules are tried in order. An App Server that is not ready gives checkCodex even while the
    // relay is in backoff. A relay problem gives checkRelay even with an old version. A version
    // mismatch alone gives showVersionDetails. Otherwise the action is none.
    EXPECT_EQ(heroAction(with(QStringLiteral("unavailable"), ok, relay(QStringLiteral("backoff")))), HeroAction::checkCodex);
    EXPECT_EQ(heroAction(with(QStringLiteral("ready"), old, relay(QStringLiteral("identity_error")))), HeroAction::checkRelay);
    // Each of these four relay states counts as a problem. The stream operator names the failing
    // state.
    for (const char *state : {"authentication_failed", "protocol_mismatch", "identity_error", "backoff"})
        EXPECT_EQ(heroAction(with(QStringLiteral("ready"), ok, relay(QString::fromUtf8(state)))), HeroAction::checkRelay) << state;
    EXPECT_EQ(heroAction(with(QStringLiteral("ready"), ok, relay(QStringLiteral("Backoff")))), HeroAction::none);
    EXPECT_EQ(heroAction(with(QStringLiteral("ready"), old, std::nullopt)), HeroAction::showVersionDetails);
    EXPECT_EQ(heroAction(inUse()), HeroAction::none);
    // Without health there is no action, even with a relay URL in the settings, so the hero action
    // comes only from the health record.
    auto noHealth = inUse();
    noHealth.health.reset();
    noHealth.relaySettingsBaseUrl = QStringLiteral("https://relay.example.com");
    EXPECT_EQ(heroAction(noHealth), HeroAction::none);
    EXPECT_EQ(heroActionLabel(HeroAction::checkCodex), QStringLiteral("检查 Codex 设置"));
    EXPECT_EQ(heroActionLabel(HeroAction::checkRelay), QStringLiteral("检查远程连接设置"));
    EXPECT_EQ(heroActionLabel(HeroAction::showVersionDetails), QStringLiteral("查看版本详情"));
}

// Hero progress shows only while a refresh runs and no health has arrived yet. Refresh is disabled
// while either a refresh or a diagnostics load is running.
TEST(OverviewRules, ProgressAndRefreshFlags)
{
    auto in = inUse();
    in.isRefreshing = true;
    EXPECT_FALSE(showsHeroProgress(in)); // health present
    EXPECT_FALSE(refreshEnabled(in));
    in.health.reset();
    EXPECT_TRUE(showsHeroProgress(in));
    in.isRefreshing = false;
    EXPECT_FALSE(showsHeroProgress(in));
    EXPECT_TRUE(refreshEnabled(in));
    in.isLoadingDiagnostics = true;
    EXPECT_FALSE(refreshEnabled(in));
}

TEST(OverviewRules, ConnectionSummary)
{
    // Varies only the relay record and the relay URL from the settings, on top of a ready Gateway.
    const auto withRelay = [](std::optional<gateway::GatewayRelayHealth> r, std::optional<QString> settings) {
        auto in = inUse();
        in.health = health(QStringLiteral("ready"), QStringLiteral("0.5.2"), r);
        in.relaySettingsBaseUrl = settings;
        return in;
    };
    // No health and an offline Gateway, so the relay summary can rely on the settings URL alone.
    auto noHealth = [](std::optional<QString> settings) {
        auto in = inUse();
        in.health.reset();
        in.status = H::offline;
        in.relaySettingsBaseUrl = settings;
        return in;
    };
    // Carries a port and a path. The expected details show that only the host is kept:
    // "settings-relay.example.com".
    const QString settingsUrl = QStringLiteral("https://settings-relay.example.com:8443/base");
    // The value comes from the relay state. The detail is the host of the record's baseUrl, else
    // the host of the settings URL, else the fixed text saying the relay is optional. A "disabled"
    // relay still shows its record's host, and an unknown state shows the waiting value. Text
    // without a scheme is kept whole rather than parsed.
    const struct {
        const char *name;
        OverviewInput in;
        QString value;
        QString detail;
    } cases[] = {
        {"online, host from the record", withRelay(relay(QStringLiteral("online"), QStringLiteral("wss://relay.example.com/v1")), std::nullopt),
         QStringLiteral("已连接"), QStringLiteral("relay.example.com")},
        {"connecting", withRelay(relay(QStringLiteral("connecting")), std::nullopt), QStringLiteral("正在连接"), QStringLiteral("可选 · 不影响局域网配对")},
        {"backoff", withRelay(relay(QStringLiteral("backoff")), std::nullopt), QStringLiteral("等待重连"), QStringLiteral("可选 · 不影响局域网配对")},
        {"auth", withRelay(relay(QStringLiteral("authentication_failed")), std::nullopt), QStringLiteral("认证失败"), QStringLiteral("可选 · 不影响局域网配对")},
        {"protocol", withRelay(relay(QStringLiteral("protocol_mismatch")), std::nullopt), QStringLiteral("协议不兼容"), QStringLiteral("可选 · 不影响局域网配对")},
        {"identity", withRelay(relay(QStringLiteral("identity_error")), std::nullopt), QStringLiteral("身份信息错误"), QStringLiteral("可选 · 不影响局域网配对")},
        {"disabled keeps the record's host", withRelay(relay(QStringLiteral("disabled"), QStringLiteral("https://r.example.org")), std::nullopt),
         QStringLiteral("未配置"), QStringLiteral("r.example.org")},
        {"unknown state with settings", withRelay(relay(QStringLiteral("paused")), settingsUrl), QStringLiteral("等待 Gateway 状态"),
         QStringLiteral("settings-relay.example.com")},
        {"case matters", withRelay(relay(QStringLiteral("Online")), std::nullopt), QStringLiteral("未配置"), QStringLiteral("可选 · 不影响局域网配对")},
        {"record without URL, settings with one", withRelay(relay(QStringLiteral("online")), settingsUrl), QStringLiteral("已连接"),
         QStringLiteral("settings-relay.example.com")},
        {"no health, settings", noHealth(settingsUrl), QStringLiteral("等待 Gateway 状态"), QStringLiteral("settings-relay.example.com")},
        {"no health, no settings", noHealth(std::nullopt), QStringLiteral("未配置"), QStringLiteral("可选 · 不影响局域网配对")},
        {"text without scheme stays whole", noHealth(QStringLiteral("relay.example.com")), QStringLiteral("等待 Gateway 状态"),
         QStringLiteral("relay.example.com")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relayValue(c.in), c.value);
        EXPECT_EQ(relayDetail(c.in), c.detail);
    }

    auto in = inUse();
    // The detail is always the loopback address followed by the input's port, as 8787 and 18787
    // show.
    EXPECT_EQ(localGatewayValue(in), QStringLiteral("可访问"));
    EXPECT_EQ(localGatewayDetail(in), QStringLiteral("127.0.0.1:8787"));
    in.port = 18787;
    EXPECT_EQ(localGatewayDetail(in), QStringLiteral("127.0.0.1:18787"));
    // Not wanted gives the disabled value. When wanted, checking gives the checking value and
    // offline gives the unreachable value.
    EXPECT_EQ(localGatewayValue(switchedOff()), QStringLiteral("已停用"));
    auto checking = switchedOff();
    checking.desiredRunning = true;
    checking.status = H::checking;
    EXPECT_EQ(localGatewayValue(checking), QStringLiteral("正在检查"));
    checking.status = H::offline;
    EXPECT_EQ(localGatewayValue(checking), QStringLiteral("不可访问"));

    // An App Server that is ready gives the normal value and "unavailable" gives the unavailable
    // value. "starting", or no health at all, gives unknown.
    EXPECT_EQ(codexValue(inUse()), QStringLiteral("正常"));
    in.health = health(QStringLiteral("unavailable"));
    EXPECT_EQ(codexValue(in), QStringLiteral("不可用"));
    in.health = health(QStringLiteral("starting"));
    EXPECT_EQ(codexValue(in), QStringLiteral("未知"));
    EXPECT_EQ(codexValue(switchedOff()), QStringLiteral("未知"));
}

// Badge, sentence, buttons and notices of the background-service card.
TEST(OverviewRules, ServiceCardCases)
{
    using B = ServiceButtons;
    // Builds from an empty input rather than inUse, so no list is loaded and no device exists. The
    // health flag picks the default record or none, and checking sets startupChecking.
    const auto make = [](R service, H status, bool health, bool desired, bool working, bool stopping, bool checking = false) {
        OverviewInput in;
        in.service = service;
        in.status = status;
        if (health)
            in.health = ::health();
        in.desiredRunning = desired;
        in.isWorking = working;
        in.stopping = stopping;
        in.startupChecking = checking;
        return in;
    };
    // One row per service-card state, with the badge symbol, the accent from accentInputs, the
    // status sentence and the button set. Registration decides most rows: "not registered,
    // degraded Gateway" looks exactly like plain "not registered".
    const struct {
        const char *name;
        OverviewInput in;
        const char *symbol;
        T accent;
        QString detail;
        B buttons;
    } cases[] = {
        {"enabled ready", make(R::Enabled, H::ready, true, true, false, false), "checkmark.circle.fill", T::SuccessText,
         QStringLiteral("管理 App 退出后，服务仍继续运行。"), B::restartDisable},
        {"enabled checking", make(R::Enabled, H::checking, false, true, false, false), "exclamationmark.circle", T::SecondaryText,
         QStringLiteral("Gateway 正由 systemd 用户服务管理，并会在登录后自动启动。"), B::restartDisable},
        {"enabled offline", make(R::Enabled, H::offline, false, true, false, false), "exclamationmark.circle", T::Error,
         QStringLiteral("后台服务已注册，但 Gateway 未响应。请先重启；如果仍离线，再导出诊断日志。"), B::restartDisable},
        {"enabled degraded", make(R::Enabled, H::degraded, true, true, false, false), "exclamationmark.triangle.fill", T::Warning,
         QStringLiteral("Gateway 正由 systemd 用户服务管理，并会在登录后自动启动。"), B::restartDisable},
        {"enabled, not wanted", make(R::Enabled, H::ready, true, false, false, false), "exclamationmark.triangle.fill", T::Warning,
         QStringLiteral("停用尚未完成，后台服务可能仍在运行。请重试停用。"), B::retryDisable},
        {"approval", make(R::RequiresApproval, H::ready, true, true, false, false), "exclamationmark.triangle.fill", T::Warning,
         QStringLiteral("请用 systemctl --user 启用 Pylora 后台服务。"), B::approval},
        {"not registered", make(R::NotRegistered, H::offline, false, false, false, false), "pause.circle", T::SecondaryText,
         QStringLiteral("Gateway 不会自动启动。"), B::enable},
        {"not found", make(R::NotFound, H::offline, false, true, false, false), "pause.circle", T::SecondaryText,
         QStringLiteral("系统未找到当前服务，需要检查 App 文件并修复旧注册。"), B::enable},
        {"starting", make(R::NotRegistered, H::offline, false, true, true, false), "arrow.triangle.2.circlepath", T::SecondaryText,
         QStringLiteral("正在检查并启动后台服务，成功后会自动更新状态。"), B::stopStart},
        {"switching off", make(R::Enabled, H::ready, true, false, true, true), "arrow.triangle.2.circlepath", T::SecondaryText,
         QStringLiteral("正在注销后台服务，完成后会更新状态。"), B::none},
        {"stopping alone, still registered", make(R::Enabled, H::ready, true, false, false, true), "arrow.triangle.2.circlepath",
         T::SecondaryText, QStringLiteral("正在注销后台服务，完成后会更新状态。"), B::retryDisable},
        {"checking right after launch", make(R::Enabled, H::ready, true, true, false, false, true),
         "arrow.triangle.2.circlepath", T::SecondaryText, QStringLiteral("管理 App 退出后，服务仍继续运行。"), B::restartDisable},
        {"not registered, degraded Gateway", make(R::NotRegistered, H::degraded, true, true, false, false), "pause.circle",
         T::SecondaryText, QStringLiteral("Gateway 不会自动启动。"), B::enable},
    };
    // Working with stopping gives no buttons. Stopping alone, with the service still Enabled,
    // keeps the spinner but offers retryDisable. Working without stopping offers stopStart.
    // startupChecking changes only the symbol and accent; the sentence and buttons stay those of
    // "enabled ready".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serviceBadgeSymbol(c.in), QString::fromUtf8(c.symbol));
        EXPECT_EQ(serviceAccent(accentInputs(c.in)), c.accent);
        EXPECT_EQ(serviceStatusDetail(c.in), c.detail);
        EXPECT_EQ(serviceButtons(c.in), c.buttons);
    }
}

// The hero reports readiness to connect, while the card reports whether the registration matches
// what the user asked for. The two accents can therefore disagree.
TEST(OverviewRules, ServiceAccentAgainstHeroAccent)
{
    // Wanted off but still enabled and ready: the hero is green, the card warns.
    auto in = inUse();
    in.desiredRunning = false;
    EXPECT_EQ(heroAccent(accentInputs(in)), T::SuccessIndicator);
    EXPECT_EQ(serviceAccent(accentInputs(in)), T::Warning);
    // Approval wins over a ready Gateway in both.
    in = inUse();
    in.service = R::RequiresApproval;
    EXPECT_EQ(heroAccent(accentInputs(in)), T::Warning);
    EXPECT_EQ(serviceAccent(accentInputs(in)), T::Warning);
    // An older Gateway answering degraded while nothing is registered.
    in = inUse();
    in.service = R::NotRegistered;
    in.status = H::degraded;
    EXPECT_EQ(heroAccent(accentInputs(in)), T::Warning);
    EXPECT_EQ(serviceAccent(accentInputs(in)), T::SecondaryText);
    // Any operation makes both neutral.
    for (H status : {H::ready, H::degraded, H::offline}) {
        in = inUse();
        in.status = status;
        in.isWorking = true;
        EXPECT_EQ(heroAccent(accentInputs(in)), T::SecondaryText);
        EXPECT_EQ(serviceAccent(accentInputs(in)), T::SecondaryText);
    }
}

// The restart label is the plain one, then the retry label once lifecycleError is set. A health
// version other than 0.5.2, or isRunningOtherBuild, gives the upgrade label, and that wins over
// retry because the error is still set at both checks.
TEST(OverviewRules, ServiceButtonsLabelsFlagsAndNotices)
{
    auto in = inUse();
    EXPECT_EQ(restartLabel(in), QStringLiteral("重启"));
    EXPECT_TRUE(serviceNotices(in).isEmpty());
    in.lifecycleError = QStringLiteral("启动超时。");
    EXPECT_EQ(restartLabel(in), QStringLiteral("重试"));
    in.health = health(QStringLiteral("ready"), QStringLiteral("0.6.0"));
    EXPECT_EQ(restartLabel(in), QStringLiteral("升级并重启"));
    in.health = health();
    in.isRunningOtherBuild = true;
    EXPECT_EQ(restartLabel(in), QStringLiteral("升级并重启"));
    // The notices are ordered with the other-build warning before the lifecycle error. The error
    // notice's text is the lifecycleError string unchanged.
    EXPECT_EQ(serviceNotices(in),
              (QList<OverviewNotice>{{QStringLiteral("Gateway 来自其他构建"), QStringLiteral("当前服务仍可使用。点击“升级并重启”切换到此 App 的 Gateway。"), N::Warning},
                                     {QStringLiteral("后台服务操作失败"), QStringLiteral("启动超时。"), N::Error}}));

    // A development Gateway answers while the service is not registered.
    auto dev = inUse();
    // A Gateway answering with health while nothing is registered is reported as a development
    // Gateway. It gets a warning notice and enabling is refused until no health answers.
    dev.service = R::NotRegistered;
    EXPECT_EQ(serviceNotices(dev),
              (QList<OverviewNotice>{{QStringLiteral("检测到开发版 Gateway"), QStringLiteral("请先在终端停止它，再启用后台服务。"), N::Warning}}));
    EXPECT_FALSE(enableEnabled(dev));
    dev.health.reset();
    EXPECT_TRUE(enableEnabled(dev));
    // A running operation disables enable, restart and both approval buttons, whatever the health.
    dev.isWorking = true;
    EXPECT_FALSE(enableEnabled(dev));
    EXPECT_FALSE(restartEnabled(dev));
    EXPECT_FALSE(approvalButtonsEnabled(dev));
}

TEST(OverviewRules, TechnicalDetails)
{
    // An invalid QDateTime gives the not-checked text. A valid one shows only hours and minutes,
    // while the technical rows below show seconds too.
    EXPECT_EQ(lastCheckLine(QDateTime()), QStringLiteral("最后检查 · 尚未检查"));
    const QDateTime at(QDate(2025, 3, 4), QTime(9, 5, 7));
    EXPECT_EQ(lastCheckLine(at), QStringLiteral("最后检查 · 09:05"));

    auto in = inUse();
    in.health = health(QStringLiteral("ready"), QStringLiteral("0.5.2"), relay(QStringLiteral("online"), QStringLiteral("https://relay.example.com")));
    const QString dash = QStringLiteral("\u2014");
    // The braces fill two times and a latency. Both times are at, and 12 becomes "12 ms". The rows
    // keep a fixed order, and protocol 1 is shown as "v1". The relay row appears only when the
    // health carries a relay with a baseUrl.
    EXPECT_EQ(technicalDetails(in, {at, at, 12}, QStringLiteral("/opt/Pylora.app")),
              (QList<TechnicalDetailRow>{{QStringLiteral("当前 App"), QStringLiteral("/opt/Pylora.app")},
                                         {QStringLiteral("系统注册"), QStringLiteral("已启用")},
                                         {QStringLiteral("Relay 地址"), QStringLiteral("https://relay.example.com")},
                                         {QStringLiteral("协议版本"), QStringLiteral("v1")},
                                         {QStringLiteral("Gateway"), QStringLiteral("0.5.2")},
                                         {QStringLiteral("Codex CLI"), QStringLiteral("0.9.0")},
                                         {QStringLiteral("连接测试"), QStringLiteral("12 ms")},
                                         {QStringLiteral("最后检查"), QStringLiteral("09:05:07")},
                                         {QStringLiteral("最近成功"), QStringLiteral("09:05:07")}}));
    // No health: no relay row, and every missing value is a dash.
    in.health.reset();
    // NotFound registration has its own wording. The dash is U+2014, used for every value that has
    // nothing to show.
    in.service = R::NotFound;
    EXPECT_EQ(technicalDetails(in, {}, QStringLiteral("/opt/Pylora.app")),
              (QList<TechnicalDetailRow>{{QStringLiteral("当前 App"), QStringLiteral("/opt/Pylora.app")},
                                         {QStringLiteral("系统注册"), QStringLiteral("注册状态异常")},
                                         {QStringLiteral("协议版本"), dash},
                                         {QStringLiteral("Gateway"), dash},
                                         {QStringLiteral("Codex CLI"), dash},
                                         {QStringLiteral("连接测试"), dash},
                                         {QStringLiteral("最后检查"), dash},
                                         {QStringLiteral("最近成功"), dash}}));
    // A relay without a base URL leaves the row out too.
    in.health = health(QStringLiteral("ready"), QStringLiteral("0.5.2"), relay(QStringLiteral("online")));
    // Health with a relay but no baseUrl still gives 8 rows rather than 9: the relay row needs the
    // URL.
    EXPECT_EQ(technicalDetails(in, {}, QString()).size(), 8);
    EXPECT_EQ(registrationText(R::NotRegistered), QStringLiteral("未启用"));
    EXPECT_EQ(registrationText(R::RequiresApproval), QStringLiteral("等待系统批准"));
}

TEST(OverviewRules, DiagnosticsSubtitleNoticeAndRecentErrors)
{
    // The subtitle follows the status alone: ready and degraded each have their own text, while
    // checking and offline share one. restartAppServerProminent holds only while degraded.
    auto in = inUse();
    EXPECT_EQ(diagnosticsSubtitle(in), QStringLiteral("Gateway 与 Codex CLI 通信正常。"));
    EXPECT_FALSE(hasDiagnosticIssues(in));
    in.status = H::degraded;
    EXPECT_EQ(diagnosticsSubtitle(in), QStringLiteral("先处理 Codex，再考虑重启整个 Gateway。"));
    EXPECT_TRUE(hasDiagnosticIssues(in));
    EXPECT_TRUE(restartAppServerProminent(in));
    for (H status : {H::checking, H::offline}) {
        in.status = status;
        EXPECT_EQ(diagnosticsSubtitle(in), QStringLiteral("服务离线时仍可导出本机诊断日志。"));
        EXPECT_FALSE(restartAppServerProminent(in));
    }

    // The validation failure wins over an unavailable App Server.
    in = inUse();
    // An unavailable App Server with an empty diagnostics record gives the generic not-ready
    // notice.
    in.health = health(QStringLiteral("unavailable"));
    in.diagnostics = gateway::GatewayDiagnostics{};
    EXPECT_EQ(appServerNotice(in)->title, QStringLiteral("Codex App Server 未就绪"));
    // A validation_failed event anywhere among the recent errors, here after an unrelated relay
    // error, switches the notice to the validation wording with the warning style.
    in.diagnostics->recentErrors = {event(QStringLiteral("relay.failed")), event(QStringLiteral("app_server.validation_failed"))};
    EXPECT_EQ(appServerNotice(in),
              (OverviewNotice{QStringLiteral("Codex 校验失败"), QStringLiteral("请修复 Codex CLI 的路径或版本，再重启 Gateway 重新验证。"), N::Warning}));
    EXPECT_TRUE(hasDiagnosticIssues(in));
    in.diagnostics->recentErrors.clear();
    in.health = health();
    // A compatibility of "check_required" also yields the generic notice, yet hasDiagnosticIssues
    // stays false, so the page hides it.
    in.health->compatibility = QStringLiteral("check_required");
    EXPECT_EQ(appServerNotice(in)->title, QStringLiteral("Codex App Server 未就绪"));
    EXPECT_FALSE(hasDiagnosticIssues(in)); // so the page shows no notice at all
    in.health->compatibility = QStringLiteral("ok");
    // Ready, compatible and no recent errors: no notice at all.
    EXPECT_EQ(appServerNotice(in), std::nullopt);

    // Seven errors are appended, and only the first five are kept, in list order from e0 to e4.
    // With no diagnostics record the list is empty.
    for (int i = 0; i < 7; ++i)
        in.diagnostics->recentErrors.append(event(QStringLiteral("e%1").arg(i)));
    const auto shown = shownRecentErrors(in);
    ASSERT_EQ(shown.size(), 5);
    EXPECT_EQ(shown.first().event, QStringLiteral("e0"));
    EXPECT_EQ(shown.last().event, QStringLiteral("e4"));
    in.diagnostics.reset();
    EXPECT_TRUE(shownRecentErrors(in).isEmpty());
}

TEST(OverviewRules, DiagnosticsButtonsAndResults)
{
    auto in = inUse();
    // Restarting the App Server needs health and no restart already running. Export is blocked
    // only by an export in progress. Diagnostics progress shows while either one runs.
    EXPECT_TRUE(restartAppServerEnabled(in));
    EXPECT_TRUE(exportEnabled(in));
    EXPECT_FALSE(showsDiagnosticsProgress(in));
    in.isRestartingAppServer = true;
    EXPECT_FALSE(restartAppServerEnabled(in));
    EXPECT_TRUE(exportEnabled(in));
    EXPECT_TRUE(showsDiagnosticsProgress(in));
    in.isRestartingAppServer = false;
    in.isExportingDiagnostics = true;
    EXPECT_FALSE(exportEnabled(in));
    EXPECT_TRUE(showsDiagnosticsProgress(in));
    in.isExportingDiagnostics = false;
    in.health.reset();
    EXPECT_FALSE(restartAppServerEnabled(in));
    EXPECT_TRUE(exportEnabled(in));

    // The braces fill, in order, a restart error, a read error, an export message and the
    // export-failed flag. Notices keep that order, and the export message becomes a title with
    // empty text. The flag picks the error style over success.
    EXPECT_TRUE(diagnosticsResultNotices({}).isEmpty());
    EXPECT_EQ(diagnosticsResultNotices({QStringLiteral("重启请求失败"), QStringLiteral("读取超时"), QStringLiteral("导出失败：磁盘已满"), true}),
              (QList<OverviewNotice>{{QStringLiteral("App Server 重启失败"), QStringLiteral("重启请求失败"), N::Error},
                                     {QStringLiteral("诊断读取失败"), QStringLiteral("读取超时"), N::Error},
                                     {QStringLiteral("导出失败：磁盘已满"), QString(), N::Error}}));
    EXPECT_EQ(diagnosticsResultNotices({std::nullopt, std::nullopt, exportSavedMessage(false), false}),
              (QList<OverviewNotice>{{QStringLiteral("已导出脱敏诊断日志。"), QString(), N::Success}}));
    // The true argument gives the fallback wording that mentions the local log only. The view test
    // sees it when the Gateway's export fails.
    EXPECT_NE(exportSavedMessage(true), exportSavedMessage(false));
    EXPECT_TRUE(exportSavedMessage(true).contains(QStringLiteral("本机日志")));
    // No reason gives the default text, and a reason passes through unchanged. A write failure is
    // prefixed with the export-failed wording.
    EXPECT_EQ(exportNoTextMessage(std::nullopt), QStringLiteral("无法生成诊断日志。"));
    EXPECT_EQ(exportNoTextMessage(QStringLiteral("日志无法读取。")), QStringLiteral("日志无法读取。"));
    EXPECT_EQ(exportWriteFailedMessage(QStringLiteral("权限不足")), QStringLiteral("导出失败：权限不足"));
}
