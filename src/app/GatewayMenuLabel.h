#pragma once

#include "HostShellRules.h"

#include <QIcon>

namespace pylora::app {

// The menu-bar label, drawn for the tray: the app's mark on its accent tile (panels may be
// light or dark, so it is not tinted), with a badge in the look's colour for every state but
// normal, shaped after its symbol (a triangle for attention, a disc otherwise). A stopped
// service draws the tile grey, so it reads as off beside the accent of a running one.
QIcon gatewayMenuLabelIcon(const MenuLabelLook &look);

} // namespace pylora::app
