#include "HostButtonStyles.h"

#include "HostPalette.h"

namespace pylora::design {

namespace {

using Member = HostPalette::Member;

ButtonColors plain(QColor text, bool dark)
{
    return {text, HostPalette::color(Member::SurfaceBackground, dark), HostPalette::color(Member::Border, dark)};
}

// Text on a coloured fill: white in light, the window colour in dark.
QColor onFill(bool dark)
{
    return dark ? HostPalette::color(Member::WindowBackground, true) : QColor(Qt::white);
}

} // namespace

ButtonColors actionButtonColors(bool prominent, bool destructive, bool dark)
{
    if (prominent)
        return {onFill(dark), HostPalette::color(destructive ? Member::Error : Member::Accent, dark), QColor(Qt::transparent)};
    return plain(HostPalette::color(destructive ? Member::Error : Member::PrimaryText, dark), dark);
}

ButtonColors toolbarButtonColors(bool prominent, bool dark)
{
    if (prominent)
        return {onFill(dark), HostPalette::color(Member::Accent, dark), QColor(Qt::transparent)};
    return plain(HostPalette::color(Member::PrimaryText, dark), dark);
}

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
