/*
 * Loads small QML scenes of the Host design components through the DesignTest fixture and checks
 * their colours, sizes, placement and behaviour. load builds each scene, child and item find parts
 * by objectName, and setDark switches the appearance. P reads the expected colour from HostPalette
 * for either appearance, so most checks follow the palette instead of fixed values. Property
 * changes made from the test are mostly checked at once. Focus, popup opening and layout polish go
 * through spinUntil or waitForFrame, because they settle only after later events or frames.
 */
#include "DesignFixture.h"

#include "CoroTest.h"
#include "design/HostPalette.h"

#include <QQuickItem>
#include <QTest>

namespace {

using pylora::ColorRole;

// Palette colour for a role, light unless dark is set; comparing against it keeps the checks in
// step with palette changes.
QColor P(ColorRole member, bool dark = false)
{
    return HostPalette::color(member, dark);
}

// Reads a colour property by name, color unless another is given, as on Rectangle, Text and border
// objects.
QColor colorOf(QObject *object, const char *property = "color")
{
    return object->property(property).value<QColor>();
}

class ComponentsTest : public pylora::test::DesignTest {};

TEST_F(ComponentsTest, ActionButtonFollowsRoleStateAndAppearance)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            HostActionButton { objectName: "plain"; text: "取消" }
            HostActionButton { objectName: "destructive"; text: "删除"; destructive: true }
            HostActionButton { objectName: "prominent"; text: "打开 Pylora"; prominent: true; symbol: "arrow.clockwise" }
            HostActionButton { objectName: "disabled"; text: "重试"; enabled: false }
        })"));
    ASSERT_TRUE(root);
    // A button's fill lives on a separate object reached through its background property; the
    // lambda returns that object so its color can be read.
    auto background = [&](const char *name) { return child<QObject>(root, name)->property("background").value<QObject *>(); };

    // A destructive button keeps the plain surface fill; only prominent switches to the accent.
    EXPECT_EQ(colorOf(background("plain")), P(ColorRole::SurfaceBackground));
    EXPECT_EQ(colorOf(background("destructive")), P(ColorRole::SurfaceBackground));
    EXPECT_EQ(colorOf(background("prominent")), P(ColorRole::Accent));
    // Disabled controls fade to 0.45 opacity rather than change colour; the same value is expected
    // for the dialog's confirm, the retry button and the disabled switch.
    EXPECT_DOUBLE_EQ(child<QObject>(root, "disabled")->property("opacity").toDouble(), 0.45);
    EXPECT_DOUBLE_EQ(child<QObject>(root, "plain")->property("opacity").toDouble(), 1.0);
    // Equal heights show that the destructive flag changes nothing in layout.
    EXPECT_EQ(child<QQuickItem>(root, "plain")->height(), child<QQuickItem>(root, "destructive")->height());

    setDark(true);
    // Read right after setDark without waiting, so the background colour is expected to follow the
    // appearance through its bindings.
    EXPECT_EQ(colorOf(background("prominent")), P(ColorRole::Accent, true));
    EXPECT_EQ(colorOf(background("plain")), P(ColorRole::SurfaceBackground, true));
}

TEST_F(ComponentsTest, ToolbarButtonKeepsItsHeightAndGrowsWithItsTitle)
{
    QQuickItem *root = load(QStringLiteral(R"(
        HostToolbarActions {
            width: 600
            HostToolbarButton { objectName: "short"; text: "刷新" }
            HostToolbarButton { objectName: "long"; text: "导出诊断日志并打开所在文件夹"; prominent: true }
        })"));
    ASSERT_TRUE(root);
    auto *shortButton = child<QQuickItem>(root, "short");
    auto *longButton = child<QQuickItem>(root, "long");
    // Both stay 32 high whatever the title length, while the long title makes its button more than
    // three times as wide.
    EXPECT_EQ(shortButton->height(), 32);
    EXPECT_EQ(longButton->height(), 32);
    EXPECT_GT(longButton->width(), shortButton->width() * 3);
    // Pushed to the trailing end.
    const QPointF end = longButton->mapToItem(root, QPointF(longButton->width(), 0));
    // The long button's right edge, mapped into the 600-wide row, lands within half a point of
    // 600.
    EXPECT_NEAR(end.x(), 600, 0.5);
}

TEST_F(ComponentsTest, DialogShowsItsStyleAndKeepsItsCancelWhileWorking)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Item {
            property alias dialog: dialog
            anchors.fill: parent
            HostDialog {
                id: dialog
                title: "移除项目后，iPhone 将无法再访问这个文件夹，已有会话会保留在 Gateway 中。确定要继续吗？"
                message: "这个操作不会删除磁盘上的任何文件。"
                style: DialogStyle.Destructive
                HostDialogDetail { objectName: "detail"; Text { text: "/home/user/project" } }
                cancelAction: HostActionButton { objectName: "cancel"; text: "取消"; onClicked: dialog.close() }
                actions: [
                    HostActionButton { objectName: "confirm"; text: "移除"; prominent: true; destructive: true }
                ]
            }
        })"));
    ASSERT_TRUE(root);
    auto *dialog = root->property("dialog").value<QObject *>();
    ASSERT_TRUE(dialog);
    // Opened by name through the meta-object, since the test holds only a QObject pointer to the
    // dialog.
    QMetaObject::invokeMethod(dialog, "open");
    // Keys reach the dialog once the window is active.
    ASSERT_TRUE(pylora::test::spinUntil([&] { return dialog->property("opened").toBool() && dialog->property("activeFocus").toBool(); }));

    // The Destructive style picks the triangle symbol drawn in the Error colour.
    EXPECT_EQ(child<QObject>(dialog, "dialogSymbol")->property("symbol").toString(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(colorOf(child<QObject>(dialog, "dialogSymbol")), P(ColorRole::Error));
    const QColor square = colorOf(child<QObject>(dialog, "dialogIcon"));
    // The icon square shares the Error hue but not its alpha, so rgb() and alphaF() are compared
    // apart; ±0.01 allows for 8-bit rounding (0.1 × 255 = 25.5).
    EXPECT_EQ(square.rgb(), P(ColorRole::Error).rgb());
    EXPECT_NEAR(square.alphaF(), 0.1, 0.01);

    // The title wraps inside the 460 - 2 × 28 pt column; the detail spans it.
    auto *title = child<QQuickItem>(dialog, "dialogTitle");
    EXPECT_DOUBLE_EQ(title->width(), 404);
    // More than one line proves the long title wraps within the 404 width instead of widening the
    // dialog.
    EXPECT_GT(title->property("lineCount").toInt(), 1);
    EXPECT_DOUBLE_EQ(child<QQuickItem>(dialog, "detail")->width(), 404);

    EXPECT_FALSE(child<QQuickItem>(dialog, "dialogSpinner")->isVisible());
    EXPECT_TRUE(child<QQuickItem>(dialog, "confirm")->isEnabled());
    // isWorking shows the spinner and disables the confirm action, while the detail stays enabled.
    dialog->setProperty("isWorking", true);
    EXPECT_TRUE(child<QQuickItem>(dialog, "dialogSpinner")->isVisible());
    EXPECT_FALSE(child<QQuickItem>(dialog, "confirm")->isEnabled());
    EXPECT_DOUBLE_EQ(child<QObject>(dialog, "confirm")->property("opacity").toDouble(), 0.45);
    EXPECT_TRUE(child<QQuickItem>(dialog, "detail")->isEnabled());
    // The cancel button sits before the actions and stays usable, and so does Escape.
    auto *cancel = child<QQuickItem>(dialog, "cancel");
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_DOUBLE_EQ(cancel->property("opacity").toDouble(), 1.0);
    EXPECT_LT(cancel->mapToScene(QPointF()).x(), child<QQuickItem>(dialog, "confirm")->mapToScene(QPointF()).x());
    // The key reaches the dialog because the wait above required activeFocus; the dialog closes
    // even while isWorking is set.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_TRUE(pylora::test::spinUntil([&] { return !dialog->property("visible").toBool(); }));

    // Cleared, isWorking re-enables the confirm action on the next opening, and Escape still
    // closes it.
    dialog->setProperty("isWorking", false);
    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(pylora::test::spinUntil([&] { return dialog->property("opened").toBool() && dialog->property("activeFocus").toBool(); }));
    EXPECT_TRUE(child<QQuickItem>(dialog, "confirm")->isEnabled());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_TRUE(pylora::test::spinUntil([&] { return !dialog->property("visible").toBool(); }));

    // Changing style after creation swaps the symbol to folder and its colour to the accent, so
    // both follow style at runtime.
    dialog->setProperty("style", 0);
    EXPECT_EQ(child<QObject>(dialog, "dialogSymbol")->property("symbol").toString(), QStringLiteral("folder"));
    EXPECT_EQ(colorOf(child<QObject>(dialog, "dialogSymbol")), P(ColorRole::Accent));
}

TEST_F(ComponentsTest, NoticeShowsItsStyleAndAnOptionalMessage)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            width: 500
            HostNotice { objectName: "error"; width: 500; title: "无法连接"; message: "connect ECONNREFUSED 127.0.0.1:8787"; style: NoticeStyle.Error }
            HostNotice { objectName: "titleOnly"; width: 500; title: "已保存"; style: NoticeStyle.Success }
        })"));
    ASSERT_TRUE(root);
    auto *error = child<QObject>(root, "error");
    EXPECT_EQ(child<QObject>(error, "noticeSymbol")->property("symbol").toString(), QStringLiteral("xmark.octagon.fill"));
    // Checked against literal RGB values rather than P, with a different literal expected after
    // setDark below.
    EXPECT_EQ(colorOf(child<QObject>(error, "noticeSymbol")), QColor::fromRgb(0xFF3B30));
    EXPECT_TRUE(child<QQuickItem>(error, "noticeMessage")->isVisible());
    // The error message is selectable so its text can be copied.
    EXPECT_TRUE(child<QObject>(error, "noticeMessage")->property("selectByMouse").toBool());

    auto *titleOnly = child<QQuickItem>(root, "titleOnly");
    // Without a message the message text is hidden, so the notice keeps its full 500 width but is
    // shorter than the one with a message.
    EXPECT_FALSE(child<QQuickItem>(titleOnly, "noticeMessage")->isVisible());
    EXPECT_EQ(child<QObject>(titleOnly, "noticeSymbol")->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_DOUBLE_EQ(titleOnly->width(), 500);
    EXPECT_LT(titleOnly->height(), child<QQuickItem>(root, "error")->height());

    setDark(true);
    EXPECT_EQ(colorOf(child<QObject>(error, "noticeSymbol")), QColor::fromRgb(0xFF453A));
}

TEST_F(ComponentsTest, ConnectionDotTakesItsRoleAndTexts)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Row {
            HostDeviceConnectionDot { objectName: "off" }
            HostDeviceConnectionDot { objectName: "idle"; fill: ColorRole.Information; toolTip: "已连接"; accessibleName: "已连接" }
            HostDeviceConnectionDot { objectName: "active"; fill: ColorRole.SuccessIndicator }
        })"));
    ASSERT_TRUE(root);
    EXPECT_EQ(child<QObject>(root, "idle")->property("accessibleName").toString(), QStringLiteral("已连接"));
    // A dot with no fill set draws Neutral.
    EXPECT_EQ(colorOf(child<QObject>(root, "off")), P(ColorRole::Neutral));
    EXPECT_EQ(colorOf(child<QObject>(root, "idle")), P(ColorRole::Information));
    EXPECT_EQ(colorOf(child<QObject>(root, "active")), P(ColorRole::SuccessIndicator));
    // The dot is expected at 7 wide whatever its fill.
    EXPECT_EQ(child<QQuickItem>(root, "active")->width(), 7);
    setDark(true);
    EXPECT_EQ(colorOf(child<QObject>(root, "idle")), P(ColorRole::Information, true));
}

TEST_F(ComponentsTest, SurfaceAndBadgeTakeTheirColours)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            HostSurface { objectName: "surface"; Item { implicitWidth: 200; implicitHeight: 80 } }
            HostSurface { objectName: "contrast"; increasedContrast: true; Item { implicitWidth: 10; implicitHeight: 10 } }
            HostStatusBadge { objectName: "badge"; title: "本机服务正常"; symbol: "checkmark.circle.fill"; color: HostPalette.successText }
        })"));
    ASSERT_TRUE(root);
    auto *surface = child<QQuickItem>(root, "surface");
    // A surface takes its single child's implicit size, here 200 by 80.
    EXPECT_EQ(surface->width(), 200);
    EXPECT_EQ(surface->height(), 80);
    // The outline colour sits on the border object of the surfaceOutline child; increasedContrast
    // swaps Border for SecondaryText.
    auto outline = [&](const char *name) {
        return child<QObject>(child<QObject>(root, name), "surfaceOutline")->property("border").value<QObject *>();
    };
    EXPECT_EQ(colorOf(outline("surface")), P(ColorRole::Border));
    EXPECT_EQ(colorOf(outline("contrast")), P(ColorRole::SecondaryText));
    auto *badge = child<QObject>(root, "badge");
    // The badge title takes the colour bound from HostPalette.successText, which is checked again
    // after setDark.
    EXPECT_EQ(colorOf(child<QObject>(badge, "badgeTitle")), P(ColorRole::SuccessText));
    setDark(true);
    EXPECT_EQ(colorOf(child<QObject>(badge, "badgeTitle")), P(ColorRole::SuccessText, true));
    EXPECT_EQ(colorOf(outline("surface")), P(ColorRole::Border, true));
}

TEST_F(ComponentsTest, ListSectionShowsSpinnerAndBadgeOnlyWhenAsked)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            width: 600
            HostListSection { objectName: "full"; width: 600; title: "设备"; subtitle: "已配对的 iPhone"; badge: "3 台"; isRefreshing: true
                Text { objectName: "row"; text: "iPhone" } }
            HostListSection { objectName: "bare"; width: 600; title: "项目"; subtitle: "已允许的文件夹" }
        })"));
    ASSERT_TRUE(root);
    auto *full = child<QObject>(root, "full");
    auto *spinner = child<QQuickItem>(full, "sectionSpinner");
    auto *badge = child<QQuickItem>(full, "sectionBadge");
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(badge->isVisible());
    // The spinner sits before the badge in scene x.
    EXPECT_LT(spinner->mapToScene({0, 0}).x(), badge->mapToScene({0, 0}).x());
    EXPECT_EQ(child<QObject>(badge, "badgeTitle")->property("text").toString(), QStringLiteral("3 台"));
    EXPECT_TRUE(child<QQuickItem>(full, "row")->isVisible());

    auto *bare = child<QObject>(root, "bare");
    // With neither isRefreshing nor a badge set, both the spinner and the badge stay hidden.
    EXPECT_FALSE(child<QQuickItem>(bare, "sectionSpinner")->isVisible());
    EXPECT_FALSE(child<QQuickItem>(bare, "sectionBadge")->isVisible());
}

TEST_F(ComponentsTest, PlaceholderSwapsItsIconForASpinnerWhileLoading)
{
    QQuickItem *root = load(QStringLiteral(R"(
        HostListPlaceholder {
            width: 500
            title: "还没有配对的设备"
            message: "在配对页扫描二维码后，iPhone 会出现在这里。这段说明足够长，会在窄的宽度下换行显示。"
            symbol: "iphone"
            HostActionButton { objectName: "action"; text: "前往配对" }
        })"));
    ASSERT_TRUE(root);
    // Icon, wrapped message and action together make the placeholder at least 280 tall.
    EXPECT_GE(root->height(), 280);
    EXPECT_TRUE(child<QQuickItem>(root, "placeholderIcon")->isVisible());
    EXPECT_FALSE(child<QQuickItem>(root, "placeholderSpinner")->isVisible());
    EXPECT_TRUE(child<QQuickItem>(root, "action")->isVisible());
    EXPECT_GT(child<QObject>(root, "placeholderMessage")->property("lineCount").toInt(), 1);
    // isLoading swaps the icon for the spinner but leaves the action shown.
    root->setProperty("isLoading", true);
    EXPECT_FALSE(child<QQuickItem>(root, "placeholderIcon")->isVisible());
    EXPECT_TRUE(child<QQuickItem>(root, "placeholderSpinner")->isVisible());
    EXPECT_TRUE(child<QQuickItem>(root, "action")->isVisible());
}

TEST_F(ComponentsTest, FailureRowOffersRetryOnlyWhenGiven)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            property int retries: 0
            width: 600
            HostListFailure { objectName: "withRetry"; width: 600; title: "无法读取设备"; message: "Gateway 返回了无效响应。"
                retry: function () { parent.retries += 1 } }
            HostListFailure { objectName: "withoutRetry"; width: 600; title: "无法读取项目"; message: "未找到本机管理凭据。" }
        })"));
    ASSERT_TRUE(root);
    // The retry button is shown only on the row whose retry function is set.
    auto *button = child<QQuickItem>(child<QObject>(root, "withRetry"), "failureRetry");
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(child<QQuickItem>(child<QObject>(root, "withoutRetry"), "failureRetry")->isVisible());
    EXPECT_EQ(colorOf(child<QObject>(child<QObject>(root, "withRetry"), "failureTitle")), P(ColorRole::Error));

    // The button's centre is mapped to scene coordinates because QTest clicks take window
    // positions; the click calls retry once.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    EXPECT_EQ(root->property("retries").toInt(), 1);

    // isRetrying disables the button, so the second click must not call retry and retries stays at
    // 1.
    child<QObject>(root, "withRetry")->setProperty("isRetrying", true);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->opacity(), 0.45);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    EXPECT_EQ(root->property("retries").toInt(), 1);
}

TEST_F(ComponentsTest, PageTabsSelectByClickAndArrowKeysWithinBounds)
{
    // The owner keeps the selection and binds the strip to it, as pages do.
    QQuickItem *owner = load(QStringLiteral(R"(
        Item {
            id: owner
            property var current: "current"
            width: 600; height: 60
            HostPageTabs {
                id: strip
                objectName: "tabs"
                width: 600
                items: ["current", "archived", "all"]
                selection: owner.current
                title: function (item) { return { current: "当前", archived: "已归档", all: "全部" }[item] }
                accessibilityLabel: "会话视图"
            }
            Connections {
                target: strip
                function onSelected(item) { owner.current = item }
            }
        })"));
    ASSERT_TRUE(owner);
    QQuickItem *tabs = item(owner, QStringLiteral("tabs"));
    ASSERT_TRUE(tabs);
    // Tabs are found by objectName tab<index>; EXPECT_NE marks a missing tab without aborting, so
    // the later checks still run.
    auto tab = [&](int index) {
        QQuickItem *found = item(tabs, QStringLiteral("tab%1").arg(index));
        EXPECT_NE(found, nullptr) << "no tab " << index;
        return found;
    };
    auto underline = [&](int index) { return colorOf(child<QObject>(tab(index), "tabUnderline")); };
    ASSERT_NE(item(tabs, QStringLiteral("tab2")), nullptr);
    EXPECT_EQ(underline(0), P(ColorRole::Accent));
    // Only the selected tab shows the accent underline; the others draw it fully transparent.
    EXPECT_EQ(underline(1).alpha(), 0);

    // A click at x 5 inside tab 1 emits selected, the owner sets current, and the binding carries
    // archived back into selection; the clicked tab takes focus.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, tab(1)->mapToScene(QPointF(5, tab(1)->height() / 2)).toPoint());
    EXPECT_EQ(tabs->property("selection").toString(), QStringLiteral("archived"));
    EXPECT_TRUE(tab(1)->hasActiveFocus());

    QTest::keyClick(m_window.get(), Qt::Key_Right);
    EXPECT_EQ(tabs->property("selection").toString(), QStringLiteral("all"));
    // Focus follows the arrow key on a later event, so it is polled for.
    ASSERT_TRUE(pylora::test::spinUntil([&] { return tab(2)->hasActiveFocus(); }));
    // Right on the last tab keeps the selection at all; waitForFrame gives any pending focus
    // change a chance to happen before focus is checked again.
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    EXPECT_EQ(tabs->property("selection").toString(), QStringLiteral("all"));
    ASSERT_TRUE(pylora::test::waitForFrame(m_window.get()));
    EXPECT_TRUE(tab(2)->hasActiveFocus());

    // After clicks the owner's changes still reach the strip.
    owner->setProperty("current", QStringLiteral("archived"));
    EXPECT_EQ(tabs->property("selection").toString(), QStringLiteral("archived"));
    EXPECT_EQ(underline(1), P(ColorRole::Accent));

    // A selection that is not among the items: nothing drawn selected, arrows change nothing.
    owner->setProperty("current", QStringLiteral("gone"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(underline(i).alpha(), 0);
    // With no tab selected, Left has no index to step from, so the selection stays gone; a click
    // still selects.
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    EXPECT_EQ(tabs->property("selection").toString(), QStringLiteral("gone"));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, tab(0)->mapToScene(QPointF(5, tab(0)->height() / 2)).toPoint());
    EXPECT_EQ(tabs->property("selection").toString(), QStringLiteral("current"));
    EXPECT_EQ(underline(0), P(ColorRole::Accent));

    // Without items only the baseline is left.
    tabs->setProperty("items", QVariantList());
    // Emptying items removes every tab, so tab0 is no longer found.
    EXPECT_EQ(item(tabs, QStringLiteral("tab0")), nullptr);
    EXPECT_TRUE(child<QQuickItem>(tabs, "tabsBaseline")->isVisible());
}

TEST_F(ComponentsTest, CollectionPageMarginsFollowItsWidth)
{
    QQuickItem *page = load(QStringLiteral(R"(
        HostCollectionPage {
            width: 819; height: 600
            title: "设备"
            subtitle: "管理已配对的 iPhone 和它们的访问范围。"
            Rectangle { objectName: "content"; Layout.fillWidth: true; implicitHeight: 100 }
        })"));
    ASSERT_TRUE(page);
    auto *column = child<QQuickItem>(page, "pageColumn");
    // Below 820 wide the margin is 24 on each side (819 − 48 = 771).
    EXPECT_EQ(column->x(), 24);
    EXPECT_EQ(column->width(), 819 - 48);
    page->setWidth(820);
    // From 820 wide the margin grows to 30.
    EXPECT_EQ(column->x(), 30);
    page->setWidth(1400);
    // At 1400 the column stops at 960 and x stays 30, so the capped column keeps the leading
    // margin rather than being centred.
    EXPECT_EQ(column->width(), 960);
    EXPECT_EQ(column->x(), 30);
    // Content with Layout.fillWidth takes the column's full 960.
    EXPECT_DOUBLE_EQ(child<QQuickItem>(page, "content")->width(), 960);
    EXPECT_EQ(colorOf(child<QObject>(page, "pageTitle")), P(ColorRole::PrimaryText));
}

// The off track must stand apart from a white surface, with an outline, in either appearance.
TEST_F(ComponentsTest, SwitchTrackShowsOnTheSurface)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            HostSwitch { objectName: "off" }
            HostSwitch { objectName: "on"; checked: true }
        })"));
    ASSERT_TRUE(root);
    auto track = [&](const char *name) { return child<QObject>(child<QObject>(root, name), "switchTrack"); };
    // Each role is checked in both appearances, with setDark switching before each pass.
    for (const bool dark : {false, true}) {
        setDark(dark);
        EXPECT_EQ(colorOf(track("off")), P(ColorRole::Neutral, dark));
        EXPECT_EQ(track("off")->property("border").value<QObject *>()->property("color").value<QColor>(), P(ColorRole::SecondaryText, dark));
        // The knob takes the surface colour, so it sits on the off track as it would on the page.
        EXPECT_EQ(colorOf(child<QObject>(track("off"), "switchKnob")), P(ColorRole::SurfaceBackground, dark));
        EXPECT_EQ(colorOf(track("on")), P(ColorRole::Accent, dark));
    }
}

// The owner keeps the expanded state: a click asks for the change, and only the owner's answer
// shows or hides the content.
TEST_F(ComponentsTest, DisclosureGroupShowsItsContentOnlyWhileItsOwnerExpandsIt)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            width: 400
            property bool open: false
            HostDisclosureGroup {
                objectName: "group"
                width: 400
                title: "连接详情"
                expanded: parent.open
                onToggled: (expanded) => parent.open = expanded
                Text { objectName: "inside"; text: "监听范围" }
            }
        })"));
    ASSERT_TRUE(root);
    auto *content = child<QQuickItem>(root, "groupContent");
    auto *header = child<QQuickItem>(root, "groupHeader");
    ASSERT_TRUE(content && header);
    EXPECT_FALSE(content->isVisible());
    // x 10 inside the header at mid-height; the same point is used for both clicks.
    const QPointF middle = header->mapToScene(QPointF(10, header->height() / 2));
    QTest::mouseClick(header->window(), Qt::LeftButton, {}, middle.toPoint());
    // The click emits toggled, the handler sets open, and the binding on expanded shows the
    // content.
    EXPECT_TRUE(root->property("open").toBool());
    EXPECT_TRUE(content->isVisible());
    QTest::mouseClick(header->window(), Qt::LeftButton, {}, middle.toPoint());
    // The second click toggles back through the owner and hides the content again.
    EXPECT_FALSE(content->isVisible());

    root->setProperty("open", true); // the owner alone opens it too
    EXPECT_TRUE(content->isVisible());
}

TEST_F(ComponentsTest, CollectionPageShowsItsScrollBarOnlyWhenTheContentOverflows)
{
    QQuickItem *page = load(QStringLiteral(R"(
        HostCollectionPage {
            width: 800; height: 600
            title: "设备"
            Rectangle { objectName: "content"; Layout.fillWidth: true; implicitHeight: 100 }
        })"));
    ASSERT_TRUE(page);
    auto *bar = child<QQuickItem>(page, "pageScrollBar");
    ASSERT_NE(bar, nullptr);
    // 100 points of content fit a 600-tall page, so the bar stays hidden.
    EXPECT_FALSE(bar->isVisible());
    // Layouts settle in the next polish.
    child<QQuickItem>(page, "content")->setImplicitHeight(2000);
    EXPECT_TRUE(pylora::test::spinUntil([&] { return bar->isVisible(); }));
    // A page 2600 tall holds the 2000-tall content again, so the bar hides after the next polish.
    page->setHeight(2600);
    EXPECT_TRUE(pylora::test::spinUntil([&] { return !bar->isVisible(); }));
}

// The page's buttons sit in a bar that the content scrolls beneath, never over it.
TEST_F(ComponentsTest, CollectionPageToolbarStaysAboveTheScrollingContent)
{
    QQuickItem *page = load(QStringLiteral(R"(
        HostCollectionPage {
            width: 800; height: 400
            title: "概览"
            toolbar: HostToolbarActions {
                HostToolbarButton { objectName: "refresh"; text: "刷新状态"; symbol: "arrow.clockwise" }
            }
            Rectangle { objectName: "content"; Layout.fillWidth: true; implicitHeight: 2000 }
        })"));
    ASSERT_TRUE(page);
    auto *button = child<QQuickItem>(page, "refresh");
    auto *scroller = child<QQuickItem>(page, "pageScroller");
    auto *column = child<QQuickItem>(page, "pageColumn");
    ASSERT_TRUE(button && scroller && column);
    // Waits until the content overflows the scroller, so that setting contentY below really
    // scrolls.
    ASSERT_TRUE(pylora::test::spinUntil([&] { return scroller->property("contentHeight").toReal() > scroller->height(); }));
    const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };

    const QRectF before = sceneRect(button);
    // The button does not overlap the scroller at all, so it sits in a bar outside the scrolling
    // area.
    EXPECT_FALSE(before.intersects(sceneRect(scroller)));
    EXPECT_NEAR(before.right(), sceneRect(column).right(), 1); // at the trailing end of the column
    // The divider under the bar stays hidden while the content is at the top.
    EXPECT_FALSE(child<QQuickItem>(page, "pageToolbarDivider")->isVisible());

    // After scrolling 600 the button keeps the same scene rect, the divider appears, and the
    // scroller clips so scrolled content cannot draw over the bar.
    scroller->setProperty("contentY", 600);
    EXPECT_EQ(sceneRect(button), before);
    EXPECT_TRUE(child<QQuickItem>(page, "pageToolbarDivider")->isVisible());
    EXPECT_TRUE(scroller->clip());
}

// A menu opened by a button at the window's edge stays inside the window, and its entries are
// drawn in the palette, the destructive one in the error colour.
TEST_F(ComponentsTest, MenuOpensInsideTheWindowInThePalette)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Item {
            width: 900; height: 700
            Button {
                objectName: "opener"
                x: 900 - width; y: 700 - height
                width: 32; height: 32
                HostMenu {
                    objectName: "menu"
                    trailing: true
                    HostMenuItem { objectName: "rename"; text: "修改名称" }
                    HostMenuItem { objectName: "remove"; text: "移出允许列表"; destructive: true }
                }
            }
        })"));
    ASSERT_TRUE(root);
    // Dark is set before opening, so the menu is expected in the dark palette from its first
    // frame.
    setDark(true);
    auto *menu = child<QObject>(root, "menu");
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(pylora::test::spinUntil([&] { return menu->property("opened").toBool(); }));
    auto *frame = menu->property("background").value<QQuickItem *>();
    ASSERT_NE(frame, nullptr);
    const QRectF shown = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    // The opener fills the bottom-right corner of the 900 by 700 scene, yet the menu frame must
    // keep at least 8 from every window edge.
    EXPECT_GE(shown.left(), 8);
    EXPECT_GE(shown.top(), 8);
    EXPECT_LE(shown.right(), 900 - 8);
    EXPECT_LE(shown.bottom(), 700 - 8);
    EXPECT_GT(frame->property("radius").toReal(), 0);
    EXPECT_EQ(colorOf(frame), P(ColorRole::SurfaceBackground, true));
    // Each entry's title is found with findChild by objectName, since the entries themselves are
    // found by name from root.
    auto textOf = [&](const char *name) { return child<QObject>(root, name)->findChild<QObject *>(QStringLiteral("menuItemTitle")); };
    EXPECT_EQ(colorOf(textOf("rename")), P(ColorRole::PrimaryText, true));
    EXPECT_EQ(colorOf(textOf("remove")), P(ColorRole::Error, true));
}

// A menu or a tooltip near the window's right edge, at the window's default size, lies inside
// the window, no wider than it, and shows every entry's text whole: a text too long for the
// window wraps inside the menu instead of running past its edge or ending in "…".
TEST_F(ComponentsTest, MenusAndToolTipsAtTheRightEdgeKeepTheirTextWholeInsideTheWindow)
{
    // The window and the scene root are both 1120 by 780, so scene coordinates match window
    // coordinates.
    m_window->resize(1120, 780);
    const QString sentence = QStringLiteral("这是一段很长的说明，它比窗口还宽，必须在菜单里换行显示，不能被截断，也不能超出窗口的右边缘。");
    // %1 fills in the long sentence as a detail, and %2 that sentence three times over as the long
    // title and the tooltip text.
    QQuickItem *root = load(QStringLiteral(R"(
        Item {
            width: 1120; height: 780
            Button {
                objectName: "opener"
                x: parent.width - width - 20; y: 200
                width: 140; height: 32
                HostMenu {
                    objectName: "menu"
                    HostMenuItem { objectName: "short"; text: "修改名称" }
                    HostMenuItem { objectName: "titled"; text: "192.0.2.2（eth0）"; detail: "%1" }
                    HostMenuItem { objectName: "long"; text: "%2" }
                }
            }
            Button {
                x: parent.width - width; y: 0
                width: 32; height: 32
                HostMenu {
                    objectName: "narrow"
                    HostMenuItem { objectName: "explained"; text: "192.0.2.2（eth0）"; detail: "%1" }
                }
            }
            Rectangle {
                objectName: "tipped"
                x: parent.width - width; y: 500
                width: 16; height: 16
                property var tip: ToolTip.toolTip
                ToolTip.text: "%2"
                ToolTip.visible: Window.window !== null
            }
        })").arg(sentence, sentence.repeated(3)));
    ASSERT_TRUE(root);
    const QRectF window(0, 0, 1120, 780);
    const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // Half a point of slack on each edge allows for fractional positions.
    const auto inside = [](const QRectF &outer, const QRectF &inner) {
        return inner.left() >= outer.left() - 0.5 && inner.right() <= outer.right() + 0.5 && inner.top() >= outer.top() - 0.5
               && inner.bottom() <= outer.bottom() + 0.5;
    };
    // Every visible text below `item`, whole and inside `frame`.
    const auto expectWholeTexts = [&](QQuickItem *item, const QRectF &frame, const char *what) {
        int texts = 0;
        // Breadth-first walk: children are queued before the visibility check, so texts below a
        // hidden item are still reached and tested on their own.
        QList<QQuickItem *> pending{item};
        while (!pending.isEmpty()) {
            QQuickItem *at = pending.takeFirst();
            pending += at->childItems();
            if (!at->isVisible() || !at->inherits("QQuickText"))
                continue;
            ++texts;
            const QString text = at->property("text").toString();
            // truncated is set when a text is elided; a contentWidth beyond width means text
            // running past its item.
            EXPECT_FALSE(at->property("truncated").toBool()) << what << ": " << text.toStdString();
            EXPECT_TRUE(inside(frame, sceneRect(at))) << what << ": " << text.toStdString() << " lies outside";
            EXPECT_LE(at->property("contentWidth").toReal(), at->width() + 0.5) << what << ": " << text.toStdString() << " runs past its width";
        }
        // At least one text must be found, so an empty walk cannot pass silently.
        EXPECT_GT(texts, 0) << what;
    };

    auto *menu = child<QObject>(root, "menu");
    QMetaObject::invokeMethod(menu, "open");
    ASSERT_TRUE(pylora::test::spinUntil([&] { return menu->property("opened").toBool(); }));
    // One rendered frame after opening lets the popup's size and position settle before they are
    // measured.
    ASSERT_TRUE(pylora::test::waitForFrame(m_window.get()));
    auto *frame = menu->property("background").value<QQuickItem *>();
    ASSERT_NE(frame, nullptr);
    const QRectF shown = sceneRect(frame);
    // The frame must keep the same 8-point inset from each window edge as in the previous test.
    EXPECT_TRUE(inside(window.adjusted(8, 8, -8, -8), shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    for (const char *name : {"short", "titled", "long"}) {
        auto *entry = child<QQuickItem>(root, name);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(inside(shown, sceneRect(entry))) << name;
        expectWholeTexts(entry, shown, name);
    }
    const auto lines = [&](const char *entry, const char *text) { return child<QObject>(child<QObject>(root, entry), text)->property("lineCount").toInt(); };
    EXPECT_EQ(lines("short", "menuItemTitle"), 1);
    // A one-line entry stays 30 high even though a sibling wraps.
    EXPECT_EQ(child<QQuickItem>(root, "short")->height(), 30) << "a one-line entry keeps its height";
    EXPECT_GT(lines("long", "menuItemTitle"), 1) << "the long entry wraps";
    // The titled entry's short title stays on one line; its long text sits in the separate detail
    // text checked on the narrow menu.
    EXPECT_EQ(lines("titled", "menuItemTitle"), 1);
    QMetaObject::invokeMethod(menu, "close");

    // A detail alone does not widen a menu: it wraps.
    auto *narrow = child<QObject>(root, "narrow");
    QMetaObject::invokeMethod(narrow, "open");
    ASSERT_TRUE(pylora::test::spinUntil([&] { return narrow->property("opened").toBool(); }));
    ASSERT_TRUE(pylora::test::waitForFrame(m_window.get()));
    const QRectF narrowFrame = sceneRect(narrow->property("background").value<QQuickItem *>());
    EXPECT_TRUE(inside(window.adjusted(8, 8, -8, -8), narrowFrame));
    // Under 320 wide, so the long detail did not widen the menu.
    EXPECT_LT(narrowFrame.width(), 320);
    expectWholeTexts(child<QQuickItem>(root, "explained"), narrowFrame, "explained");
    EXPECT_GT(lines("explained", "menuItemDetail"), 1) << "the detail wraps";

    auto *tip = child<QQuickItem>(root, "tipped")->property("tip").value<QObject *>();
    ASSERT_NE(tip, nullptr);
    // The tooltip opens by itself, because ToolTip.visible is bound to the item having a window.
    ASSERT_TRUE(pylora::test::spinUntil([&] { return tip->property("opened").toBool(); }));
    ASSERT_TRUE(pylora::test::waitForFrame(m_window.get()));
    auto *tipFrame = tip->property("background").value<QQuickItem *>();
    ASSERT_NE(tipFrame, nullptr);
    // The tooltip frame need only lie inside the window, without the 8-point inset asked of menus.
    EXPECT_TRUE(inside(window, sceneRect(tipFrame)));
    expectWholeTexts(tip->property("contentItem").value<QQuickItem *>(), sceneRect(tipFrame), "tooltip");
}

// The shade behind a dialog shows on a dark window too.
TEST_F(ComponentsTest, DialogDimsTheWindowInEitherAppearance)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Item {
            property alias dialog: dialog
            anchors.fill: parent
            HostDialog { id: dialog; title: "停用后台服务？" }
        })"));
    ASSERT_TRUE(root);
    auto *dialog = root->property("dialog").value<QObject *>();
    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(pylora::test::spinUntil([&] { return dialog->property("opened").toBool(); }));
    // The dim is looked up from the window's content item rather than from root.
    QQuickItem *dim = item(m_window->contentItem(), QStringLiteral("dialogDim"));
    ASSERT_NE(dim, nullptr);
    // About 0.25 alpha in light; dark asks for at least 0.45, so the shade still shows on a dark
    // window.
    EXPECT_NEAR(colorOf(dim).alphaF(), 0.25, 0.01);
    setDark(true);
    EXPECT_GE(colorOf(dim).alphaF(), 0.45);
}

// Disabled, a switch is faded; when off it is an outline with a hollow knob, unlike an
// available switch that is off.
TEST_F(ComponentsTest, DisabledSwitchDoesNotReadAsOff)
{
    QQuickItem *root = load(QStringLiteral(R"(
        Column {
            HostSwitch { objectName: "off" }
            HostSwitch { objectName: "disabledOff"; enabled: false }
            HostSwitch { objectName: "disabledOn"; enabled: false; checked: true }
        })"));
    ASSERT_TRUE(root);
    auto track = [&](const char *name) { return child<QObject>(child<QObject>(root, name), "switchTrack"); };
    for (const bool dark : {false, true}) {
        setDark(dark);
        EXPECT_DOUBLE_EQ(child<QObject>(root, "disabledOff")->property("opacity").toDouble(), 0.45);
        // A disabled off track differs from an enabled one: its fill and its knob are fully
        // transparent, leaving the outline and a hollow knob.
        EXPECT_NE(colorOf(track("disabledOff")), colorOf(track("off")));
        EXPECT_EQ(colorOf(track("disabledOff")).alpha(), 0);
        EXPECT_EQ(colorOf(child<QObject>(track("disabledOff"), "switchKnob")).alpha(), 0);
        // Disabled but on, the track keeps the accent; only the 0.45 fade marks it disabled.
        EXPECT_EQ(colorOf(track("disabledOn")), P(ColorRole::Accent, dark));
    }
}

} // namespace
