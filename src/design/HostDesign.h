#pragma once

#include "HostPalette.h"
#include "common/NoticeStyle.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The decisions of the design components (which symbol, colour, text or margin for which
// input), as plain functions. QML reaches them through the HostDesign singleton; colour rules
// take the appearance so that bindings follow HostPalette.dark.
namespace pylora::design {

// A dialog's look, by name in QML (DialogStyle.Destructive).
namespace dialog_style {
Q_NAMESPACE
QML_NAMED_ELEMENT(DialogStyle)

enum class DialogStyle { Standard, Destructive };
Q_ENUM_NS(DialogStyle)

} // namespace dialog_style

// How a notice sits on its page (NoticeForm.Tinted in QML). Box: the kit's own notice, in the
// desktop's signal colours with an outline. Tinted: a result notice, text in the palette's state
// colour on that colour at 8 %. Callout: text in the state colour on the accent or warning background.
namespace notice_form {
Q_NAMESPACE
QML_NAMED_ELEMENT(NoticeForm)

enum class NoticeForm { Box, Tinted, Callout };
Q_ENUM_NS(NoticeForm)

} // namespace notice_form

using dialog_style::DialogStyle;
using notice_form::NoticeForm;
using pylora::NoticeStyle;

struct SymbolLook {
    QString symbol;
    QColor color;
    friend bool operator==(const SymbolLook &, const SymbolLook &) = default;
};

struct NoticeLook {
    QString symbol;
    QColor color; // symbol, and in the tinted and callout forms the texts
    QColor fill;
    QColor outline; // transparent: none
    friend bool operator==(const NoticeLook &, const NoticeLook &) = default;
};

SymbolLook dialogIcon(DialogStyle style, bool dark);
NoticeLook noticeLook(NoticeStyle style, NoticeForm form, bool dark);

QColor surfaceOutline(bool increasedContrast, bool dark);

// Collection page: margin on every side, and the width of the content column.
int collectionPageMargin(qreal pageWidth);
qreal collectionPageColumnWidth(qreal pageWidth);

// Tab strip: the index of `selection` in `items` (-1 when absent), and where an arrow key
// moves it (clamped at either end; -1 when the selection is not among the items).
int tabIndex(const QVariantList &items, const QVariant &selection);
int steppedTabIndex(const QVariantList &items, const QVariant &selection, int step);
QString tabAccessibleValue(bool selected);

QString listSectionRefreshLabel(const QString &title);

// Chinese text may break between any two characters, so a wrapped paragraph can end with one
// character alone on its last line ("删/除。"). This joins the last two characters with a word
// joiner (U+2060, drawn as nothing) so that they move to the last line together.
QString keepLastCharactersTogether(const QString &text);

} // namespace pylora::design

class HostDesign : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    Q_INVOKABLE QString dialogSymbol(pylora::design::DialogStyle style) const;
    Q_INVOKABLE QColor dialogTint(pylora::design::DialogStyle style, bool dark) const;
    Q_INVOKABLE QString noticeSymbol(pylora::NoticeStyle style, pylora::design::NoticeForm form) const;
    Q_INVOKABLE QColor noticeColor(pylora::NoticeStyle style, pylora::design::NoticeForm form, bool dark) const;
    Q_INVOKABLE QColor noticeFill(pylora::NoticeStyle style, pylora::design::NoticeForm form, bool dark) const;
    Q_INVOKABLE QColor noticeOutline(pylora::NoticeStyle style, pylora::design::NoticeForm form, bool dark) const;
    Q_INVOKABLE QColor surfaceOutline(bool increasedContrast, bool dark) const;
    Q_INVOKABLE int collectionPageMargin(qreal pageWidth) const;
    Q_INVOKABLE qreal collectionPageColumnWidth(qreal pageWidth) const;
    Q_INVOKABLE int tabIndex(const QVariantList &items, const QVariant &selection) const;
    Q_INVOKABLE int steppedTabIndex(const QVariantList &items, const QVariant &selection, int step) const;
    Q_INVOKABLE QString tabAccessibleValue(bool selected) const;
    Q_INVOKABLE QString listSectionRefreshLabel(const QString &title) const;
    Q_INVOKABLE QString keepLastCharactersTogether(const QString &text) const;
};

// The notice styles by name in QML (NoticeStyle.Warning, ...).
namespace NoticeStyleForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(pylora::notice_style)
QML_NAMED_ELEMENT(NoticeStyle)
} // namespace NoticeStyleForeign
