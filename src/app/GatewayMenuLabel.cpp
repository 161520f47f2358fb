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
    const QColor accent = HostPalette::color(pylora::ColorRole::Accent, false);
    const QColor neutral = HostPalette::color(pylora::ColorRole::Neutral, false);
    const QColor light = HostPalette::color(pylora::ColorRole::SurfaceBackground, false);

    // The mark: a "P" on the accent tile; hollow and grey while the service is stopped.
    const QRectF tile(1 * unit, 1 * unit, 18 * unit, 18 * unit);
    if (stopped) {
        painter.setPen(QPen(neutral, 2 * unit));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(tile.adjusted(1 * unit, 1 * unit, -1 * unit, -1 * unit), 4 * unit, 4 * unit);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawRoundedRect(tile, 5 * unit, 5 * unit);
    }
    painter.setPen(QPen(stopped ? neutral : light, 2.2 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    QPainterPath letter;
    letter.moveTo(7 * unit, 15 * unit);
    letter.lineTo(7 * unit, 5 * unit);
    letter.lineTo(10 * unit, 5 * unit);
    letter.arcTo(QRectF(7.75 * unit, 5 * unit, 5 * unit, 5 * unit), 90, -180);
    letter.lineTo(7 * unit, 10 * unit);
    painter.drawPath(letter);
    if (look.status == HostMenuStatus::normal)
        return pixmap;

    // The badge, bottom right, cut out of the tile so that its edge shows on any panel.
    const QRectF badge(10 * unit, 10 * unit, 12 * unit, 12 * unit);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(badge.adjusted(-1.5 * unit, -1.5 * unit, 1.5 * unit, 1.5 * unit));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(HostPalette::color(look.badge, false));
    painter.drawEllipse(badge);

    // Its sign, drawn as strokes: a glyph of the icon font is too fine at 22 px.
    const QPointF c = badge.center();
    painter.setBrush(light);
    QPen sign(light, 2 * unit, Qt::SolidLine, Qt::RoundCap);
    switch (look.status) {
    case HostMenuStatus::attention:
        painter.setPen(sign);
        painter.drawLine(QPointF(c.x(), c.y() - 3.5 * unit), QPointF(c.x(), c.y() + 0.5 * unit));
        painter.drawPoint(QPointF(c.x(), c.y() + 3.5 * unit));
        break;
    case HostMenuStatus::stopped:
        painter.setPen(sign);
        painter.drawLine(QPointF(c.x() - 1.75 * unit, c.y() - 2.5 * unit), QPointF(c.x() - 1.75 * unit, c.y() + 2.5 * unit));
        painter.drawLine(QPointF(c.x() + 1.75 * unit, c.y() - 2.5 * unit), QPointF(c.x() + 1.75 * unit, c.y() + 2.5 * unit));
        break;
    case HostMenuStatus::reading:
        painter.setPen(Qt::NoPen);
        for (const qreal dx : {-3.25, 0.0, 3.25})
            painter.drawEllipse(QPointF(c.x() + dx * unit, c.y()), 1.1 * unit, 1.1 * unit);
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
