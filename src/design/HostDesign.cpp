#include "HostDesign.h"

#include <algorithm>

namespace pylora::design {

namespace {

using pylora::ColorRole;

// The desktop's standard signal colours, as the notice styles draw them.
QColor standardColor(QRgb light, QRgb dark, bool isDark)
{
    return QColor::fromRgb(isDark ? dark : light);
}

} // namespace

SymbolLook dialogIcon(DialogStyle style, bool dark)
{
    switch (style) {
    case DialogStyle::Destructive:
        return {QStringLiteral("exclamationmark.triangle"), HostPalette::color(ColorRole::Error, dark)};
    case DialogStyle::Standard:
        break;
    }
    return {QStringLiteral("folder"), HostPalette::color(ColorRole::Accent, dark)};
}

SymbolLook noticeLook(NoticeStyle style, bool dark)
{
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

QColor surfaceOutline(bool increasedContrast, bool dark)
{
    return HostPalette::color(increasedContrast ? ColorRole::SecondaryText : ColorRole::Border, dark);
}

int collectionPageMargin(qreal pageWidth)
{
    return pageWidth < 820 ? 24 : 30;
}

qreal collectionPageColumnWidth(qreal pageWidth)
{
    return std::clamp<qreal>(pageWidth - 2 * collectionPageMargin(pageWidth), 0, 960);
}

int tabIndex(const QVariantList &items, const QVariant &selection)
{
    if (!selection.isValid())
        return -1;
    const auto it = std::find(items.begin(), items.end(), selection);
    return it == items.end() ? -1 : int(it - items.begin());
}

int steppedTabIndex(const QVariantList &items, const QVariant &selection, int step)
{
    const int index = tabIndex(items, selection);
    if (index < 0)
        return -1;
    return std::clamp(index + step, 0, int(items.size()) - 1);
}

QString tabAccessibleValue(bool selected)
{
    return selected ? QStringLiteral("已选择") : QString();
}

QString listSectionRefreshLabel(const QString &title)
{
    return QStringLiteral("正在刷新") + title;
}

} // namespace pylora::design

using namespace pylora::design;

QString HostDesign::dialogSymbol(DialogStyle style) const
{
    return dialogIcon(style, false).symbol;
}

QColor HostDesign::dialogTint(DialogStyle style, bool dark) const
{
    return dialogIcon(style, dark).color;
}

QString HostDesign::noticeSymbol(NoticeStyle style) const
{
    return noticeLook(style, false).symbol;
}

QColor HostDesign::noticeColor(NoticeStyle style, bool dark) const
{
    return noticeLook(style, dark).color;
}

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

QString HostDesign::listSectionRefreshLabel(const QString &title) const
{
    return pylora::design::listSectionRefreshLabel(title);
}
