#include "GatewayMenuLabel.h"

#include "design/HostPalette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace pylora::app {

namespace {

QPixmap drawLabel(int size, const MenuLabelLook &look)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 22.0;
    const bool stopped = look.status == HostMenuStatus::stopped;
    const QColor light = HostPalette::color(ColorRole::SurfaceBackground, false);
    // A mid grey that keeps its contrast on light and on dark panels alike; a thin grey outline
    // all but vanished on a dark one.
    const QColor tileColor = stopped ? HostPalette::color(ColorRole::Neutral, true) : HostPalette::color(ColorRole::Accent, false);

    // The mark: a "P" on a filled tile, accent while the service runs, grey while it is stopped.
    const QRectF tile(1 * unit, 1 * unit, 16.5 * unit, 16.5 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tileColor);
    painter.drawRoundedRect(tile, 4.5 * unit, 4.5 * unit);
    painter.setPen(QPen(light, 2.2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath letter;
    letter.moveTo(6.75 * unit, 14 * unit);
    letter.lineTo(6.75 * unit, 5 * unit);
    letter.lineTo(9.5 * unit, 5 * unit);
    letter.arcTo(QRectF(7.25 * unit, 5 * unit, 4.5 * unit, 4.5 * unit), 90, -180);
    letter.lineTo(6.75 * unit, 9.5 * unit);
    painter.drawPath(letter);
    if (look.status == HostMenuStatus::normal)
        return pixmap;

    // The badge, bottom right, a pixel clear of the icon's edge, cut out of the tile so that its
    // outline shows on any panel. Attention is a triangle, as its symbol is; the other states
    // are discs.
    const QPointF c(16 * unit, 16 * unit);
    const qreal r = 4.5 * unit;
    QPainterPath badge;
    if (look.status == HostMenuStatus::attention) {
        badge.moveTo(c.x(), c.y() - r);
        badge.lineTo(c.x() + r, c.y() + r * 0.95);
        badge.lineTo(c.x() - r, c.y() + r * 0.95);
        badge.closeSubpath();
    } else {
        badge.addEllipse(c, r, r);
    }
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(QPen(Qt::black, 2.8 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::black);
    painter.drawPath(badge);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QColor badgeColor = HostPalette::color(look.badge, false);
    painter.setPen(QPen(badgeColor, 1 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(badgeColor);
    painter.drawPath(badge);

    // Its sign, drawn as strokes: a glyph of the icon font is too fine at 22 px.
    painter.setBrush(light);
    QPen sign(light, 1.6 * unit, Qt::SolidLine, Qt::RoundCap);
    switch (look.status) {
    case HostMenuStatus::attention:
        painter.setPen(sign);
        painter.drawLine(QPointF(c.x(), c.y() - 1.6 * unit), QPointF(c.x(), c.y() + 1.2 * unit));
        painter.drawPoint(QPointF(c.x(), c.y() + 3.2 * unit));
        break;
    case HostMenuStatus::stopped:
        painter.setPen(sign);
        painter.drawLine(QPointF(c.x() - 1.3 * unit, c.y() - 2 * unit), QPointF(c.x() - 1.3 * unit, c.y() + 2 * unit));
        painter.drawLine(QPointF(c.x() + 1.3 * unit, c.y() - 2 * unit), QPointF(c.x() + 1.3 * unit, c.y() + 2 * unit));
        break;
    case HostMenuStatus::reading:
        painter.setPen(Qt::NoPen);
        for (const qreal dx : {-2.5, 0.0, 2.5})
            painter.drawEllipse(QPointF(c.x() + dx * unit, c.y()), 0.9 * unit, 0.9 * unit);
        break;
    case HostMenuStatus::normal:
        break;
    }
    return pixmap;
}

} // namespace

QIcon gatewayMenuLabelIcon(const MenuLabelLook &look)
{
    QIcon icon;
    for (int size : {22, 44, 64})
        icon.addPixmap(drawLabel(size, look));
    return icon;
}

} // namespace pylora::app
