/*
 * Maps design inputs (dialog and notice styles, notice form, contrast setting, page width, tab
 * selection, text) to symbols, colours, sizes, indices and strings as free functions. HostDesign's
 * invokable methods each forward to one of them, so QML and C++ get the same answers. Colour rules
 * take `dark` explicitly, while the symbol getters pass false because no symbol name depends on
 * the appearance. noticeLook chooses boxSymbol for the Box form and pageSymbol for the other
 * forms, then derives the fill and outline from the chosen colour.
 */
#include "HostDesign.h"

#include <algorithm>

namespace pylora::design {

namespace {

using pylora::ColorRole;

// The desktop's standard signal colours, as the notice styles draw them.
QColor standardColor(QRgb light, QRgb dark, bool isDark)
{
    // QColor::fromRgb ignores the alpha byte of a QRgb, so these six-digit values still give fully
    // opaque colours.
    return QColor::fromRgb(isDark ? dark : light);
}

} // namespace

SymbolLook dialogIcon(DialogStyle style, bool dark)
{
    // Standard, and any value the switch does not name, leaves the switch and gets the folder
    // symbol in the accent colour below.
    switch (style) {
    case DialogStyle::Destructive:
        return {QStringLiteral("exclamationmark.triangle"), HostPalette::color(ColorRole::Error, dark)};
    case DialogStyle::Standard:
        break;
    }
    return {QStringLiteral("folder"), HostPalette::color(ColorRole::Accent, dark)};
}

namespace {

SymbolLook boxSymbol(NoticeStyle style, bool dark)
{
    // Information breaks out to the return below, so that return also covers any value outside the
    // enum.
    switch (style) {
    case NoticeStyle::Success:
        return {QStringLiteral("checkmark.circle.fill"), standardColor(0x34C759, 0x30D158, dark)};
    case NoticeStyle::Warning:
        return {QStringLiteral("exclamationmark.triangle.fill"), standardColor(0xFF9500, 0xFF9F0A, dark)};
    case NoticeStyle::Error:
        return {QStringLiteral("xmark.octagon.fill"), standardColor(0xFF3B30, 0xFF453A, dark)};
    case NoticeStyle::Information:
        break;
    }
    return {QStringLiteral("info.circle.fill"), standardColor(0x007AFF, 0x0A84FF, dark)};
}

// The page notices draw in the palette's state colours and outlined symbols.
SymbolLook pageSymbol(NoticeStyle style, bool dark)
{
    // Warning and Error share one outlined symbol and differ only in their palette role.
    switch (style) {
    case NoticeStyle::Success:
        return {QStringLiteral("checkmark.circle"), HostPalette::color(ColorRole::SuccessText, dark)};
    case NoticeStyle::Warning:
        return {QStringLiteral("exclamationmark.triangle"), HostPalette::color(ColorRole::Warning, dark)};
    case NoticeStyle::Error:
        return {QStringLiteral("exclamationmark.triangle"), HostPalette::color(ColorRole::Error, dark)};
    case NoticeStyle::Information:
        break;
    }
    return {QStringLiteral("info.circle"), HostPalette::color(ColorRole::Accent, dark)};
}

// The colour is taken by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

NoticeLook noticeLook(NoticeStyle style, NoticeForm form, bool dark)
{
    // Box breaks out of the switch and is handled after it, which makes it the default form.
    switch (form) {
    case NoticeForm::Tinted: {
        const auto symbol = pageSymbol(style, dark);
        // The fill is the state colour at 8 % opacity, and the transparent outline means no
        // outline is drawn.
        return {symbol.symbol, symbol.color, withAlpha(symbol.color, 0.08), Qt::transparent};
    }
    case NoticeForm::Callout: {
        const auto symbol = pageSymbol(style, dark);
        // Only Information gets the accent background; Success, Warning and Error all sit on the
        // warning background.
        const auto fill = style == NoticeStyle::Information ? ColorRole::AccentBackground : ColorRole::WarningBackground;
        return {symbol.symbol, symbol.color, HostPalette::color(fill, dark), Qt::transparent};
    }
    case NoticeForm::Box:
        break;
    }
    const auto symbol = boxSymbol(style, dark);
    // Box fill and outline are the same signal colour at 9 % and 18 % opacity, so the outline
    // reads as a slightly stronger edge of the fill.
    return {symbol.symbol, symbol.color, withAlpha(symbol.color, 0.09), withAlpha(symbol.color, 0.18)};
}

QColor surfaceOutline(bool increasedContrast, bool dark)
{
    // Increased contrast swaps the border role for the secondary-text role, in whichever
    // appearance is asked for.
    return HostPalette::color(increasedContrast ? ColorRole::SecondaryText : ColorRole::Border, dark);
}

int collectionPageMargin(qreal pageWidth)
{
    // The boundary is exclusive: a width of 819 gets 24 and a width of 820 gets 30.
    return pageWidth < 820 ? 24 : 30;
}

qreal collectionPageColumnWidth(qreal pageWidth)
{
    // The margin is subtracted once per side. For example, 800 gives 800 − 48 = 752, 1200 gives
    // 1140 and is capped at 960, and 40 gives −8, which is raised to 0.
    return std::clamp<qreal>(pageWidth - 2 * collectionPageMargin(pageWidth), 0, 960);
}

int tabIndex(const QVariantList &items, const QVariant &selection)
{
    // An invalid selection never matches, even when the list itself holds invalid variants.
    if (!selection.isValid())
        return -1;
    // Compares with QVariant equality; with duplicates, the first match wins.
    const auto it = std::find(items.begin(), items.end(), selection);
    return it == items.end() ? -1 : int(it - items.begin());
}

int steppedTabIndex(const QVariantList &items, const QVariant &selection, int step)
{
    const int index = tabIndex(items, selection);
    // An unknown selection stays unknown instead of stepping from −1 onto the first tab.
    if (index < 0)
        return -1;
    // The selection was found, so the list is non-empty and the clamp's upper bound is at least 0.
    // With 3 items, index 2 plus step 1 gives 2, and index 0 plus step −1 gives 0.
    return std::clamp(index + step, 0, int(items.size()) - 1);
}

QString tabAccessibleValue(bool selected)
{
    // An unselected tab gets an empty value, not a negative text.
    return selected ? QStringLiteral("已选择") : QString();
}

QString listSectionRefreshLabel(const QString &title)
{
    // The title is appended with no separator between it and the fixed prefix.
    return QStringLiteral("正在刷新") + title;
}

QString keepLastCharactersTogether(const QString &text)
{
    constexpr QChar joiner(0x2060);
    // Only characters of the Han, Hiragana and Katakana scripts count as breaking anywhere.
    const auto breaksAnywhere = [](QChar c) {
        const auto script = c.script();
        return script == QChar::Script_Han || script == QChar::Script_Hiragana || script == QChar::Script_Katakana;
    };
    // Walks back past trailing punctuation, spaces and symbols, so the pair is found before a
    // closing mark. For "删除。", last ends on index 1.
    qsizetype last = text.size() - 1;
    while (last >= 0 && (text.at(last).isPunct() || text.at(last).isSpace() || text.at(last).isSymbol()))
        --last;
    // The text comes back unchanged when it is empty or all marks (last is −1), when only one
    // character remains, when the last character is not in those scripts, or when the one before
    // it is not a letter or digit.
    if (last < 1 || !breaksAnywhere(text.at(last)) || !text.at(last - 1).isLetterOrNumber())
        return text;
    QString joined = text;
    // Inserting at `last` puts the joiner between the two characters; "删除。" becomes 删, joiner, 除,
    // 。.
    joined.insert(last, joiner);
    return joined;
}

} // namespace pylora::design

using namespace pylora::design;

// The symbol does not vary with appearance, so the light variant is used.
QString HostDesign::dialogSymbol(DialogStyle style) const
{
    return dialogIcon(style, false).symbol;
}

QColor HostDesign::dialogTint(DialogStyle style, bool dark) const
{
    return dialogIcon(style, dark).color;
}

QString HostDesign::noticeSymbol(NoticeStyle style, NoticeForm form) const
{
    return noticeLook(style, form, false).symbol;
}

QColor HostDesign::noticeColor(NoticeStyle style, NoticeForm form, bool dark) const
{
    return noticeLook(style, form, dark).color;
}

QColor HostDesign::noticeFill(NoticeStyle style, NoticeForm form, bool dark) const
{
    return noticeLook(style, form, dark).fill;
}

QColor HostDesign::noticeOutline(NoticeStyle style, NoticeForm form, bool dark) const
{
    return noticeLook(style, form, dark).outline;
}

// The qualified call is needed because, inside the class, the unqualified name would find this
// member and recurse.
QColor HostDesign::surfaceOutline(bool increasedContrast, bool dark) const
{
    return pylora::design::surfaceOutline(increasedContrast, dark);
}

int HostDesign::collectionPageMargin(qreal pageWidth) const
{
    return pylora::design::collectionPageMargin(pageWidth);
}

qreal HostDesign::collectionPageColumnWidth(qreal pageWidth) const
{
    return pylora::design::collectionPageColumnWidth(pageWidth);
}

int HostDesign::tabIndex(const QVariantList &items, const QVariant &selection) const
{
    return pylora::design::tabIndex(items, selection);
}

int HostDesign::steppedTabIndex(const QVariantList &items, const QVariant &selection, int step) const
{
    return pylora::design::steppedTabIndex(items, selection, step);
}

QString HostDesign::tabAccessibleValue(bool selected) const
{
    return pylora::design::tabAccessibleValue(selected);
}

QString HostDesign::keepLastCharactersTogether(const QString &text) const
{
    return pylora::design::keepLastCharactersTogether(text);
}

QString HostDesign::listSectionRefreshLabel(const QString &title) const
{
    return pylora::design::listSectionRefreshLabel(title);
}
