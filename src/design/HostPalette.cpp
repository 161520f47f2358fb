/*
 * Holds a light and a dark value for every ColorRole; the static color() picks one by role and
 * appearance. Each instance keeps a dark flag taken from its Appearance, and it emits changed only
 * when that flag actually flips, which re-evaluates every colour property at once.
 */
#include "HostPalette.h"

#include "HostDesignKit.h"
#include "platform/Appearance.h"

#include <QQmlEngine>

#include <array>

namespace {

struct Pair {
    QRgb light;
    QRgb dark;
};

// In the order of pylora::ColorRole.
constexpr std::array<Pair, pylora::kColorRoleCount> kValues{{
    {0xF7F8FA, 0x202127}, // windowBackground
    {0xEFF0F4, 0x27282F}, // sidebarBackground
    {0xFFFFFF, 0x2B2C34}, // surfaceBackground
    {0xE3E6EC, 0x3C3E48}, // border
    {0x242735, 0xF2F2F7}, // primaryText
    {0x667080, 0xBABCCB}, // secondaryText
    {0x5B57C8, 0xAAA6FF}, // accent
    {0xECEBF9, 0x3D3A59}, // accentBackground
    {0x087F5B, 0x34D399}, // successText
    {0x10B981, 0x34D399}, // successIndicator
    {0x60A5FA, 0x93C5FD}, // information
    {0x9CA3AF, 0x7D8493}, // neutral
    {0x946016, 0xF0C080}, // warning
    {0xFBF2E2, 0x3B3023}, // warningBackground
    {0xB94347, 0xF79BA1}, // error
}};

} // namespace

QColor HostPalette::color(pylora::ColorRole role, bool dark)
{
    // at() throws std::out_of_range for a role beyond the table.
    const auto &pair = kValues.at(static_cast<size_t>(role));
    return QColor::fromRgb(dark ? pair.dark : pair.light);
}

HostPalette::HostPalette(pylora::Appearance *appearance, QObject *parent)
    : QObject(parent)
    , m_appearance(appearance)
{
    // Without an appearance there is no connection, and m_dark keeps its default of light.
    if (m_appearance) {
        connect(m_appearance, &pylora::Appearance::darkChanged, this, &HostPalette::follow);
        m_dark = m_appearance->isDark();
    }
}

HostPalette *HostPalette::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    // The JS engine is unused; with no appearance installed, the palette stays light.
    return new HostPalette(pylora::design::installedAppearance(qmlEngine));
}

void HostPalette::follow()
{
    // m_appearance is a QPointer, so a destroyed appearance reads as null here and counts as
    // light.
    const bool dark = m_appearance && m_appearance->isDark();
    // An unchanged value emits nothing, so bindings are not re-evaluated for no reason.
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit changed();
}
