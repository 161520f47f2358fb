#pragma once

#include <QIcon>
#include <QString>

namespace pylora::app {

// The menu-bar label: the app's mark with the status badge beside it, drawn for the tray.
// Panels may be light or dark, so the mark sits on its own accent tile instead of being tinted.
QIcon gatewayMenuLabelIcon(const QString &badgeSymbol);

} // namespace pylora::app
