// The general, notifications and privacy cards offscreen over fixture models: each card's
// states as the user sees them, the two-layout rows at two widths, and the rules behind them.
#include "SettingsViewFixture.h"

#include "design/HostDesign.h"
#include "design/HostPalette.h"
#include "settings/qml/SettingsGeneralRules.h"
#include "settings/qml/SettingsViewRules.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Drives the settings page's QML offscreen through a shared fixture that writes a configuration,
// builds the service and settings models and loads the page at a chosen width. Tests then select a
// group, settle, and check items by object name. The rule tests call the functions behind the
// cards directly, with no window: the side-by-side fit, the appearance mapping, the notice look
// and the notifications body. The card tests change the models, the fake notification reads or the
// fake commands, then spin the event loop until the QML shows the change. The imported plugin
// supplies the Pylora.Settings types, including the standalone SettingsControlRow.
Q_IMPORT_QML_PLUGIN(Pylora_SettingsPlugin)

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using gateway::GatewayNotificationStatus;
using platform::GatewayServiceStatus;

namespace {

// Records the links a desktop handler was asked to open.
class LinkHandler : public QObject {
    Q_OBJECT
public:
    // Holds the URLs in the order the handler received them, and stays empty if the desktop never
    // called it.
    QList<QUrl> opened;
public Q_SLOTS:
    // The slot's name must match the method name passed to QDesktopServices::setUrlHandler, which
    // invokes it with the URL being opened.
    void open(const QUrl &url) { opened.append(url); }
};

// The constructor's order matters: the configuration first, then the service, the settings model,
// and the page built on them. Tests construct it, call load, and only then look items up.
struct CardsFixture : SettingsViewFixture {
    QQmlEngine &engine = harness.engine;

    CardsFixture()
    {
        // "Desk" is the saved device name that the name card treats as unchanged and that Cancel
        // restores.
        writeConfiguration(8787, QStringLiteral("Desk"));
        make(GatewayServiceStatus::NotRegistered, false);
        makeSettings();
        makePage({.withPreferences = true});
    }

    // A failed ASSERT here returns only from load, not from the calling test, so the test goes on
    // and fails at its first lookup. The height is fixed at 900 and only the width varies; the
    // privacy test passes 320.
    void load(SettingsGroup group, int width = 900)
    {
        ASSERT_NE(SettingsViewFixture::load(std::nullopt, QSize(width, 900)), nullptr);
        // Settling after the group change lets the group's card be built and laid out before any
        // item is looked up or measured.
        page->selectGroup(group);
        harness.settle();
    }

    QQuickItem *find(const QString &name) const { return item(name); }
    bool shows(const QString &name) const { return isShown(name); }
    // A missing item yields "<missing>", so a text check fails with a readable value instead of
    // dereferencing null.
    QString text(const QString &name) const { return find(name) ? find(name)->property("text").toString() : QStringLiteral("<missing>"); }
    // A missing item counts as disabled, so an expectation of false also passes when the item is
    // absent.
    bool enabled(const QString &name) const { return find(name) && find(name)->isEnabled(); }
};

// Builds a configured, enabled status with distinct counters. The pending count of 1234567 is
// large enough that any locale digit grouping would show in the counter text. The optional
// lastError decides whether the last-state line appears.
GatewayNotificationStatus enrolled(std::optional<QString> lastError = std::nullopt)
{
    GatewayNotificationStatus status;
    status.configured = true;
    status.enabled = true;
    status.origin = QStringLiteral("https://push.example.com");
    status.pending = 1234567;
    status.pendingCancellationCount = 2;
    status.apnsAccepted = 30;
    status.lastError = std::move(lastError);
    return status;
}

} // namespace

// With a spacing of 24, a row fits when header + 24 + control <= available. For example, 200 + 24
// + 300 = 524 fits exactly, 523.9 does not, two zero widths need only 24, and 600 + 24 + 300 = 924
// exceeds 900.
TEST(SettingsGeneralRules, TwoLayoutRowsGoSideBySideOnlyWhenBothFit)
{
    struct Case {
        double header, control, available;
        bool sideBySide;
    } cases[] = {{200, 300, 524, true}, {200, 300, 523.9, false}, {0, 0, 24, true}, {600, 300, 900, false}};
    for (const auto &c : cases)
        EXPECT_EQ(fitsSideBySide(c.header, c.control, 24, c.available), c.sideBySide) << c.header << " " << c.control << " " << c.available;
}

// The title order (system, light, dark) gives the picker indices 0, 1 and 2 used by the picker
// test. The mapping is checked both ways: system means no stored value, light means false, dark
// means true.
TEST(SettingsGeneralRules, AppearanceChoicesMapToTheStoredValue)
{
    EXPECT_EQ(appearanceChoiceTitles(), (QStringList{QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")}));
    const std::pair<AppearanceChoice, std::optional<bool>> table[] = {
        {AppearanceChoice::system, std::nullopt}, {AppearanceChoice::light, false}, {AppearanceChoice::dark, true}};
    for (const auto &[choice, stored] : table) {
        EXPECT_EQ(darkModeValue(choice), stored);
        EXPECT_EQ(appearanceChoice(stored), choice);
    }
}

// Warning and failure share one symbol and differ only in colour role. Each kind is checked in
// both light and dark modes.
TEST(SettingsGeneralRules, NoticeSymbolAndColourFollowTheKind)
{
    using Kind = SettingsNotice::Kind;
    using pylora::ColorRole;
    const std::tuple<Kind, QString, ColorRole> table[] = {{Kind::success, QStringLiteral("checkmark.circle"), ColorRole::SuccessText},
                                                       {Kind::warning, QStringLiteral("exclamationmark.triangle"), ColorRole::Warning},
                                                       {Kind::failure, QStringLiteral("exclamationmark.triangle"), ColorRole::Error}};
    // The page shows its notices in the kit's tinted form, by the style the notice carries.
    for (const auto &[kind, symbol, member] : table)
        for (bool dark : {false, true}) {
            // The notice is built with only its kind set, so the look depends on nothing but the
            // style derived from that kind.
            const auto look = pylora::design::noticeLook(SettingsNotice{kind, {}, {}}.style(), pylora::design::NoticeForm::Tinted, dark);
            EXPECT_EQ(look.symbol, symbol);
            EXPECT_EQ(look.color, HostPalette::color(member, dark)) << int(kind) << dark;
        }
}

// notificationsLook takes the optional status, the loading flag and the two drafts. No status
// gives the not-read body, whose text depends on loading. Enrolled statuses fill the origin, the
// switch state, the counters joined with " · " and a last-state line prefixed "最近状态：".
TEST(SettingsGeneralRules, NotificationsBodyFollowsTheStatus)
{
    // In these expectations, a default-constructed status is the not-enrolled case.
    GatewayNotificationStatus notEnrolled;
    struct Case {
        const char *name;
        std::optional<GatewayNotificationStatus> status;
        bool loading;
        QString origin, code;
        NotificationsLook look;
    };
    // In the not-enrolled cases, the trailing flag is true only when both drafts are non-empty. A
    // single space counts as typed, because the drafts are not trimmed for this check.
    const Case cases[] = {
        {"not read", std::nullopt, false, {}, {}, {NotificationBody::notRead, false, QStringLiteral("尚未取得通知配置")}},
        {"reading", std::nullopt, true, {}, {}, {NotificationBody::notRead, true, QStringLiteral("正在读取通知配置…")}},
        {"no drafts", notEnrolled, false, {}, {}, {NotificationBody::notEnrolled}},
        {"no code", notEnrolled, false, QStringLiteral("https://a"), {}, {NotificationBody::notEnrolled}},
        {"spaces count as typed", notEnrolled, false, QStringLiteral(" "), QStringLiteral(" "),
         {NotificationBody::notEnrolled, false, {}, {}, false, {}, {}, true}},
        {"enrolled", enrolled(), false, {}, {},
         {NotificationBody::enrolled, false, {}, QStringLiteral("https://push.example.com"), true,
          QStringLiteral("等待处理：1234567 · 撤销待确认：2 · APNs 已接受：30"), {}, false}},
        {"enrolled with an error", enrolled(QStringLiteral("APNs 拒绝")), false, {}, {},
         {NotificationBody::enrolled, false, {}, QStringLiteral("https://push.example.com"), true,
          QStringLiteral("等待处理：1234567 · 撤销待确认：2 · APNs 已接受：30"), QStringLiteral("最近状态：APNs 拒绝"), false}},
    };
    // Numbers stay plain digits whatever the locale groups them with.
    const QLocale before;
    // German groups thousands, so a locale-formatted count would read 1.234.567. The expectations
    // require plain digits. EXPECT failures do not return, so the default locale is always
    // restored below.
    QLocale::setDefault(QLocale(QLocale::German));
    for (const auto &c : cases)
        EXPECT_EQ(notificationsLook(c.status, c.loading, c.origin, c.code), c.look) << c.name;
    QLocale::setDefault(before);
}

// The drafts are compared with the saved name after trimming, so surrounding spaces hide the
// buttons. A blank draft or one over 80 characters shows the message and disables Save, while
// exactly 80 is accepted. While saving, the field and Cancel are disabled and the Save label
// changes.
TEST(SettingsGeneralCards, ThisComputerCardFollowsTheNameDraft)
{
    CardsFixture f;
    f.load(SettingsGroup::general);
    struct Case {
        const char *name;
        QString draft;
        bool saving;
        bool buttons, message, inputs, save;
        QString saveLabel;
    } cases[] = {
        {"unchanged", QStringLiteral("Desk"), false, false, false, true, false, QStringLiteral("保存")},
        {"only spaces around", QStringLiteral("  Desk "), false, false, false, true, false, QStringLiteral("保存")},
        {"edited", QStringLiteral("Studio"), false, true, false, true, true, QStringLiteral("保存")},
        {"blank", QStringLiteral("   "), false, true, true, true, false, QStringLiteral("保存")},
        {"80 characters", QString(80, QLatin1Char('a')), false, true, false, true, true, QStringLiteral("保存")},
        {"81 characters", QString(81, QLatin1Char('a')), false, true, true, true, false, QStringLiteral("保存")},
        {"saving", QStringLiteral("Studio"), true, true, false, false, false, QStringLiteral("正在保存…")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the operation first keeps a saving state from one case from leaking into the
        // next case's expectations.
        f.settings->setOperation(std::nullopt);
        f.settings->setDeviceName(c.draft);
        if (c.saving)
            f.settings->setOperation(HostSettingsModel::Operation::saveName);
        f.harness.settle();
        EXPECT_EQ(f.shows(QStringLiteral("deviceNameButtons")), c.buttons);
        EXPECT_EQ(f.shows(QStringLiteral("deviceNameMessage")), c.message);
        EXPECT_EQ(f.enabled(QStringLiteral("deviceNameField")), c.inputs);
        // Cancel and Save are inspected only when the buttons row is shown, and Cancel is enabled
        // exactly when the field is.
        if (c.buttons) {
            EXPECT_EQ(f.enabled(QStringLiteral("deviceNameCancel")), c.inputs);
            EXPECT_EQ(f.enabled(QStringLiteral("deviceNameSave")), c.save);
            EXPECT_EQ(f.text(QStringLiteral("deviceNameSave")), c.saveLabel);
        }
        // The field shows the draft exactly as typed, spaces included.
        EXPECT_EQ(f.text(QStringLiteral("deviceNameField")), c.draft);
    }
    // The operation is cleared so that Cancel is enabled again before it is clicked.
    f.settings->setOperation(std::nullopt);

    // Cancel restores the saved name and the buttons go.
    QMetaObject::invokeMethod(f.find(QStringLiteral("deviceNameCancel")), "clicked");
    // Invoking "clicked" emits the button's signal as a press would, and the row hides only after
    // the card reacts, hence the spin.
    EXPECT_TRUE(spinUntil([&] { return !f.shows(QStringLiteral("deviceNameButtons")); }));
    EXPECT_EQ(f.settings->deviceName(), QStringLiteral("Desk"));
    EXPECT_FALSE(f.shows(QStringLiteral("deviceNameButtons")));
}

TEST(SettingsGeneralCards, AppearancePickerStoresTheChoiceAndFollowsTheStore)
{
    CardsFixture f;
    f.load(SettingsGroup::general);
    auto *picker = f.find(QStringLiteral("appearancePicker"));
    ASSERT_NE(picker, nullptr);
    // Nothing is stored yet, so the picker starts on index 0 (follow the system).
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);

    // Emitting activated mimics a user pick, and the store is read back at once without settling,
    // so the write happens during the signal.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    EXPECT_EQ(f.preferences.boolValue(QStringLiteral("darkMode")), true);
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
    EXPECT_EQ(f.preferences.boolValue(QStringLiteral("darkMode")), false);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
    // "跟随系统" removes the key rather than storing false.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0));
    EXPECT_FALSE(f.preferences.contains(QStringLiteral("darkMode")));
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);

    // A change made elsewhere shows at once.
    f.preferences.setValue(QStringLiteral("darkMode"), true);
    // Setting the store directly moves the picker with no settle, so currentIndex is bound to the
    // stored value.
    EXPECT_EQ(picker->property("currentIndex").toInt(), 2);
}

TEST(SettingsGeneralCards, ControlRowsStackWhenHeaderAndControlDoNotFit)
{
    CardsFixture f;
    // The row is compiled on the fixture's engine, and the qrc URL only names the inline source.
    // The unique_ptr owns the created object.
    QQmlComponent component(&f.engine);
    component.setData(R"(
        import QtQuick
        import Pylora.Settings
        SettingsControlRow {
            title: "外观"
            subtitle: "选择后立即生效，并记住你的选择。"
            Item { objectName: "control"; implicitWidth: 300; implicitHeight: 28 }
        })",
                      QUrl(QStringLiteral("qrc:/test/Row.qml")));
    std::unique_ptr<QObject> object(component.create());
    auto *row = qobject_cast<QQuickItem *>(object.get());
    ASSERT_NE(row, nullptr) << qPrintable(component.errorString());
    auto *control = row->findChild<QQuickItem *>(QStringLiteral("control"));
    auto *heading = row->findChild<QQuickItem *>(QStringLiteral("controlRowHeading"));
    ASSERT_TRUE(control && heading);

    // At 900 the control is right-aligned. The heading is limited to 900 - 300 - 24 = 576 with
    // half a point of tolerance, and the row is as tall as the taller of the two.
    row->setWidth(900);
    EXPECT_TRUE(row->property("sideBySide").toBool());
    EXPECT_DOUBLE_EQ(control->x() + control->width(), 900);
    EXPECT_LT(heading->width(), 900 - 300 - 24 + 0.5);
    EXPECT_DOUBLE_EQ(row->implicitHeight(), std::max(heading->implicitHeight(), 28.0));

    // 500 is narrower than the header's unwrapped width, 24 points and the control together.
    row->setWidth(500);
    // Stacked, the control starts at the left 18 points below the heading. The heading takes the
    // full 500, and the height is heading + 18 + 28.
    EXPECT_FALSE(row->property("sideBySide").toBool());
    EXPECT_DOUBLE_EQ(control->x(), 0);
    EXPECT_DOUBLE_EQ(control->y(), heading->implicitHeight() + 18);
    EXPECT_DOUBLE_EQ(heading->width(), 500);
    EXPECT_DOUBLE_EQ(row->implicitHeight(), heading->implicitHeight() + 18 + 28);
}

TEST(SettingsGeneralCards, NotificationsCardShowsEachBody)
{
    // Setting the failure before load makes the page's first read fail, which is what the opening
    // expectations show.
    CardsFixture f;
    // The first read fails: nothing read yet, and the warning says why.
    f.notifications->failure = QStringLiteral("connection refused");
    f.load(SettingsGroup::notifications);
    ASSERT_TRUE(spinUntil([&] { return !f.settings->isLoadingNotifications(); }, std::chrono::seconds(5)));
    const QStringList enrolledItems{QStringLiteral("notificationOriginRow"), QStringLiteral("notificationSendingToggle"),
                                    QStringLiteral("notificationCounters"), QStringLiteral("notificationCheckButton")};
    const QStringList notEnrolledItems{QStringLiteral("notificationOriginLabel"), QStringLiteral("notificationOriginField"),
                                       QStringLiteral("notificationCodeLabel"), QStringLiteral("notificationCodeField"),
                                       QStringLiteral("notificationEnrollButton")};
    auto expectShown = [&](const QStringList &names, bool shown) {
        for (const QString &name : names)
            EXPECT_EQ(f.shows(name), shown) << name.toStdString();
    };

    EXPECT_TRUE(f.shows(QStringLiteral("notificationsReading")));
    EXPECT_FALSE(f.shows(QStringLiteral("notificationsSpinner")));
    EXPECT_EQ(f.text(QStringLiteral("notificationsReadingText")), QStringLiteral("尚未取得通知配置"));
    EXPECT_TRUE(f.shows(QStringLiteral("notificationRefreshButton")));
    EXPECT_EQ(f.text(QStringLiteral("noticeTitle")), QStringLiteral("暂未读取通知配置"));
    expectShown(enrolledItems + notEnrolledItems, false);

    // Reading: the spinner, and the card is disabled.
    f.notifications->failure.reset();
    // hold keeps the next fake read pending until release, so the reading state can be observed.
    f.notifications->hold = true;
    f.settings->startLoadNotifications();
    EXPECT_TRUE(spinUntil([&] { return f.shows(QStringLiteral("notificationsSpinner")); }));
    EXPECT_EQ(f.text(QStringLiteral("notificationsReadingText")), QStringLiteral("正在读取通知配置…"));
    EXPECT_FALSE(f.enabled(QStringLiteral("notificationsCard")));

    // Not enrolled: the two drafts and the enrol button, enabled only with both typed.
    f.notifications->release();
    ASSERT_TRUE(spinUntil([&] { return !f.settings->isLoadingNotifications(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(f.enabled(QStringLiteral("notificationsCard")));
    expectShown(notEnrolledItems, true);
    expectShown(enrolledItems, false);
    EXPECT_TRUE(f.shows(QStringLiteral("notificationRefreshButton")));
    EXPECT_FALSE(f.shows(QStringLiteral("notificationsReading")));
    EXPECT_FALSE(f.enabled(QStringLiteral("notificationEnrollButton")));
    // echoMode 2 is the Qt Quick TextInput.Password value.
    EXPECT_EQ(f.find(QStringLiteral("notificationCodeField"))->property("echoMode").toInt(), 2); // password
    f.settings->setNotificationOrigin(QStringLiteral("https://push.example.com"));
    f.settings->setNotificationEnrollmentCode(QStringLiteral("code"));
    // The enrol button is checked straight after setting the drafts, without settling, so its
    // enabled state follows the drafts synchronously.
    EXPECT_TRUE(f.enabled(QStringLiteral("notificationEnrollButton")));

    // Enrolled, with and without a last state.
    for (const auto &lastError : {std::optional<QString>(QStringLiteral("APNs 拒绝")), std::optional<QString>()}) {
        f.notifications->value = enrolled(lastError);
        // runTask waits for this load to finish directly, rather than polling the loading flag.
        runTask(f.settings->loadNotifications());
        f.harness.settle();
        expectShown(enrolledItems, true);
        expectShown(notEnrolledItems, false);
        // Once enrolled, the refresh button is hidden and the check button appears among the
        // enrolled items.
        EXPECT_FALSE(f.shows(QStringLiteral("notificationRefreshButton")));
        EXPECT_EQ(f.text(QStringLiteral("notificationOrigin")), QStringLiteral("https://push.example.com"));
        EXPECT_TRUE(f.find(QStringLiteral("notificationSendingToggle"))->property("checked").toBool());
        EXPECT_EQ(f.text(QStringLiteral("notificationCounters")), QStringLiteral("等待处理：1234567 · 撤销待确认：2 · APNs 已接受：30"));
        EXPECT_EQ(f.shows(QStringLiteral("notificationLastError")), lastError.has_value());
        EXPECT_FALSE(f.shows(QStringLiteral("notificationNotice"))); // a successful read clears it
    }

    // The switch asks the Gateway and then shows what it answers.
    f.commands->value = enrolled();
    f.commands->value.enabled = false;
    auto *toggle = f.find(QStringLiteral("notificationSendingToggle"));
    // toggle() changes checked, and the toggled signal is emitted separately so the card reacts as
    // it would to a user click.
    QMetaObject::invokeMethod(toggle, "toggle");
    QMetaObject::invokeMethod(toggle, "toggled");
    ASSERT_TRUE(spinUntil([&] { return !f.settings->operationRunning(); }, std::chrono::seconds(5)));
    // Exactly one command must be sent, and its action names the switch change.
    ASSERT_EQ(f.sentCommands.size(), 1);
    EXPECT_EQ(f.sentCommands[0].action, QStringLiteral("setEnabled"));
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(f.text(QStringLiteral("noticeTitle")), QStringLiteral("通知配置已保存"));
}

TEST(SettingsGeneralCards, PrivacyLinksOpenWithTheDesktopOrShowTheirAddress)
{
    CardsFixture f;
    // At a width of 320 the links wrap onto two lines, and the window note is shown.
    f.load(SettingsGroup::privacy, 320);
    EXPECT_TRUE(f.shows(QStringLiteral("windowNote")));
    // A narrow window leaves too little room for both links on one line.
    auto *policy = f.find(QStringLiteral("privacyPolicyLink"));
    auto *support = f.find(QStringLiteral("supportLink"));
    ASSERT_TRUE(policy && support);
    // After wrapping, the support link starts a new line at x 0.
    EXPECT_DOUBLE_EQ(support->x(), 0);
    EXPECT_GT(support->y(), 0);
    // Both the window and the root item are resized, and the test spins until the relayout puts
    // the links back on one line.
    f.harness.window()->resize(900, 900);
    f.root->setWidth(900);
    EXPECT_TRUE(spinUntil([&] { return support->y() == 0; })) << "one line again";
    EXPECT_DOUBLE_EQ(support->y(), 0);
    // On one line, the support link sits to the right of the whole policy link.
    EXPECT_GT(support->x(), policy->width());

    // No handler answers (the offscreen desktop has none): the address shows, to be copied.
    EXPECT_FALSE(f.shows(QStringLiteral("unopenedLink")));
    // The policy link gets no handler offscreen, so the card falls back to showing its address.
    QMetaObject::invokeMethod(policy, "clicked");
    EXPECT_TRUE(spinUntil([&] { return f.shows(QStringLiteral("unopenedLink")); }));
    EXPECT_EQ(f.text(QStringLiteral("unopenedLink")), privacyPolicyURL().toString());

    LinkHandler handler;
    // The handler lives on the stack and is unset right after use, before any expectation, so it
    // never outlives this test.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &handler, "open");
    QMetaObject::invokeMethod(support, "clicked");
    // The spin result is not checked here, because the comparison of opened below covers it.
    spinUntil([&] { return !handler.opened.isEmpty(); });
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    EXPECT_EQ(handler.opened, QList<QUrl>{supportMailURL()});
    // After a successful open, the address shown by the earlier fallback is hidden again.
    EXPECT_FALSE(f.shows(QStringLiteral("unopenedLink")));
    EXPECT_TRUE(supportMailURL().isValid() && privacyPolicyURL().isValid());
}

#include "SettingsGeneralCardsTest.moc"
