/*
 * Checks the design kit's plain rules that the views rely on: button colours and opacity by role,
 * state and appearance, the view models that recompute them, dialog and notice symbols with their
 * colours, surface outlines, collection page margins, tab stepping with its accessible strings,
 * and the joining of a text's last two characters. Most expected colours come from HostPalette
 * through P, so those cases follow the palette, while boxed notices pin exact RGB values. The last
 * test also lays text out with QTextLayout to show the joiner really changes where lines break.
 */
#include "design/HostButtonStyles.h"
#include "design/HostDesign.h"
#include "design/HostPalette.h"

#include <QFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using namespace pylora::design;
using pylora::ColorRole;

// Short alias that keeps the expected tables readable; dark picks the palette's dark variant.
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
        // Text on a filled, prominent button is white in light mode but the window background
        // colour in dark mode.
        const QColor onFill = dark ? P(ColorRole::WindowBackground, true) : kWhite;
        struct Case {
            bool prominent;
            bool destructive;
            ButtonColors expected;
        };
        // Each expected triple is text, fill, outline; prominent buttons trade the surface fill
        // and border for a solid fill and a transparent outline.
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
        // Toolbar buttons have no destructive role, so their plain and prominent looks must equal
        // the non-destructive action rows 0 and 2.
        EXPECT_EQ(toolbarButtonColors(false, dark), action[0].expected);
        EXPECT_EQ(toolbarButtonColors(true, dark), action[2].expected);
    }
}

TEST(ButtonStyleTest, DisabledWinsOverPressed)
{
    // Arguments are enabled then pressed: enabled and idle is 1.0, enabled and pressed 0.75, and
    // disabled stays 0.45 whether pressed or not.
    EXPECT_DOUBLE_EQ(buttonOpacity(true, false), 1.0);
    EXPECT_DOUBLE_EQ(buttonOpacity(true, true), 0.75);
    EXPECT_DOUBLE_EQ(buttonOpacity(false, false), 0.45);
    EXPECT_DOUBLE_EQ(buttonOpacity(false, true), 0.45);
}

TEST(ButtonStyleTest, ViewModelRecomputesOnEveryInput)
{
    HostActionButtonStyle style;
    int changes = 0;
    // Each of the five setter calls that changes a value emits changed once; the repeated
    // setPressed(true) changes nothing, so the count must stay 5, not 6.
    QObject::connect(&style, &HostButtonStyleBase::changed, [&] { ++changes; });
    style.setDestructive(true);
    // Only destructive is set, still light and not prominent, so the text takes the error colour
    // as in the table's second row.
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
    // A default toolbar style is light and not prominent, matching action row 0.
    EXPECT_EQ(toolbar.textColor(), P(ColorRole::PrimaryText, false));
    EXPECT_EQ(toolbar.outlineColor(), P(ColorRole::Border, false));
}

TEST(DesignRulesTest, DialogAndNoticeSymbolsAndColours)
{
    // Standard dialogs show the folder symbol in the accent colour, destructive ones a warning
    // triangle in the error colour.
    EXPECT_EQ(dialogIcon(DialogStyle::Standard, false), (SymbolLook{QStringLiteral("folder"), P(ColorRole::Accent, false)}));
    EXPECT_EQ(dialogIcon(DialogStyle::Destructive, true),
              (SymbolLook{QStringLiteral("exclamationmark.triangle"), P(ColorRole::Error, true)}));

    // The outlined field states only whether an outline is visible, that is, has non-zero alpha.
    struct Case {
        NoticeStyle style;
        NoticeForm form;
        const char *symbol;
        QColor light; // symbol
        QColor dark;
        QColor fill; // light
        bool outlined;
    };
    const auto rgb = [](QRgb value) { return QColor::fromRgb(value); };
    const auto alpha = [](QColor color, qreal a) { color.setAlphaF(a); return color; };
    // Box notices use fixed colours with a 0.09 tint and an outline; Tinted ones use the palette
    // role at 0.08 alpha, and Callout ones the palette's background roles, with Warning and Error
    // callouts sharing WarningBackground.
    const Case notices[] = {
        {NoticeStyle::Information, NoticeForm::Box, "info.circle.fill", rgb(0x007AFF), rgb(0x0A84FF), alpha(rgb(0x007AFF), 0.09), true},
        {NoticeStyle::Success, NoticeForm::Box, "checkmark.circle.fill", rgb(0x34C759), rgb(0x30D158), alpha(rgb(0x34C759), 0.09), true},
        {NoticeStyle::Warning, NoticeForm::Box, "exclamationmark.triangle.fill", rgb(0xFF9500), rgb(0xFF9F0A), alpha(rgb(0xFF9500), 0.09), true},
        {NoticeStyle::Error, NoticeForm::Box, "xmark.octagon.fill", rgb(0xFF3B30), rgb(0xFF453A), alpha(rgb(0xFF3B30), 0.09), true},
        // Page notices: the palette's state colours, on their own tint or the callout backgrounds.
        {NoticeStyle::Information, NoticeForm::Tinted, "info.circle", P(ColorRole::Accent, false), P(ColorRole::Accent, true),
         alpha(P(ColorRole::Accent, false), 0.08), false},
        {NoticeStyle::Success, NoticeForm::Tinted, "checkmark.circle", P(ColorRole::SuccessText, false), P(ColorRole::SuccessText, true),
         alpha(P(ColorRole::SuccessText, false), 0.08), false},
        {NoticeStyle::Error, NoticeForm::Tinted, "exclamationmark.triangle", P(ColorRole::Error, false), P(ColorRole::Error, true),
         alpha(P(ColorRole::Error, false), 0.08), false},
        {NoticeStyle::Information, NoticeForm::Callout, "info.circle", P(ColorRole::Accent, false), P(ColorRole::Accent, true),
         P(ColorRole::AccentBackground, false), false},
        {NoticeStyle::Warning, NoticeForm::Callout, "exclamationmark.triangle", P(ColorRole::Warning, false), P(ColorRole::Warning, true),
         P(ColorRole::WarningBackground, false), false},
        {NoticeStyle::Error, NoticeForm::Callout, "exclamationmark.triangle", P(ColorRole::Error, false), P(ColorRole::Error, true),
         P(ColorRole::WarningBackground, false), false},
    };
    for (const auto &c : notices) {
        SCOPED_TRACE(c.symbol);
        const auto light = noticeLook(c.style, c.form, false);
        EXPECT_EQ(light.symbol, QString::fromLatin1(c.symbol));
        EXPECT_EQ(light.color, c.light);
        EXPECT_EQ(light.fill, c.fill);
        // Only the outline's visibility is compared, not its colour.
        EXPECT_EQ(light.outline.alpha() > 0, c.outlined);
        // Dark mode is checked for the symbol colour alone; fill and outline are compared in light
        // mode only.
        EXPECT_EQ(noticeLook(c.style, c.form, true).color, c.dark);
    }

    // QML passes the style by its enum; a number outside it draws the plain look, no crash.
    HostDesign design;
    EXPECT_EQ(design.noticeSymbol(NoticeStyle::Error, NoticeForm::Box), QStringLiteral("xmark.octagon.fill"));
    // Out-of-range numbers fall back to the Information Box symbol for notices and to the Standard
    // folder symbol for dialogs.
    EXPECT_EQ(design.noticeSymbol(NoticeStyle(99), NoticeForm(99)), QStringLiteral("info.circle.fill"));
    EXPECT_EQ(design.dialogSymbol(DialogStyle::Destructive), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(design.dialogSymbol(DialogStyle(-1)), QStringLiteral("folder"));
}

TEST(DesignRulesTest, SurfaceOutlineFollowsContrast)
{
    // With the first argument set the outline changes from Border to SecondaryText; the second
    // argument picks the dark palette.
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
    // Below 820 px the margin is 24 and the column is the width less both margins: 600 gives 552
    // and 819.5 gives 771.5. From 820 the margin is 30 and the column is width − 60 capped at 960,
    // so 1020 and 1600 both give 960; width 30 would give −18 and is clamped to 0.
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
    // The step clamps at the ends: "c" + 1 stays 2 and "a" − 1 stays 0. A selection missing from
    // the list, a null QVariant included, gives −1 rather than moving.
    const Case cases[] = {
        {QStringLiteral("a"), 1, 1}, {QStringLiteral("b"), 1, 2}, {QStringLiteral("c"), 1, 2},   {QStringLiteral("a"), -1, 0},
        {QStringLiteral("b"), -1, 0}, {QStringLiteral("x"), 1, -1}, {QVariant(), -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.selection.toString().toStdString());
        EXPECT_EQ(steppedTabIndex(items, c.selection, c.step), c.expected);
    }
    // An empty list gives −1 for any selection.
    EXPECT_EQ(steppedTabIndex({}, QStringLiteral("a"), 1), -1);
    EXPECT_EQ(tabIndex(items, QStringLiteral("c")), 2);
    // A selected tab reports a fixed accessible value and an unselected one an empty string; the
    // refresh label wraps the section name in a fixed phrase.
    EXPECT_EQ(tabAccessibleValue(true), QStringLiteral("已选择"));
    EXPECT_EQ(tabAccessibleValue(false), QString());
    EXPECT_EQ(listSectionRefreshLabel(QStringLiteral("设备")), QStringLiteral("正在刷新设备"));
}

} // namespace

// The joiner goes between the last two Chinese characters, skipping trailing punctuation such as
// closing quotes and the full stop; a single character, lone punctuation, empty text or a text
// ending in a Latin word comes back unchanged.
TEST(DesignRulesTest, TheLastTwoChineseCharactersStayTogether)
{
    // U+2060 is the Unicode word joiner, which forbids a line break at its position and takes no
    // visible width.
    const QString joiner(QChar(0x2060));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("已保存的项目和设备不会被删除。"), QStringLiteral("已保存的项目和设备不会被删") + joiner + QStringLiteral("除。")},
        {QStringLiteral("请在这里选择“停用”。"), QStringLiteral("请在这里选择“停") + joiner + QStringLiteral("用”。")},
        {QStringLiteral("等待 Gateway"), QStringLiteral("等待 Gateway")}, // a Latin word never breaks inside
        {QStringLiteral("删"), QStringLiteral("删")},
        {QStringLiteral("。"), QStringLiteral("。")},
        {QString(), QString()},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(keepLastCharactersTogether(text), expected) << qPrintable(text);

    // And the line breaker honours it: at every width where the plain text strands "除。" on its
    // last line, the joined text ends with both characters.
    const QString message = QStringLiteral("停用后，iPhone 将无法连接这台 Mac；已保存的项目和设备不会被删除。");
    QFont font;
    font.setPixelSize(13);
    // The option Qt Quick's Text uses for Text.Wrap.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Lays text out at the given width and returns its final line, with joiners removed and spaces
    // trimmed, so plain and joined results compare as equal strings.
    const auto lastLine = [&](const QString &text, int width) {
        QTextLayout layout(text, font);
        layout.setTextOption(option);
        layout.beginLayout();
        QString line;
        // Every line gets the full width; line is overwritten until createLine returns an invalid
        // line, which leaves the last one.
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(width);
            line = text.mid(l.textStart(), l.textLength());
        }
        layout.endLayout();
        return line.remove(QChar(0x2060)).trimmed();
    };
    int stranded = 0;
    // Scans 120 to 420 px in 1 px steps; only widths where the plain message leaves the final two
    // characters alone are checked, and there the joined message must bring the character before
    // them down too.
    for (int width = 120; width <= 420; ++width) {
        if (lastLine(message, width) != QStringLiteral("除。"))
            continue;
        ++stranded;
        EXPECT_EQ(lastLine(keepLastCharactersTogether(message), width), QStringLiteral("删除。")) << width;
    }
    // If no width in the range strands those characters, for example after font metrics change,
    // the loop checks nothing, so this makes that case fail.
    EXPECT_GT(stranded, 0) << "no width strands the last character: the check above proved nothing";
}
