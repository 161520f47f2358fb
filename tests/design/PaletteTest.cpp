#include "DesignFixture.h"

#include "design/HostPalette.h"

#include <QSignalSpy>

namespace {

using pylora::ColorRole;

struct PaletteCase {
    ColorRole member;
    const char *property;
    QRgb light;
    QRgb dark;
};

const PaletteCase kPalette[] = {
    {ColorRole::WindowBackground, "windowBackground", 0xF7F8FA, 0x202127},
    {ColorRole::SidebarBackground, "sidebarBackground", 0xEFF0F4, 0x27282F},
    {ColorRole::SurfaceBackground, "surfaceBackground", 0xFFFFFF, 0x2B2C34},
    {ColorRole::Border, "border", 0xE3E6EC, 0x3C3E48},
    {ColorRole::PrimaryText, "primaryText", 0x242735, 0xF2F2F7},
    {ColorRole::SecondaryText, "secondaryText", 0x667080, 0xBABCCB},
    {ColorRole::Accent, "accent", 0x5B57C8, 0xAAA6FF},
    {ColorRole::AccentBackground, "accentBackground", 0xECEBF9, 0x3D3A59},
    {ColorRole::SuccessText, "successText", 0x087F5B, 0x34D399},
    {ColorRole::SuccessIndicator, "successIndicator", 0x10B981, 0x34D399},
    {ColorRole::Information, "information", 0x60A5FA, 0x93C5FD},
    {ColorRole::Neutral, "neutral", 0x9CA3AF, 0x7D8493},
    {ColorRole::Warning, "warning", 0x946016, 0xF0C080},
    {ColorRole::WarningBackground, "warningBackground", 0xFBF2E2, 0x3B3023},
    {ColorRole::Error, "error", 0xB94347, 0xF79BA1},
};

TEST(HostPaletteTest, EveryMemberHasItsLightAndDarkValueFullyOpaque)
{
    static_assert(std::size(kPalette) == pylora::kColorRoleCount);
    for (const auto &entry : kPalette) {
        SCOPED_TRACE(entry.property);
        EXPECT_EQ(HostPalette::color(entry.member, false), QColor::fromRgb(entry.light));
        EXPECT_EQ(HostPalette::color(entry.member, true), QColor::fromRgb(entry.dark));
        EXPECT_EQ(HostPalette::color(entry.member, false).alpha(), 255);
        EXPECT_EQ(HostPalette::color(entry.member, true).alpha(), 255);
    }
    EXPECT_EQ(HostPalette::color(ColorRole::SuccessText, true), HostPalette::color(ColorRole::SuccessIndicator, true));
    EXPECT_NE(HostPalette::color(ColorRole::SuccessText, false), HostPalette::color(ColorRole::SuccessIndicator, false));
}

TEST(HostPaletteTest, PropertiesResolveForTheCurrentAppearance)
{
    pylora::test::FakeDesktop desktop;
    pylora::Preferences preferences(QDir::homePath() + QStringLiteral("/prefs.json"));
    pylora::Appearance appearance(preferences, desktop);
    HostPalette palette(&appearance);
    QSignalSpy changed(&palette, &HostPalette::changed);

    for (const bool dark : {false, true}) {
        if (dark) {
            desktop.set(pylora::DesktopColorScheme::Dark);
            EXPECT_EQ(changed.count(), 1);
        }
        EXPECT_EQ(palette.isDark(), dark);
        for (const auto &entry : kPalette) {
            SCOPED_TRACE(entry.property);
            EXPECT_EQ(palette.property(entry.property).value<QColor>(), QColor::fromRgb(dark ? entry.dark : entry.light));
        }
    }

    // The setting outranks the desktop, and clearing it hands back to the desktop.
    preferences.setValue(pylora::kDarkModePreferenceKey, false);
    EXPECT_FALSE(palette.isDark());
    preferences.remove(pylora::kDarkModePreferenceKey);
    EXPECT_TRUE(palette.isDark());
    EXPECT_EQ(changed.count(), 3);
}

TEST(HostPaletteTest, WithoutAnAppearanceItStaysLight)
{
    HostPalette palette(nullptr);
    EXPECT_FALSE(palette.isDark());
    EXPECT_EQ(palette.surfaceBackground(), QColor(Qt::white));
}

} // namespace
