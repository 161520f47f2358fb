// The port and remote cards offscreen over fixture models: for each situation of their state
// tables, which items show, what they read and which are enabled.
#include "SettingsViewFixture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <tuple>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using namespace std::chrono_literals;
using platform::GatewayServiceStatus;
using Operation = HostSettingsModel::Operation;

namespace {

QByteArray healthWithRelay(const std::optional<QString> &state, const std::optional<QString> &lastError = std::nullopt)
{
    QByteArray body = R"({"status":"ok","protocolVersion":1,"serverVersion":"0.5.2","appServer":"ready","codexVersion":"1","compatibility":"ok")";
    if (state) {
        body += R"(,"relay":{"configured":true,"state":")" + state->toUtf8() + '"';
        if (lastError)
            body += R"(,"lastError":")" + lastError->toUtf8() + '"';
        body += '}';
    }
    return body + '}';
}

struct CardsFixture : SettingsViewFixture {
    FakeGateway gateway;
    int overviews = 0;

    // The saved port is the stand-in's, so a health reply belongs to the saved port.
    CardsFixture(GatewayServiceStatus service, bool desiredRunning, std::optional<QString> relayRoute = std::nullopt)
    {
        lifecycle::ManagedGatewayConfiguration configuration;
        configuration.hostId = HostId;
        configuration.codexExecutable = QStringLiteral("/usr/bin/codex");
        configuration.codexVersion = QStringLiteral("1");
        configuration.deviceName = QStringLiteral("Desk");
        configuration.port = gateway.port();
        if (relayRoute)
            configuration.relay = lifecycle::GatewayRelaySettings{QStringLiteral("https://relay.example.com"), *relayRoute,
                                                                   folder + QStringLiteral("/relay-credential")};
        store.save(configuration);
        make(service, desiredRunning);
        makeSettings();
        makePage({.port = int(gateway.port()), .onOverview = [this] { ++overviews; }});
    }
    // The views go before the stand-in they read from.
    ~CardsFixture() { harness.close(); }

    void answerHealth(const std::optional<QString> &relayState, const std::optional<QString> &lastError = std::nullopt)
    {
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/health"), 200, healthWithRelay(relayState, lastError));
        runTask(status->refresh(2s));
    }

    void load(SettingsGroup group)
    {
        ASSERT_NE(SettingsViewFixture::load(group), nullptr);
        settle();
    }

    void settle() { harness.settle(); }
    // The Route ID as drawn: its text, its lines, where its first and last characters sit, and
    // its width.
    std::tuple<QString, int, QRectF, QRectF, qreal> routeBreak() const
    {
        auto *shown = find("routeId");
        if (!shown)
            return {};
        const QString text = shown->property("text").toString();
        QRectF first, end;
        QMetaObject::invokeMethod(shown, "positionToRectangle", Q_RETURN_ARG(QRectF, first), Q_ARG(int, 0));
        QMetaObject::invokeMethod(shown, "positionToRectangle", Q_RETURN_ARG(QRectF, end), Q_ARG(int, int(text.size())));
        return {text, shown->property("lineCount").toInt(), first, end, shown->width()};
    }
    // What `measure` reads once the layout has settled: the same on three frames in a row, with
    // no health check running (its answer may change the layout after a frame was drawn).
    template <typename Measure>
    auto stable(Measure measure) -> decltype(measure())
    {
        auto last = measure();
        int same = 0;
        QElapsedTimer waited;
        waited.start();
        while (same < 3 && waited.elapsed() < 10000) {
            spinUntil([this] { return !status->isRefreshing(); }, 5s);
            spinFor(20ms);
            settle();
            const auto now = measure();
            same = now == last ? same + 1 : 0;
            last = now;
        }
        EXPECT_EQ(same, 3) << "the layout did not settle";
        return last;
    }

    QQuickItem *find(const char *name) const
    {
        auto *found = item(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool shown(const char *name) const { return isShown(QString::fromLatin1(name)); }
    QString text(const char *name) const
    {
        auto *item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    QString badge(const char *name) const
    {
        auto *item = find(name);
        auto *title = item ? item->findChild<QQuickItem *>(QStringLiteral("badgeTitle")) : nullptr;
        return title ? title->property("text").toString() : QString();
    }
    bool enabled(const char *name) const
    {
        auto *item = find(name);
        return item && item->isEnabled();
    }
    QString noticeTitle(const char *name) const
    {
        auto *notice = find(name);
        auto *title = notice ? notice->findChild<QQuickItem *>(QStringLiteral("noticeTitle")) : nullptr;
        return title ? title->property("text").toString() : QString();
    }
    void click(const char *name)
    {
        if (auto *item = find(name))
            QMetaObject::invokeMethod(item, "clicked");
        settle();
    }
};

// A Route ID a quarter wider than one line, so that its second line ends well before the middle
// unless the ID is cut in half. Measured in the font the card shows it in and against the room
// it has there, since the font "monospace" comes to depends on the machine and its locale.
QString routeOfALineAndAQuarter()
{
    // Too long for two lines in any font, so it takes all the room it has.
    CardsFixture f(GatewayServiceStatus::Enabled, true, QStringLiteral("rt_") + QString(400, QLatin1Char('f')));
    f.load(SettingsGroup::remote);
    auto *shown = f.find("routeId");
    if (!shown)
        return {};
    const qreal room = std::get<4>(f.stable([&] { return f.routeBreak(); }));
    const QFontMetricsF metrics(shown->property("font").value<QFont>());
    const QString digits = QStringLiteral("7f3c9a1e5b2d4c6f");
    QString route = QStringLiteral("rt_");
    while (metrics.horizontalAdvance(route) < room * 1.25)
        route += digits[route.size() % digits.size()];
    return route;
}

} // namespace

TEST(SettingsPortCardView, EachEditOfThePortShowsItsRowOfTheStateTable)
{
    CardsFixture f(GatewayServiceStatus::NotRegistered, false);
    f.load(SettingsGroup::general);
    const QString saved = QString::number(f.gateway.port());

    // Unchanged, the Gateway switched off and never answered.
    EXPECT_EQ(f.badge("portBadge"), QStringLiteral("服务已停用"));
    EXPECT_EQ(f.text("portSavedLabel"), QStringLiteral("已保存 ") + saved);
    EXPECT_TRUE(f.enabled("portField"));
    EXPECT_FALSE(f.shown("portPending"));
    EXPECT_FALSE(f.shown("portRangeMessage"));
    EXPECT_FALSE(f.shown("portNotice"));

    struct Case {
        const char *text;
        bool rangeMessage;
        bool saveEnabled;
    };
    for (const Case &c : {Case{"80", true, false}, Case{"", true, false}, Case{"+9100", false, true}}) {
        SCOPED_TRACE(c.text);
        f.settings->setPortText(QString::fromLatin1(c.text));
        f.settle();
        EXPECT_EQ(f.shown("portRangeMessage"), c.rangeMessage);
        EXPECT_EQ(f.text("portSavedLabel"), QStringLiteral("已保存 ") + saved + QStringLiteral(" · 修改尚未应用"));
        EXPECT_TRUE(f.shown("portPending"));
        EXPECT_TRUE(f.shown("portCancelButton"));
        EXPECT_FALSE(f.shown("portRestoreButton"));
        EXPECT_EQ(f.enabled("portSaveButton"), c.saveEnabled);
        EXPECT_EQ(f.text("portSaveButton"), QStringLiteral("保存端口"));
        EXPECT_EQ(f.text("portPendingExplanation"), QStringLiteral("保存后将在下次启动 Gateway 时生效，不会自动启动服务。"));
    }

    // Sessions being checked: everything but the block is held.
    f.model->setDesiredRunning(true);
    f.settings->setOperation(Operation::checkPort);
    f.settle();
    EXPECT_FALSE(f.enabled("portField"));
    EXPECT_TRUE(f.shown("portProgress"));
    EXPECT_EQ(f.text("portSaveButton"), QStringLiteral("正在检查任务…"));
    EXPECT_FALSE(f.enabled("portSaveButton"));
    EXPECT_FALSE(f.enabled("portCancelButton"));
    f.settings->setOperation(std::nullopt);
    f.settle();
    EXPECT_EQ(f.text("portSaveButton"), QStringLiteral("保存并重启"));

    // "取消" puts the saved port back and the block goes.
    f.click("portCancelButton");
    EXPECT_EQ(f.text("portField"), saved);
    EXPECT_FALSE(f.shown("portPending"));
}

// "已保存 N" sits beside the port field wherever both fit, from the first frame of a fresh page
// on, and under it where they do not.
TEST(SettingsPortCardView, TheSavedLabelSitsBesideTheFieldWhereverBothFit)
{
    struct Case {
        const char *name;
        int width;
        bool beside;
    };
    for (const Case &c : {Case{"wide", 900, true}, Case{"narrow", 420, false}}) {
        SCOPED_TRACE(c.name);
        CardsFixture f(GatewayServiceStatus::Enabled, true);
        ASSERT_NE(f.SettingsViewFixture::load(SettingsGroup::general, QSize(c.width, 1400)), nullptr);
        const auto placement = [&f] {
            auto *field = f.find("portField");
            auto *saved = f.find("portSavedLabel");
            const QRectF label = saved->mapRectToItem(field, QRectF(0, 0, saved->width(), saved->height()));
            return std::pair{label.left() - field->width(), label.center().y() - field->height() / 2};
        };
        // The first frame, as drawn.
        const auto [gap, offset] = placement();
        if (c.beside) {
            EXPECT_EQ(gap, 14);
            EXPECT_NEAR(offset, 0, 1);
        } else {
            EXPECT_EQ(gap, -f.find("portField")->width());
            EXPECT_GT(offset, f.find("portField")->height() / 2);
        }
        // An error shown and gone again changes nothing.
        f.settings->setPortText(QStringLiteral("80"));
        f.settle();
        f.click("portCancelButton");
        EXPECT_EQ(f.stable(placement), std::pair(gap, offset));
    }
}

TEST(SettingsPortCardView, ConnectionDetailsShowTheAddressOnlyOnceTheSavedPortAnswers)
{
    CardsFixture f(GatewayServiceStatus::Enabled, true);
    f.load(SettingsGroup::general);
    EXPECT_FALSE(f.shown("addressValue"));
    QMetaObject::invokeMethod(f.find("connectionDetails"), "toggle");
    f.settle();
    EXPECT_TRUE(f.page->property("isShowingConnectionDetails").toBool());
    EXPECT_TRUE(f.shown("addressValue"));
    EXPECT_EQ(f.text("addressLabel"), QStringLiteral("当前管理地址"));
    EXPECT_EQ(f.text("addressValue"), QStringLiteral("尚未确认服务可用"));
    EXPECT_EQ(f.text("sessionPath"), QStringLiteral("/v1/session"));

    f.answerHealth(std::nullopt);
    f.settle();
    EXPECT_EQ(f.badge("portBadge"), QStringLiteral("Gateway 正常"));
    EXPECT_EQ(f.text("addressValue"), QStringLiteral("http://127.0.0.1:%1").arg(f.gateway.port()));
}

TEST(SettingsPortCardView, APortThatDidNotComeBackKeepsTheRestoreAndRetryButtons)
{
    CardsFixture f(GatewayServiceStatus::Enabled, true);
    f.load(SettingsGroup::general);
    const int previousPort = f.gateway.port();
    const int silentPort = [] {
        FakeGateway probe; // a port nothing listens on once this one closes
        return int(probe.port());
    }();
    f.settings->setPortText(QString::number(silentPort));
    runTask(f.settings->checkPort(false));
    f.settle();

    EXPECT_EQ(f.text("portField"), QString::number(silentPort));
    EXPECT_EQ(f.text("portSavedLabel"), QStringLiteral("已保存 %1").arg(silentPort));
    EXPECT_TRUE(f.shown("portPending"));
    EXPECT_EQ(f.text("portRestoreButton"), QStringLiteral("恢复原端口 %1").arg(previousPort));
    EXPECT_TRUE(f.enabled("portRestoreButton"));
    EXPECT_FALSE(f.shown("portCancelButton"));
    EXPECT_EQ(f.text("portSaveButton"), QStringLiteral("重试重启 Gateway"));
    EXPECT_TRUE(f.enabled("portSaveButton"));
    EXPECT_EQ(f.noticeTitle("portNotice"), QStringLiteral("端口已保存，服务尚未恢复"));
    ASSERT_TRUE(f.shown("portOverviewButton"));
    f.click("portOverviewButton");
    EXPECT_EQ(f.overviews, 1);
}

TEST(SettingsRemoteCardView, WithoutARelayTheCardOffersRegistration)
{
    CardsFixture f(GatewayServiceStatus::NotRegistered, false);
    f.load(SettingsGroup::remote);
    EXPECT_EQ(f.badge("relayBadge"), QStringLiteral("未配置"));
    EXPECT_TRUE(f.shown("enrollmentCodeField"));
    EXPECT_FALSE(f.shown("routeIdRow"));
    EXPECT_FALSE(f.shown("reregisterGroup"));
    EXPECT_FALSE(f.shown("relayRemoveButton"));
    EXPECT_FALSE(f.shown("relayURLMessage"));
    EXPECT_FALSE(f.shown("enrollmentCodeMessage"));
    EXPECT_EQ(f.text("relayRegisterButton"), QStringLiteral("注册并启用 Relay"));
    EXPECT_TRUE(f.find("relayRegisterButton")->property("prominent").toBool());
    EXPECT_FALSE(f.enabled("relayRegisterButton"));

    f.settings->setRelayURL(QStringLiteral("http://relay.example.com/path"));
    f.settings->setEnrollmentCode(QString(63, QLatin1Char('a')));
    f.settle();
    EXPECT_EQ(f.text("relayURLMessage"), QStringLiteral("Relay 地址必须是没有额外路径的 https:// 地址。"));
    EXPECT_EQ(f.text("enrollmentCodeMessage"), QStringLiteral("注册码必须是 64 位十六进制字符串。"));
    EXPECT_FALSE(f.enabled("relayRegisterButton"));

    f.settings->setRelayURL(QStringLiteral(" https://relay.example.com "));
    f.settings->setEnrollmentCode(QString(64, QLatin1Char('A')));
    f.settle();
    EXPECT_FALSE(f.shown("relayURLMessage"));
    EXPECT_FALSE(f.shown("enrollmentCodeMessage"));
    EXPECT_TRUE(f.enabled("relayRegisterButton"));

    f.settings->setOperation(Operation::registerRelay);
    f.settle();
    EXPECT_EQ(f.text("relayRegisterButton"), QStringLiteral("正在注册…"));
    EXPECT_TRUE(f.find("relayRegisterButton")->property("showsProgress").toBool());
    EXPECT_FALSE(f.enabled("relayRegisterButton"));
    EXPECT_FALSE(f.enabled("relayURLField"));
    EXPECT_FALSE(f.enabled("enrollmentCodeField"));
    f.settings->setOperation(std::nullopt);
}

// A Route ID too wide for one line breaks near its middle, never leaving a few characters alone
// on the second line.
TEST(SettingsRemoteCardView, ALongRouteIdBreaksNearItsMiddle)
{
    const QString route = routeOfALineAndAQuarter();
    CardsFixture f(GatewayServiceStatus::Enabled, true, route);
    f.load(SettingsGroup::remote);
    auto *shown = f.find("routeId");
    ASSERT_TRUE(shown);
    const auto [text, lines, first, end, width] = f.stable([&] { return f.routeBreak(); });
    ASSERT_EQ(text, route) << "fits in two lines whole";
    ASSERT_EQ(lines, 2);
    ASSERT_GT(end.y(), first.y());
    EXPECT_GE(end.x(), width / 2) << "the second line ends at " << end.x() << " of " << width;
}

// However the card first shows, the Route ID sits beside its copy button, broken near its
// middle: the page opened on the remote group, or that group chosen on a page already open.
TEST(SettingsRemoteCardView, TheRouteIdSitsBesideItsCopyButtonOnItsFirstShowing)
{
    const QString route = routeOfALineAndAQuarter();
    for (const bool chosenLater : {false, true}) {
        SCOPED_TRACE(chosenLater ? "chosen later" : "opened on it");
        CardsFixture f(GatewayServiceStatus::Enabled, true, route);
        f.load(chosenLater ? SettingsGroup::general : SettingsGroup::remote);
        if (chosenLater) {
            f.page->selectGroup(SettingsGroup::remote);
            f.settle();
        }
        auto *shown = f.find("routeId");
        auto *copy = f.find("copyRouteId");
        ASSERT_TRUE(shown && copy);
        const auto [text, lines, first, end, width] = f.routeBreak();
        EXPECT_EQ(lines, 2);
        EXPECT_GE(end.x(), width / 2) << "the second line ends at " << end.x() << " of " << width;
        const QRectF button = copy->mapRectToItem(shown, QRectF(0, 0, copy->width(), copy->height()));
        EXPECT_EQ(button.left(), width + 8);
        EXPECT_NEAR(button.center().y(), shown->height() / 2, 1);
        // A layout that runs its polish in a loop says so, and the harness fails on it.
    }
}

TEST(SettingsRemoteCardView, ARegisteredRelayShowsWhatTheGatewayReports)
{
    const QString route = QStringLiteral("rt_0123456789abcdef0123456789abcdef");
    CardsFixture f(GatewayServiceStatus::Enabled, true, route);
    f.load(SettingsGroup::remote);

    // Not yet reported.
    EXPECT_EQ(f.badge("relayBadge"), QStringLiteral("等待 Gateway 状态"));
    EXPECT_FALSE(f.shown("relayStatusNotice"));
    EXPECT_TRUE(f.shown("routeIdRow"));
    EXPECT_EQ(f.text("routeId"), route);
    EXPECT_FALSE(f.shown("enrollmentCodeField"));
    EXPECT_FALSE(f.shown("reregisterCodeField")); // inside the collapsed group
    EXPECT_FALSE(f.shown("relayRegisterButton"));
    EXPECT_EQ(f.text("relayRemoveButton"), QStringLiteral("移除 Relay"));
    EXPECT_TRUE(f.enabled("relayRemoveButton"));

    struct Case {
        const char *state;
        const char *lastError;
        const char *badge;
        const char *notice; // empty: none
        const char *action; // empty: none
    };
    const Case cases[] = {
        {"online", nullptr, "已连接", "", ""},
        {"online", "tls: bad record", "已连接", "Relay 报告了连接问题", ""},
        {"backoff", "timeout", "等待重连", "Relay 正在重连", "重新检查连接"},
        {"protocol_mismatch", nullptr, "协议不兼容", "Relay 协议不兼容", "前往概览核对版本"},
        {"identity_error", nullptr, "身份信息错误", "Relay 身份信息错误", "使用新注册码重新注册"},
        {"authentication_failed", nullptr, "认证失败", "Relay 认证失败", "使用新注册码重新注册"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        f.answerHealth(QString::fromLatin1(c.state), c.lastError ? std::optional(QString::fromLatin1(c.lastError)) : std::nullopt);
        f.settle();
        EXPECT_EQ(f.badge("relayBadge"), QString::fromUtf8(c.badge));
        EXPECT_EQ(f.shown("relayStatusNotice"), *c.notice != 0);
        if (*c.notice) {
            EXPECT_EQ(f.noticeTitle("relayStatusNotice"), QString::fromUtf8(c.notice));
        }
        EXPECT_EQ(f.shown("relayStatusAction"), *c.action != 0);
        if (*c.action) {
            EXPECT_EQ(f.text("relayStatusAction"), QString::fromUtf8(c.action));
        }
    }

    // The refused credential's button opens the re-registration group with its own button.
    f.click("relayStatusAction");
    EXPECT_TRUE(f.page->property("isReregistering").toBool());
    EXPECT_TRUE(f.shown("reregisterCodeField"));
    ASSERT_TRUE(f.shown("relayRegisterButton"));
    EXPECT_EQ(f.text("relayRegisterButton"), QStringLiteral("重新注册 Relay"));
    EXPECT_FALSE(f.find("relayRegisterButton")->property("prominent").toBool());
    QMetaObject::invokeMethod(f.find("reregisterGroup"), "toggle");
    f.settle();
    EXPECT_FALSE(f.shown("relayRegisterButton"));

    // An edited address shows the one in use.
    f.settings->setRelayURL(QStringLiteral("https://relay.example.com/"));
    f.settle();
    EXPECT_EQ(f.text("relayAddressHint"), QStringLiteral("当前使用：https://relay.example.com；修改地址需使用新注册码重新注册。"));

    // Removing: the fields and the remove button are held, the copy stays.
    f.settings->setOperation(Operation::removeRelay);
    f.settle();
    EXPECT_EQ(f.text("relayRemoveButton"), QStringLiteral("正在移除…"));
    EXPECT_FALSE(f.enabled("relayRemoveButton"));
    EXPECT_FALSE(f.enabled("relayURLField"));
    EXPECT_TRUE(f.enabled("copyRouteId"));
    f.click("copyRouteId");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), route);
    f.settings->setOperation(std::nullopt);

    f.click("relayRemoveButton");
    EXPECT_TRUE(f.page->isShowingRemoveConfirmation());
}
