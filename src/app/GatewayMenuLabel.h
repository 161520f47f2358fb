#pragma once

#include "HostShellRules.h"

#include <QIcon>

namespace pylora::app {

// The menu-bar label, drawn for the tray: the app's mark on its accent tile (panels may be
// light or dark, so it is not tinted), with a badge in the look's colour for every state but
// normal. A stopped service draws the mark hollow, so it reads as off even without colour.
QIcon gatewayMenuLabelIcon(const MenuLabelLook &look);

} // namespace pylora::app
