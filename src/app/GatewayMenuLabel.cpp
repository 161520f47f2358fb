#include "GatewayMenuLabel.h"

#include "app/design/HostDesignKit.h"
#include "app/design/HostPalette.h"
#include "platform/SymbolTable.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pylora::app {

namespace {

QPixmap drawLabel(int size, const QString &badgeSymbol)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 22.0;
    const QColor accent = HostPalette::color(HostPalette::Member::Accent, false);
    const QColor light = HostPalette::color(HostPalette::Member::SurfaceBackground, false);

    // The mark: a "P" on the accent tile.
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(0.5 * unit, 0.5 * unit, 17 * unit, 17 * unit), 4.5 * unit, 4.5 * unit);
    QPen pen(light, 2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath letter;
    letter.moveTo(6 * unit, 14 * unit);
    letter.lineTo(6 * unit, 4.5 * unit);
    letter.lineTo(9.5 * unit, 4.5 * unit);
    letter.arcTo(QRectF(7.25 * unit, 4.5 * unit, 5 * unit, 5 * unit), 90, -180);
    letter.lineTo(6 * unit, 9.5 * unit);
    painter.drawPath(letter);

    // The badge, bottom right, on a light disc.
    const QRectF badge(11 * unit, 11 * unit, 11 * unit, 11 * unit);
    painter.setPen(QPen(accent, 1 * unit));
    painter.setBrush(light);
    painter.drawEllipse(badge.adjusted(0.5 * unit, 0.5 * unit, -0.5 * unit, -0.5 * unit));
    const auto glyph = symbols::find(badgeSymbol).value_or(symbols::kFallback);
    QFont font(design::iconFontFamily());
    font.setPixelSize(int(9 * unit));
    painter.setFont(font);
    painter.setPen(accent);
    painter.drawText(badge, Qt::AlignCenter, QString::fromUcs4(&glyph.codepoint, 1));
    return pixmap;
}

} // namespace

QIcon gatewayMenuLabelIcon(const QString &badgeSymbol)
{
    QIcon icon;
    for (int size : {22, 44, 64})
        icon.addPixmap(drawLabel(size, badgeSymbol));
    return icon;
}

} // namespace pylora::app
