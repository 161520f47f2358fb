#pragma once

#include <QObject>

namespace pylora {

// The palette's named colours, as rules and models name them. The values live in the design
// kit (HostPalette); this header needs only QtCore, so rule libraries stay free of Qt Quick.
namespace color_role {
Q_NAMESPACE

enum class ColorRole {
    WindowBackground,
    SidebarBackground,
    SurfaceBackground,
    Border,
    PrimaryText,
    SecondaryText,
    Accent,
    AccentBackground,
    SuccessText,
    SuccessIndicator,
    Information,
    Neutral,
    Warning,
    WarningBackground,
    Error,
};
Q_ENUM_NS(ColorRole)

inline constexpr int kColorRoleCount = 15;

} // namespace color_role

using color_role::ColorRole;
using color_role::kColorRoleCount;

} // namespace pylora
