#include "GatewayMenuLabel.h"

#include "app/design/HostDesignKit.h"
#include "platform/SymbolTable.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pylora::app {

namespace {

QPixmap drawLabel(int size, const QString &badgeSymbol, const QColor &foreground)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 22.0;

    // The mark: a rounded "P" tile outline.
    QPen pen(foreground, 1.6 * unit);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(1.5 * unit, 1.5 * unit, 14 * unit, 14 * unit), 3.5 * unit, 3.5 * unit);
    QPainterPath letter;
    letter.moveTo(6 * unit, 12.5 * unit);
    letter.lineTo(6 * unit, 4.5 * unit);
    letter.lineTo(9.5 * unit, 4.5 * unit);
    letter.arcTo(QRectF(7.5 * unit, 4.5 * unit, 4.5 * unit, 4.5 * unit), 90, -180);
    letter.lineTo(6 * unit, 9 * unit);
    painter.drawPath(letter);

    // The badge, bottom right, on a cleared disc so it reads against the mark.
    const auto glyph = symbols::find(badgeSymbol).value_or(symbols::kFallback);
    const QRectF badge(11 * unit, 11 * unit, 11 * unit, 11 * unit);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(badge.adjusted(-1 * unit, -1 * unit, 1 * unit, 1 * unit));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QFont font(design::iconFontFamily());
    font.setPixelSize(int(11 * unit));
    painter.setFont(font);
    painter.setPen(foreground);
    painter.drawText(badge, Qt::AlignCenter, QString::fromUcs4(&glyph.codepoint, 1));
    return pixmap;
}

} // namespace

QIcon gatewayMenuLabelIcon(const QString &badgeSymbol, const QColor &foreground)
{
    QIcon icon;
    for (int size : {22, 44, 64})
        icon.addPixmap(drawLabel(size, badgeSymbol, foreground));
    return icon;
}

} // namespace pylora::app
