#include "design/HostButtonStyles.h"
#include "design/HostDesign.h"
#include "design/HostPalette.h"

#include <gtest/gtest.h>

namespace {

using namespace pylora::design;
using pylora::ColorRole;

QColor P(ColorRole member, bool dark)
{
    return HostPalette::color(member, dark);
}

const QColor kClear(Qt::transparent);
const QColor kWhite(Qt::white);

TEST(ButtonStyleTest, ColoursByStateAndAppearance)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QColor onFill = dark ? P(ColorRole::WindowBackground, true) : kWhite;
        struct Case {
            bool prominent;
            bool destructive;
            ButtonColors expected;
        };
        const Case action[] = {
            {false, false, {P(ColorRole::PrimaryText, dark), P(ColorRole::SurfaceBackground, dark), P(ColorRole::Border, dark)}},
            {false, true, {P(ColorRole::Error, dark), P(ColorRole::SurfaceBackground, dark), P(ColorRole::Border, dark)}},
            {true, false, {onFill, P(ColorRole::Accent, dark), kClear}},
            {true, true, {onFill, P(ColorRole::Error, dark), kClear}},
        };
        for (const auto &c : action) {
            SCOPED_TRACE(testing::Message() << "prominent " << c.prominent << " destructive " << c.destructive);
            EXPECT_EQ(actionButtonColors(c.prominent, c.destructive, dark), c.expected);
        }
        EXPECT_EQ(toolbarButtonColors(false, dark), action[0].expected);
        EXPECT_EQ(toolbarButtonColors(true, dark), action[2].expected);
    }
}

TEST(ButtonStyleTest, DisabledWinsOverPressed)
{
    EXPECT_DOUBLE_EQ(buttonOpacity(true, false), 1.0);
    EXPECT_DOUBLE_EQ(buttonOpacity(true, true), 0.75);
    EXPECT_DOUBLE_EQ(buttonOpacity(false, false), 0.45);
    EXPECT_DOUBLE_EQ(buttonOpacity(false, true), 0.45);
}

TEST(ButtonStyleTest, ViewModelRecomputesOnEveryInput)
{
    HostActionButtonStyle style;
    int changes = 0;
    QObject::connect(&style, &HostButtonStyleBase::changed, [&] { ++changes; });
    style.setDestructive(true);
    EXPECT_EQ(style.textColor(), P(ColorRole::Error, false));
    style.setProminent(true);
    style.setDark(true);
    EXPECT_EQ(style.fillColor(), P(ColorRole::Error, true));
    EXPECT_EQ(style.textColor(), P(ColorRole::WindowBackground, true));
    style.setEnabled(false);
    style.setPressed(true);
    EXPECT_DOUBLE_EQ(style.opacity(), 0.45);
    style.setPressed(true);
    EXPECT_EQ(changes, 5);

    // The toolbar style ignores the role: it has none.
    HostToolbarButtonStyle toolbar;
    EXPECT_EQ(toolbar.textColor(), P(ColorRole::PrimaryText, false));
    EXPECT_EQ(toolbar.outlineColor(), P(ColorRole::Border, false));
}

TEST(DesignRulesTest, DialogAndNoticeSymbolsAndColours)
{
    EXPECT_EQ(dialogIcon(DialogStyle::Standard, false), (SymbolLook{QStringLiteral("folder"), P(ColorRole::Accent, false)}));
    EXPECT_EQ(dialogIcon(DialogStyle::Destructive, true),
              (SymbolLook{QStringLiteral("exclamationmark.triangle"), P(ColorRole::Error, true)}));

    struct Case {
        NoticeStyle style;
        const char *symbol;
        QRgb light;
        QRgb dark;
    };
    const Case notices[] = {
        {NoticeStyle::Information, "info.circle.fill", 0x007AFF, 0x0A84FF},
        {NoticeStyle::Success, "checkmark.circle.fill", 0x34C759, 0x30D158},
        {NoticeStyle::Warning, "exclamationmark.triangle.fill", 0xFF9500, 0xFF9F0A},
        {NoticeStyle::Error, "xmark.octagon.fill", 0xFF3B30, 0xFF453A},
    };
    for (const auto &c : notices) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(noticeLook(c.style, false), (SymbolLook{QString::fromLatin1(c.symbol), QColor::fromRgb(c.light)}));
        EXPECT_EQ(noticeLook(c.style, true), (SymbolLook{QString::fromLatin1(c.symbol), QColor::fromRgb(c.dark)}));
    }

    // QML passes the style by its enum; a number outside it draws the plain look, no crash.
    HostDesign design;
    EXPECT_EQ(design.noticeSymbol(NoticeStyle::Error), QStringLiteral("xmark.octagon.fill"));
    EXPECT_EQ(design.noticeSymbol(NoticeStyle(99)), QStringLiteral("info.circle.fill"));
    EXPECT_EQ(design.dialogSymbol(DialogStyle::Destructive), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(design.dialogSymbol(DialogStyle(-1)), QStringLiteral("folder"));
}

TEST(DesignRulesTest, SurfaceOutlineFollowsContrast)
{
    EXPECT_EQ(surfaceOutline(false, false), P(ColorRole::Border, false));
    EXPECT_EQ(surfaceOutline(true, false), P(ColorRole::SecondaryText, false));
    EXPECT_EQ(surfaceOutline(true, true), P(ColorRole::SecondaryText, true));
}

TEST(DesignRulesTest, CollectionPageMarginsAndColumn)
{
    struct Case {
        qreal width;
        int margin;
        qreal column;
    };
    const Case cases[] = {
        {600, 24, 552}, {819, 24, 771}, {819.5, 24, 771.5}, {820, 30, 760}, {1020, 30, 960}, {1600, 30, 960}, {30, 24, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(collectionPageMargin(c.width), c.margin);
        EXPECT_DOUBLE_EQ(collectionPageColumnWidth(c.width), c.column);
    }
}

TEST(DesignRulesTest, TabStepsClampAndIgnoreAnUnknownSelection)
{
    const QVariantList items{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    struct Case {
        QVariant selection;
        int step;
        int expected;
    };
    const Case cases[] = {
        {QStringLiteral("a"), 1, 1}, {QStringLiteral("b"), 1, 2}, {QStringLiteral("c"), 1, 2},   {QStringLiteral("a"), -1, 0},
        {QStringLiteral("b"), -1, 0}, {QStringLiteral("x"), 1, -1}, {QVariant(), -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selection.toString().toStdString());
        EXPECT_EQ(steppedTabIndex(items, c.selection, c.step), c.expected);
    }
    EXPECT_EQ(steppedTabIndex({}, QStringLiteral("a"), 1), -1);
    EXPECT_EQ(tabIndex(items, QStringLiteral("c")), 2);
    EXPECT_EQ(tabAccessibleValue(true), QStringLiteral("已选择"));
    EXPECT_EQ(tabAccessibleValue(false), QString());
    EXPECT_EQ(listSectionRefreshLabel(QStringLiteral("设备")), QStringLiteral("正在刷新设备"));
}

} // namespace
