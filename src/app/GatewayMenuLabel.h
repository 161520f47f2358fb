#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace pylora::app {

// The menu-bar label: the app's mark with the status badge beside it, drawn for the tray.
// `foreground` is the panel's text colour, as a template image would be tinted.
QIcon gatewayMenuLabelIcon(const QString &badgeSymbol, const QColor &foreground);

} // namespace pylora::app
