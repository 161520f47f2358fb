/*
 * Maps a button's role and state flags to text, fill and outline colours from HostPalette and to
 * an opacity, and the Host*ButtonStyle classes forward their flags here. A prominent button gets a
 * solid accent fill, or an error fill when destructive, and a transparent outline. A plain button
 * gets the surface fill and a border outline.
 */
#include "HostButtonStyles.h"

#include "HostPalette.h"

namespace pylora::design {

namespace {

using pylora::ColorRole;

// The non-prominent look: the given text colour on the surface background, outlined in the border
// colour.
ButtonColors plain(QColor text, bool dark)
{
    return {text, HostPalette::color(ColorRole::SurfaceBackground, dark), HostPalette::color(ColorRole::Border, dark)};
}

// Text on a coloured fill: white in light, the window colour in dark.
QColor onFill(bool dark)
{
    return dark ? HostPalette::color(ColorRole::WindowBackground, true) : QColor(Qt::white);
}

} // namespace

ButtonColors actionButtonColors(bool prominent, bool destructive, bool dark)
{
    if (prominent)
        return {onFill(dark), HostPalette::color(destructive ? ColorRole::Error : ColorRole::Accent, dark), QColor(Qt::transparent)};
    return plain(HostPalette::color(destructive ? ColorRole::Error : ColorRole::PrimaryText, dark), dark);
}

ButtonColors toolbarButtonColors(bool prominent, bool dark)
{
    if (prominent)
        return {onFill(dark), HostPalette::color(ColorRole::Accent, dark), QColor(Qt::transparent)};
    return plain(HostPalette::color(ColorRole::PrimaryText, dark), dark);
}

// Example: a button that is both disabled and pressed gets 0.45, not 0.75.
qreal buttonOpacity(bool enabled, bool pressed)
{
    if (!enabled)
        return 0.45;
    return pressed ? 0.75 : 1.0;
}

} // namespace pylora::design

pylora::design::ButtonColors HostActionButtonStyle::colors() const
{
    return pylora::design::actionButtonColors(m_prominent, m_destructive, m_dark);
}

pylora::design::ButtonColors HostToolbarButtonStyle::colors() const
{
    return pylora::design::toolbarButtonColors(m_prominent, m_dark);
}
