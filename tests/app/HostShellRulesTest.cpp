// The decisions of the sidebar, the update banner, the menu-bar extra and the launch-issue screen.
#include "app/HostSection.h"
#include "app/HostShellRules.h"

#include <gtest/gtest.h>

using namespace pylora::app;

namespace {

using H = pylora::gateway::GatewayStatusModel::State;
using R = pylora::platform::GatewayServiceStatus;
using P = pylora::update::MacUpdateModel::Phase;
using M = pylora::ColorRole;

// Health and hasHealth are given for each case. Registration defaults to Enabled and desired
// running to true. The other ServiceView fields keep their defaults unless a test sets them
// afterwards.
ServiceView service(H health, bool hasHealth, R registration = R::Enabled, bool desired = true)
{
    ServiceView view;
    view.health = health;
    view.hasHealth = hasHealth;
    view.registration = registration;
    view.desiredRunning = desired;
    return view;
}

// A title and detail pair used as a service summary. In the approval case the menu shows its first
// element as the status text. In the working case the summary is present but is overridden by the
// reading status.
const std::pair<QString, QString> Summary{QStringLiteral("等待系统授权"), QStringLiteral("请用 systemctl --user 启用 Pylora 后台服务。")};

} // namespace

// hostSectionFromRaw matches case-sensitively and rejects an empty string, and every section
// round-trips through rawValue. Joined in order, the sidebar groups give exactly the seven
// sections in AllHostSections order, so none is missing, repeated or moved between groups.
TEST(HostSection, RawValuesTitlesAndOrder)
{
    EXPECT_EQ(hostSectionFromRaw(QStringLiteral("codex")), HostSection::codex);
    EXPECT_EQ(hostSectionFromRaw(QStringLiteral("Codex")), std::nullopt);
    EXPECT_EQ(hostSectionFromRaw(QString()), std::nullopt);
    for (HostSection section : AllHostSections)
        EXPECT_EQ(hostSectionFromRaw(rawValue(section)), section);
    EXPECT_EQ(title(HostSection::devices), QStringLiteral("设备"));
    EXPECT_EQ(symbol(HostSection::codex), QStringLiteral("chevron.left.forwardslash.chevron.right"));
    QList<HostSection> grouped;
    for (const auto &group : hostSidebarGroups())
        grouped += group.sections;
    EXPECT_EQ(grouped.size(), 7);
    EXPECT_EQ(grouped, QList<HostSection>(AllHostSections.begin(), AllHostSections.end()));
}

// The wider sidebar starts at exactly 1040. Both 1039 and 1039.5 still give 190, and 1040 gives
// 212.
TEST(HostSection, SidebarWidthAndArrowMoves)
{
    EXPECT_EQ(sidebarWidth(1039), 190);
    EXPECT_EQ(sidebarWidth(1039.5), 190);
    EXPECT_EQ(sidebarWidth(1040), 212);
    EXPECT_EQ(sidebarWidth(960), 190);

    // With no selection, down picks sessions and up picks overview. Moves stop at the ends:
    // overview stays on up and settings stays on down. From pairing, down reaches devices and up
    // reaches sessions. Left and right give no section.
    const struct {
        std::optional<HostSection> from;
        MoveDirection direction;
        std::optional<HostSection> to;
    } cases[] = {
        {std::nullopt, MoveDirection::down, HostSection::sessions},
        {std::nullopt, MoveDirection::up, HostSection::overview},
        {HostSection::overview, MoveDirection::up, HostSection::overview},
        {HostSection::settings, MoveDirection::down, HostSection::settings},
        {HostSection::pairing, MoveDirection::down, HostSection::devices},
        {HostSection::pairing, MoveDirection::up, HostSection::sessions},
        {HostSection::pairing, MoveDirection::left, std::nullopt},
        {HostSection::pairing, MoveDirection::right, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(moveSelection(c.from, c.direction), c.to);
}

// Offline with neither registration nor a wish to run reads as not connected, in secondary colour.
// A Gateway that answers ready wins over being unregistered. Offline while either desired or
// registered is shown as an error.
TEST(HostShellRules, ServiceBadge)
{
    const struct {
        ServiceView view;
        const char *title;
        const char *symbol;
        pylora::ColorRole color;
    } cases[] = {
        {service(H::offline, false, R::NotRegistered, false), "服务未连接", "pause.circle", pylora::ColorRole::SecondaryText},
        // A Gateway that answers while unregistered shows the poller's verdict.
        {service(H::ready, true, R::NotRegistered, false), "本机服务正常", "checkmark.circle.fill", pylora::ColorRole::SuccessText},
        {service(H::offline, false, R::NotRegistered, true), "服务离线", "xmark.circle.fill", pylora::ColorRole::Error},
        {service(H::offline, false, R::Enabled, false), "服务离线", "xmark.circle.fill", pylora::ColorRole::Error},
        {service(H::checking, false), "正在检查", "arrow.triangle.2.circlepath", pylora::ColorRole::SecondaryText},
        {service(H::degraded, true), "服务需处理", "exclamationmark.triangle.fill", pylora::ColorRole::Warning},
    };
    for (const auto &c : cases)
        EXPECT_EQ(serviceBadge(c.view), (StatusBadge{QString::fromUtf8(c.title), QString::fromUtf8(c.symbol), c.color})) << c.title;
}

TEST(HostShellRules, UpdateBanner)
{
    // Each flag name sets one boolean and unknown names are ignored. statusTitle is the same fixed
    // text in every case, so a row expecting that text shows that the banner fell back to
    // statusTitle.
    const auto view = [](P phase, std::initializer_list<const char *> flags, std::optional<QString> release = std::nullopt) {
        UpdateView v;
        v.phase = phase;
        v.releaseVersion = release;
        v.statusTitle = QStringLiteral("状态");
        for (std::string flag : flags) {
            if (flag == "working") v.isWorking = true;
            if (flag == "recovery") v.needsRecovery = true;
            if (flag == "attention") v.downloadNeedsAttention = true;
            if (flag == "automatic") v.isAutomaticUpdate = true;
            if (flag == "install") v.canInstall = true;
        }
        return v;
    };
    const QString version = QStringLiteral("1.5.0");
    // Working phases get their own titles, but checking falls back to statusTitle. The recovery
    // and attention flags switch the symbol to exclamationmark. Ready with install and no work
    // offers install. downloadFailed with a version but no attention offers a retry download. The
    // waitingToRetry case offers download. The idle case keeps the download title but opens
    // settings.
    const struct {
        UpdateView view;
        const char *title;
        const char *detail;
        UpdateBannerAction action;
        const char *symbol;
    } cases[] = {
        {view(P::available, {}, version), "下载并更新", "1.5.0 · 完成后重启", UpdateBannerAction::download, "arrow.down.to.line"},
        {view(P::downloading, {"working"}, version), "正在下载更新", "1.5.0 · 完成后重启", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::verifying, {"working", "automatic"}, version), "正在校验更新", "查看更新详情", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::ready, {"working", "install"}, version), "正在准备安装", "1.5.0 · 完成后重启", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::preparing, {"working"}), "正在准备安装", "查看更新详情", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::installing, {"working"}), "正在安装更新", "查看更新详情", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::recovering, {"working", "recovery"}), "正在恢复更新", "查看更新详情", UpdateBannerAction::navigateToSettings, "exclamationmark"},
        {view(P::checking, {"working"}), "状态", "查看更新详情", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::recoveryRequired, {"recovery"}), "状态", "查看更新详情", UpdateBannerAction::navigateToSettings, "exclamationmark"},
        {view(P::downloadFailed, {"attention"}, version), "状态", "查看更新详情", UpdateBannerAction::navigateToSettings, "exclamationmark"},
        {view(P::completed, {}), "状态", "查看更新详情", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
        {view(P::ready, {"install"}, version), "安装并重启", "更新包已保留", UpdateBannerAction::install, "arrow.down.to.line"},
        {view(P::downloadFailed, {}, version), "重试更新", "更新未完成 · 点击重试", UpdateBannerAction::download, "arrow.down.to.line"},
        {view(P::waitingToRetry, {"automatic"}, version), "下载并更新", "查看更新详情", UpdateBannerAction::download, "arrow.down.to.line"},
        {view(P::idle, {}), "下载并更新", "查看更新详情", UpdateBannerAction::navigateToSettings, "arrow.down.to.line"},
    };
    // SCOPED_TRACE labels each failure with the expected title, since several rows share the same
    // title.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(updateBannerTitle(c.view), QString::fromUtf8(c.title));
        EXPECT_EQ(updateBannerDetail(c.view), QString::fromUtf8(c.detail));
        EXPECT_EQ(updateBannerAction(c.view), c.action);
        EXPECT_EQ(updateBannerSymbol(c.view), QString::fromUtf8(c.symbol));
    }
}

// A running action or a stop in progress forces the reading status, even with ready health.
// Unregistered, undesired and offline is stopped, using the summary title. RequiresApproval or a
// lifecycle error gives attention. An offline registered service is attention with the Error label
// colour, while degraded uses Warning.
TEST(HostShellRules, MenuStatusTextAndBadge)
{
    auto working = service(H::ready, true);
    working.isWorking = true;
    working.summary = Summary;
    auto stopping = service(H::offline, false);
    stopping.stopping = true;
    auto approval = service(H::ready, true, R::RequiresApproval);
    approval.summary = Summary;
    auto stoppedByUser = service(H::offline, false, R::NotRegistered, false);
    stoppedByUser.summary = std::pair(QStringLiteral("后台服务已停用"), QStringLiteral("启用后 iPhone 才能连接这台 Mac。"));
    auto checkingWithError = service(H::checking, false);
    checkingWithError.hasLifecycleError = true;

    const struct {
        ServiceView view;
        HostMenuStatus status;
        const char *text;
        const char *badge;
        const char *header;
        pylora::ColorRole labelBadge;
    } cases[] = {
        {working, HostMenuStatus::reading, "正在读取状态", "arrow.triangle.2.circlepath", "arrow.triangle.2.circlepath", M::SecondaryText},
        {stopping, HostMenuStatus::reading, "正在读取状态", "arrow.triangle.2.circlepath", "arrow.triangle.2.circlepath", M::SecondaryText},
        {stoppedByUser, HostMenuStatus::stopped, "后台服务已停用", "pause.circle", "pause.circle", M::SecondaryText},
        {approval, HostMenuStatus::attention, "等待系统授权", "exclamationmark.triangle", "exclamationmark.triangle", M::Warning},
        {service(H::ready, true), HostMenuStatus::normal, "服务正常", "bolt.horizontal.circle.fill", "desktopcomputer", M::SuccessIndicator},
        {service(H::checking, false), HostMenuStatus::reading, "正在读取状态", "arrow.triangle.2.circlepath", "arrow.triangle.2.circlepath",
         M::SecondaryText},
        {checkingWithError, HostMenuStatus::attention, "服务异常", "exclamationmark.triangle", "exclamationmark.triangle", M::Warning},
        {service(H::degraded, true), HostMenuStatus::attention, "服务异常", "exclamationmark.triangle", "exclamationmark.triangle", M::Warning},
        {service(H::offline, false), HostMenuStatus::attention, "服务异常", "exclamationmark.triangle", "exclamationmark.triangle", M::Error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(menuStatus(c.view), c.status);
        EXPECT_EQ(menuStatusText(c.view), QString::fromUtf8(c.text));
        EXPECT_EQ(menuBadgeSymbol(c.view), QString::fromUtf8(c.badge));
        // The header symbol depends only on the status. That is why normal shows desktopcomputer
        // while its badge uses the bolt symbol.
        EXPECT_EQ(menuHeaderSymbol(c.status), QString::fromUtf8(c.header));
        EXPECT_EQ(menuLabelLook(c.view), (MenuLabelLook{c.status, c.labelBadge}));
    }
    EXPECT_EQ(menuStatusColor(HostMenuStatus::normal), pylora::ColorRole::SuccessIndicator);
    EXPECT_EQ(menuStatusColor(HostMenuStatus::attention), pylora::ColorRole::Warning);
    EXPECT_EQ(menuStatusColor(HostMenuStatus::stopped), pylora::ColorRole::SecondaryText);
    // Offline and unwanted counts as stopped, but a ready answer does not, even when unregistered
    // and undesired.
    EXPECT_TRUE(isGatewayStopped(stoppedByUser));
    EXPECT_FALSE(isGatewayStopped(service(H::ready, true, R::NotRegistered, false)));
}

TEST(HostShellRules, MenuDeviceRows)
{
    using D = pylora::gateway::ManagedDevice::ConnectionState;
    // The row's own state is shown only when all three inputs are true. Any false input hides it,
    // and a missing device state stays empty.
    const MenuDeviceInputs fresh{true, true, true};
    const struct {
        MenuDeviceInputs inputs;
        std::optional<D> device;
        std::optional<D> shown;
    } cases[] = {
        {fresh, D::active, D::active},
        {fresh, D::idle, D::idle},
        {fresh, std::nullopt, std::nullopt},
        {{false, true, true}, D::idle, std::nullopt},
        {{true, false, true}, D::idle, std::nullopt},
        {{true, true, false}, D::disconnected, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(menuConnectionState(c.inputs, c.device), c.shown);

    const QString name = QStringLiteral("iPhone 15");
    EXPECT_EQ(menuRowHelp(name, D::active), QStringLiteral("iPhone 15 · 任务执行中或最近 5 分钟内有消息收发或任务活动"));
    EXPECT_EQ(menuRowHelp(name, D::idle), QStringLiteral("iPhone 15 · 已连接"));
    EXPECT_EQ(menuRowHelp(name, std::nullopt), QStringLiteral("iPhone 15 · 正在读取状态"));
    EXPECT_EQ(menuRowStateLabel(D::active), QStringLiteral("已连接 · 活跃"));
    EXPECT_EQ(menuRowStateLabel(D::disconnected), QStringLiteral("未连接"));

    // The view-all link text is empty for three devices and present for four and five, naming the
    // count.
    EXPECT_EQ(menuViewAllText(3), QString());
    EXPECT_EQ(menuViewAllText(4), QStringLiteral("查看全部 4 台设备"));
    EXPECT_EQ(menuViewAllText(5), QStringLiteral("查看全部 5 台设备"));

    // When the first argument is false, nothing is pending even if the fourth is true. With the
    // first true, the snapshot is pending if the second or third is false, or if the fourth is
    // true. Only all three true with the fourth false is settled.
    EXPECT_FALSE(isDeviceSnapshotPending(false, false, false, true));
    EXPECT_TRUE(isDeviceSnapshotPending(true, false, true, false));
    EXPECT_TRUE(isDeviceSnapshotPending(true, true, false, false));
    EXPECT_TRUE(isDeviceSnapshotPending(true, true, true, true));
    EXPECT_FALSE(isDeviceSnapshotPending(true, true, true, false));
}

// The install message wins over a duplicate. A lock failure puts the path in the problem line and
// the system text in the detail line. A duplicate with a known copy shows its version and location
// and offers a hand-over. An unknown bundle gets a placeholder location. The third argument
// switches the message to the paused text. A duplicate with no copy leaves version and location
// empty and offers only quit.
TEST(HostShellRules, LaunchIssueScreen)
{
    // The fields are the process identifier, the bundle location, the display version and
    // single-instance support. unplaced differs only in having no bundle location.
    const HostRunningApplication running{4211, QStringLiteral("/opt/Pylora.app"), QStringLiteral("1.4.2（318）"), true};
    const HostRunningApplication unplaced{4211, std::nullopt, QStringLiteral("1.4.2（318）"), true};
    const QString install = QStringLiteral("请将 Pylora 拖入“应用程序”");
    const QString paused = QStringLiteral("检测到另一个旧版 Pylora，当前副本已暂停管理 Gateway。请从另一个 Pylora 的菜单栏选择“退出”，冲突解除后这里会自动恢复。");
    const QString keepOne = QStringLiteral("请只保留一个 Pylora。若要使用当前副本，请先从另一个 Pylora 的菜单栏选择“退出”，再重新打开当前副本。");
    using B = LaunchIssueScreen::Buttons;

    // Not installed wins over everything, even a running copy.
    auto screen = launchIssueScreen(install, HostInstanceIssue::duplicate(running), false);
    EXPECT_EQ(screen.title, QStringLiteral("请先安装 Pylora"));
    EXPECT_EQ(screen.problem, install);
    EXPECT_EQ(screen.buttons, B::installation);

    // A lock failure names the action and the file in Chinese; the system's text stays below it.
    screen = launchIssueScreen(std::nullopt,
                               HostInstanceIssue::failure(QStringLiteral("Is a directory"), QStringLiteral("/home/a/.local/share/Pylora/host-instance.lock")),
                               false);
    EXPECT_EQ(screen.title, QStringLiteral("Pylora 无法启动"));
    EXPECT_EQ(screen.problem, QStringLiteral("无法打开实例锁文件：/home/a/.local/share/Pylora/host-instance.lock"));
    EXPECT_EQ(screen.detail, QStringLiteral("Is a directory"));
    EXPECT_EQ(screen.explanation, QStringLiteral("无法取得 App 运行锁，Gateway 管理尚未启动。请检查应用状态目录的访问权限后重试。"));
    EXPECT_EQ(screen.buttons, B::failure);

    screen = launchIssueScreen(std::nullopt, HostInstanceIssue::duplicate(running), false);
    EXPECT_EQ(screen.title, QStringLiteral("已有一个 Pylora 正在运行"));
    EXPECT_EQ(screen.runningVersion, QStringLiteral("正在运行：Pylora 1.4.2（318）"));
    EXPECT_EQ(screen.location, QStringLiteral("位置：/opt/Pylora.app"));
    EXPECT_EQ(screen.message, keepOne);
    EXPECT_EQ(screen.buttons, B::handOver);

    screen = launchIssueScreen(std::nullopt, HostInstanceIssue::duplicate(unplaced), true);
    EXPECT_EQ(screen.location, QStringLiteral("位置：暂时无法读取"));
    EXPECT_EQ(screen.message, paused);

    screen = launchIssueScreen(std::nullopt, HostInstanceIssue::duplicate(std::nullopt), false);
    EXPECT_EQ(screen.runningVersion, QString());
    EXPECT_EQ(screen.location, QString());
    EXPECT_EQ(screen.message, keepOne);
    EXPECT_EQ(screen.buttons, B::quitOnly);

    // Return is the default button, Escape the cancel button; the installation screen has neither.
    using A = LaunchIssueAction;
    // For each button set, the action taken on Return (isReturn true) and on Escape.
    const struct {
        B buttons;
        A onReturn;
        A onEscape;
    } keys[] = {
        {B::installation, A::none, A::none},
        {B::failure, A::quit, A::none},
        {B::handOver, A::switchToRunningCopy, A::quit},
        {B::quitOnly, A::none, A::quit},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(int(k.buttons));
        EXPECT_EQ(launchIssueKeyAction(k.buttons, true), k.onReturn);
        EXPECT_EQ(launchIssueKeyAction(k.buttons, false), k.onEscape);
    }
}
