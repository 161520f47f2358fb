/*
 * Exercises the pure rule functions behind the Codex page with table-driven cases. These cover the
 * gate row and when actions are blocked, and when the upgrade button is enabled. They also cover
 * refusal and wait-failure messages, waiting and status-line texts, and JSON preview limits and
 * height. The rest check catalog badge titles, config and feature write checks, migration and
 * feedback form states, and the read-time line. Each function takes plain facts and returns a
 * value, so each case is one call compared with its expected result.
 */
#include "codex/CodexRules.h"
#include "FixedTimeZone.h"
#include "UserLocaleTimes.h"

#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::codex;
using platform::GatewayServiceStatus;
using Kind = CodexOperationNotice::Kind;

namespace {

// Argument order differs from the struct's. The helper takes version, other build, then offline,
// while CodexGatewayFacts is built as offline, version, other build. For example,
// facts(std::nullopt, false, true) is an offline Gateway of unknown version.
CodexGatewayFacts facts(std::optional<QString> version, bool otherBuild = false, bool offline = false)
{
    return CodexGatewayFacts{offline, std::move(version), otherBuild};
}

// expected is the version the rules accept, as the wait-failure message below shows. older must
// bring up the upgrade card.
const std::optional<QString> expected = QStringLiteral("0.5.2");
const std::optional<QString> older = QStringLiteral("0.5.1");

} // namespace

TEST(CodexRules, ActionsWaitForAnIdleGatewayOfTheExpectedVersionAndTheUpgradeCardWinsOverOffline)
{
    struct Case {
        bool running;
        bool upgrading;
        CodexGatewayFacts gateway;
        bool blocked;
        CodexVersionGate gate;
    };
    // Only the first case is unblocked. A running operation, a running upgrade, or a Gateway not
    // confirmed as the expected build all block. The gate shows upgradeCard for an older version,
    // another build or a running upgrade, even when offline. Otherwise it shows unavailableCard
    // when offline with no version, checkingRow while the version is unknown, and none for the
    // expected build.
    const Case cases[] = {
        {false, false, facts(expected), false, CodexVersionGate::none},
        {true, false, facts(expected), true, CodexVersionGate::none},
        {false, true, facts(expected), true, CodexVersionGate::upgradeCard},
        {false, false, facts(std::nullopt), true, CodexVersionGate::checkingRow},
        {false, false, facts(std::nullopt, false, true), true, CodexVersionGate::unavailableCard},
        {false, false, facts(older), true, CodexVersionGate::upgradeCard},
        {false, false, facts(expected, true), true, CodexVersionGate::upgradeCard},
        // An old Gateway that went away: the upgrade card still wins over the offline card.
        {false, false, facts(older, false, true), true, CodexVersionGate::upgradeCard},
        {false, true, facts(std::nullopt, false, true), true, CodexVersionGate::upgradeCard},
    };
    for (const Case &c : cases) {
        // Prints the case's fields in order so a failure shows which case it was. A missing
        // version prints as -.
        SCOPED_TRACE(testing::Message() << c.running << c.upgrading << c.gateway.serverVersion.value_or("-").toStdString()
                                        << c.gateway.isRunningOtherBuild << c.gateway.offline);
        EXPECT_EQ(isCodexActionBlocked(c.running, c.upgrading, c.gateway), c.blocked);
        EXPECT_EQ(codexVersionGate(c.gateway, c.upgrading), c.gate);
    }
    // The footer names the reported version, or a fixed word for unknown when there is none.
    EXPECT_EQ(versionFooterCurrent(facts(older)), QStringLiteral("当前 Gateway · 0.5.1"));
    EXPECT_EQ(versionFooterCurrent(facts(std::nullopt)), QStringLiteral("当前 Gateway · 未知"));
}

// Whenever the upgrade button is off, the card says why, except while the upgrade itself runs.
TEST(CodexRules, UpgradeIsEnabledOnlyForAnEnabledIdleServiceAndOtherwiseSaysWhy)
{
    struct Case {
        GatewayServiceStatus state;
        bool working, upgrading, operationRunning;
        bool enabled, saysWhy;
    };
    // Only an Enabled service with nothing working, upgrading or running enables the button. A
    // running upgrade is the one disabled case without a reason.
    const Case cases[] = {
        {GatewayServiceStatus::Enabled, false, false, false, true, false},
        {GatewayServiceStatus::NotRegistered, false, false, false, false, true},
        {GatewayServiceStatus::NotFound, false, false, false, false, true},
        {GatewayServiceStatus::Enabled, true, false, false, false, true},
        {GatewayServiceStatus::Enabled, false, true, false, false, false},
        {GatewayServiceStatus::Enabled, false, false, true, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isUpgradeButtonEnabled(c.state, c.working, c.upgrading, c.operationRunning), c.enabled);
        EXPECT_EQ(!upgradeBlockedReason(c.state, c.working, c.upgrading, c.operationRunning).isEmpty(), c.saysWhy);
    }
}

TEST(CodexRules, UpgradeRefusalNamesTheRealReason)
{
    struct Case {
        std::optional<QString> error;
        GatewayServiceStatus state;
        CodexRestartHold hold;
        const char *message;
    };
    // A service error text wins over everything, even a hold. Without one, a hold other than none
    // decides the message for an Enabled service. With no hold, the message follows the service
    // state.
    const Case cases[] = {
        {QStringLiteral("登录服务启动失败。"), GatewayServiceStatus::Enabled, CodexRestartHold::suspended, "登录服务启动失败。"},
        {std::nullopt, GatewayServiceStatus::NotRegistered, CodexRestartHold::none, "Gateway 不会自动启动。"},
        {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::none, "Gateway 正由 systemd 用户服务管理，并会在登录后自动启动。"},
        {std::nullopt, GatewayServiceStatus::RequiresApproval, CodexRestartHold::none, "请用 systemctl --user 启用 Pylora 后台服务。"},
        {std::nullopt, GatewayServiceStatus::NotFound, CodexRestartHold::none, "系统未找到当前服务，需要检查 App 文件并修复旧注册。"},
        // Registered, but held: the hold is the reason, not who runs the service.
        {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::updateMaintenance, "App 更新正在维护 Gateway，请在更新完成后重试。"},
        {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::suspended, "Gateway 管理已暂停，请稍后重试。"},
        {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::notMeantToRun, "Gateway 已停止。请先在概览页启动 Gateway。"},
        {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::stopping, "Gateway 正在停止，请稍后重试。"},
        {std::nullopt, GatewayServiceStatus::Enabled, CodexRestartHold::notManaging, "此 App 当前不负责管理 Gateway，无法重启。"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(upgradeRefusalMessage(c.error, c.state, c.hold), QString::fromUtf8(c.message)) << c.message;

    // A wait that ends without a version reports a timeout. One that ends on another version names
    // both that version and 0.5.2.
    EXPECT_EQ(upgradeWaitFailureMessage(std::nullopt), QStringLiteral("等待 Gateway 启动超时。请在概览页检查后台服务状态或导出诊断日志。"));
    EXPECT_EQ(upgradeWaitFailureMessage(older), QStringLiteral("后台仍在运行 Gateway 0.5.1，需要 0.5.2。请在概览页检查后台服务。"));
}

TEST(CodexRules, WaitingTextsNameWhatIsAwaitedAndARunningOperationShowsOverAnOlderNotice)
{
    const QString placeholder = QStringLiteral("点击“刷新能力”读取当前能力。");
    struct Case {
        CodexGatewayFacts gateway;
        bool running;
        QString text;
    };
    // With the expected build, idle shows the caller's placeholder and running shows the busy
    // text. Another build or an older version waits for the upgrade even while running. No
    // version, online or offline, waits for readiness.
    const Case cases[] = {
        {facts(expected), false, placeholder},
        {facts(expected), true, QStringLiteral("正在读取能力…")},
        {facts(expected, true), true, QStringLiteral("等待 Gateway 升级完成后读取。")},
        {facts(older), false, QStringLiteral("等待 Gateway 升级完成后读取。")},
        {facts(std::nullopt), false, QStringLiteral("等待 Gateway 就绪后读取。")},
        {facts(std::nullopt, false, true), true, QStringLiteral("等待 Gateway 就绪后读取。")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rawJSONWaitingText(c.gateway, c.running, CodexOperation::capabilities, placeholder), c.text);

    const CodexOperationNotice failure{Kind::failure, "读取能力失败", QStringLiteral("boom")};
    // A running operation shows its busy text over an older notice.
    EXPECT_EQ(codexStatusLine(CodexOperation::capabilities, CodexOperation::capabilities, failure),
              (CodexStatusLine{CodexStatusLine::Kind::busy, "正在读取能力…", {}, false}));
    // When a different operation runs, this operation's failure notice stays, in the error style.
    EXPECT_EQ(codexStatusLine(CodexOperation::capabilities, CodexOperation::events, failure),
              (CodexStatusLine{CodexStatusLine::Kind::notice, "读取能力失败", "boom", false, NoticeStyle::Error}));
    // The success notice gets the success style and its fourth field set to true, unlike the
    // failure above.
    EXPECT_EQ(codexStatusLine(CodexOperation::feedback, std::nullopt, CodexOperationNotice{Kind::success, "反馈已发送", QStringLiteral("m")}),
              (CodexStatusLine{CodexStatusLine::Kind::notice, "反馈已发送", "m", true, NoticeStyle::Success}));
    EXPECT_EQ(codexStatusLine(CodexOperation::catalog, std::nullopt, CodexOperationNotice{Kind::warning, "尚无允许项目", QStringLiteral("m")}).style,
              NoticeStyle::Warning);
    // No running operation and no notice: the line is empty.
    EXPECT_EQ(codexStatusLine(CodexOperation::catalog, std::nullopt, std::nullopt).kind, CodexStatusLine::Kind::none);
    EXPECT_EQ(codexBusyText(CodexOperation::events), QStringLiteral("正在读取管理通知…"));
}

TEST(CodexRules, PreviewsStopAt8000GraphemesOr120LinesAndGrowTo240Points)
{
    const auto lines = [](int count, const QString &line = QStringLiteral("x")) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list.append(line);
        return list.join(QLatin1Char('\n'));
    };
    struct Case {
        QString text;
        bool truncated;
        int lineCount;
        int height;
    };
    const QString family = QStringLiteral("👨‍👩‍👧"); // one grapheme of five code points
    // The expected heights agree with 18 points per line plus 4, held between 80 and 240. One line
    // gives 22, raised to 80. Ten lines give 184 and 13 give 238. Fourteen give 256, held at 240.
    const Case cases[] = {
        {QStringLiteral("{}"), false, 1, 80},
        {lines(10), false, 10, 184},
        {lines(13), false, 13, 238},
        {lines(14), false, 14, 240},
        {lines(120), false, 120, 240},
        {lines(121), true, 120, 240},
        {QString(8000, QLatin1Char('a')), false, 1, 80},
        {QString(8001, QLatin1Char('a')), true, 1, 80},
        // 8,000 characters as the user sees them: graphemes, not UTF-16 units.
        {family.repeated(8000), false, 1, 80},
        {family.repeated(8001), true, 1, 80},
        // The line limit counts lines of the character prefix; an empty last line counts.
        {lines(119) + QStringLiteral("\n"), false, 120, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(20).toStdString());
        const auto preview = codexJSONPreview(c.text);
        EXPECT_EQ(preview.truncated, c.truncated);
        EXPECT_EQ(preview.lineCount, c.lineCount);
        EXPECT_EQ(preview.height, c.height);
        // Whatever is cut, the preview is always a prefix of the input.
        EXPECT_TRUE(c.text.startsWith(preview.text));
    }
    // Truncation cuts between graphemes: 8000 whole families are kept and none is split.
    EXPECT_EQ(codexJSONPreview(family.repeated(8001)).text, family.repeated(8000));
    // 121 lines keep the first 120, without the newline that followed the last kept one.
    EXPECT_EQ(codexJSONPreview(lines(121)).text, lines(120));
}

TEST(CodexRules, TheCatalogBadgeNamesItsProjectOrTheFirstListedOneAndNothingWithoutProjects)
{
    gateway::ManagedProject app;
    app.id = QStringLiteral("p1");
    app.name = QStringLiteral("App");
    gateway::ManagedProject web = app;
    web.id = QStringLiteral("p2");
    web.name = QStringLiteral("Web");
    // No selected project and an empty list give no badge.
    EXPECT_FALSE(catalogBadgeTitle(std::nullopt, {}, true));
    // With none selected, the first listed project is named.
    EXPECT_EQ(catalogBadgeTitle(std::nullopt, {app, web}, true), QStringLiteral("项目：App"));
    // A selected project is named even when it is absent from the list, and a false flag switches
    // the title's prefix.
    EXPECT_EQ(catalogBadgeTitle(web, {app}, false), QStringLiteral("上次读取项目：Web"));
    EXPECT_EQ(catalogBadgeProjectName(web, {app}), QStringLiteral("Web"));
}

TEST(CodexRules, AConfigValueIsWrittenOnlyWithAKeyAndStrictJsonAndAFeatureOnlyWithAName)
{
    struct Case {
        const char *key;
        const char *value;
        bool enabled;
    };
    // Keys blank after trimming are refused. Values must be strict JSON: null, numbers, quoted
    // strings and true pass. Empty text, unquoted keys, trailing commas and single quotes do not.
    const Case cases[] = {
        {"", "true", false},
        {"   ", "true", false},
        {"model", "true", true},
        {"model", "\"o3\"", true},
        {"model", "null", true},
        {"model", "12.5", true},
        {"model", "", false},
        {"model", "{a: 1}", false},
        {"model", "[1, 2,]", false},
        {"model", "{\"a\": 1,}", false},
        {"model", "'o3'", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isConfigWriteEnabled(false, c.key, c.value), c.enabled) << c.key << " " << c.value;
    // A true first argument refuses either action whatever the input. Feature names are trimmed
    // before the blank check.
    EXPECT_FALSE(isConfigWriteEnabled(true, "model", "true"));
    EXPECT_TRUE(isFeatureApplyEnabled(false, QStringLiteral(" unified_exec ")));
    EXPECT_FALSE(isFeatureApplyEnabled(false, QStringLiteral("  ")));
    EXPECT_FALSE(isFeatureApplyEnabled(true, QStringLiteral("x")));
}

TEST(CodexRules, MigrationButtonsAndSummaryFollowTheDetection)
{
    // Any detection text, even an empty object, switches the title. Counts are written in full.
    EXPECT_EQ(detectButtonTitle({}), QStringLiteral("检测"));
    EXPECT_EQ(detectButtonTitle(QStringLiteral("{}")), QStringLiteral("重新检测"));
    EXPECT_EQ(importButtonTitle(0), QStringLiteral("导入检测到的 0 项"));
    EXPECT_EQ(importButtonTitle(12345), QStringLiteral("导入检测到的 12345 项"));
    // No result gives no summary. A result gives one, accented for a nonzero count and with its
    // own text for zero.
    EXPECT_FALSE(detectionSummary({}, 0));
    EXPECT_EQ(detectionSummary(QStringLiteral("{}"), 3)->text, QStringLiteral("检测到 3 项"));
    EXPECT_TRUE(detectionSummary(QStringLiteral("{}"), 3)->accent);
    EXPECT_EQ(detectionSummary(QStringLiteral("{}"), 0)->text, QStringLiteral("未检测到可导入项目"));
}

TEST(CodexRules, FeedbackIsSentOnlyForANewNonBlankReportWhileNothingBlocks)
{
    const CodexOperationNotice sent{Kind::success, "反馈已发送", QStringLiteral("m")};
    const CodexOperationNotice failed{Kind::failure, "发送反馈失败", QStringLiteral("m")};
    const CodexOperationNotice unknown{Kind::warning, "反馈发送结果未知", QStringLiteral("m")};
    struct Case {
        const char *name;
        QString reason;
        bool repeat;
        bool unconfirmed;
        bool blocked;
        bool sending;
        std::optional<CodexOperationNotice> notice;
        CodexFeedbackForm form;
    };
    // Reasons are judged after trimming, so empty and blank both disable sending. A report
    // repeated after a success shows the sent title and cannot be sent. After a failure it can be
    // sent again. Blocked, sending, or an unconfirmed outcome each disable the button.
    const Case cases[] = {
        {"empty", {}, false, false, false, false, std::nullopt, {"发送反馈", false, false, true, false}},
        {"blank", QStringLiteral(" \n"), false, false, false, false, std::nullopt, {"发送反馈", false, true, true, true}},
        {"ready", QStringLiteral("x"), false, false, false, false, std::nullopt, {"发送反馈", true, true, true, true}},
        {"ready but blocked", QStringLiteral("x"), false, false, true, false, std::nullopt, {"发送反馈", false, true, true, true}},
        {"failed", QStringLiteral("x"), false, false, false, false, failed, {"发送反馈", true, true, true, true}},
        {"sending", QStringLiteral("x"), false, false, true, true, std::nullopt, {"发送反馈", false, true, false, true}},
        {"sent", QStringLiteral("x"), true, false, false, false, sent, {"已发送", false, true, true, true}},
        {"edited after sent", QStringLiteral("xy"), false, false, false, false, sent, {"发送反馈", true, true, true, false}},
        {"cleared after sent", {}, false, false, false, false, sent, {"发送反馈", false, false, true, false}},
        // Timed out: not "sent", yet not sendable again until it is changed; the warning stays.
        {"outcome unknown", QStringLiteral("x"), false, true, false, false, unknown, {"发送反馈", false, true, true, true}},
        {"edited after unknown", QStringLiteral("xy"), false, false, false, false, unknown, {"发送反馈", true, true, true, true}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(codexFeedbackForm(c.reason, c.repeat, c.unconfirmed, c.blocked, c.sending, c.notice), c.form) << c.name;
}

// The read time is the user's: local time, written as the system's locale writes it.
TEST(CodexRules, TheReadTimeIsWrittenInTheUsersLocale)
{
    // POSIX TZ strings count the offset westward, so CST-8 is UTC+8. 06:05:07 UTC becomes 14:05
    // local, and seconds are not shown.
    const pylora::test::FixedTimeZone shanghai("CST-8");
    const QDateTime readAt(QDate(2026, 3, 4), QTime(6, 5, 7), QTimeZone::utc());
    // The same instant in each locale's time format: 24-hour for Chinese and German, 12-hour with
    // PM for US English.
    const std::pair<QLocale, const char *> cases[] = {
        {QLocale(QLocale::Chinese, QLocale::China), "读取于 14:05"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "读取于 2:05 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "读取于 14:05"},
    };
    for (const auto &[locale, line] : cases)
        EXPECT_EQ(readTimeLine(readAt, locale), QString::fromUtf8(line)) << locale.name().toStdString();
    // Repeats the check for each entry of the shared locale table, at that table's own moment.
    for (const auto &c : pylora::test::userLocaleTimes)
        EXPECT_EQ(readTimeLine(pylora::test::userLocaleMoment(), QLocale(c.locale)).toStdString(), std::string("读取于 ") + c.time)
            << c.locale;
}
