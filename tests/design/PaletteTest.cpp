/*
 * Tests the colour table behind HostPalette and the QObject that exposes it to QML. They pin a few
 * exact values, require every role to be opaque and to differ between light and dark, and require
 * text roles to reach a contrast ratio of at least 4.5 on the backgrounds they sit on. They also
 * check that the properties follow the Appearance's dark state as the desktop scheme and the
 * dark-mode preference change. The static color(role, dark) is the reference every property check
 * compares against, and kMembers must list one entry per role.
 */
#include "DesignFixture.h"

#include "design/HostPalette.h"

#include <QSignalSpy>

#include <algorithm>
#include <cmath>

namespace {

using pylora::ColorRole;

// Every member, by the property QML reads it through.
const std::pair<ColorRole, const char *> kMembers[] = {
    {ColorRole::WindowBackground, "windowBackground"}, {ColorRole::SidebarBackground, "sidebarBackground"},
    {ColorRole::SurfaceBackground, "surfaceBackground"}, {ColorRole::Border, "border"},
    {ColorRole::PrimaryText, "primaryText"}, {ColorRole::SecondaryText, "secondaryText"},
    {ColorRole::Accent, "accent"}, {ColorRole::AccentBackground, "accentBackground"},
    {ColorRole::SuccessText, "successText"}, {ColorRole::SuccessIndicator, "successIndicator"},
    {ColorRole::Information, "information"}, {ColorRole::Neutral, "neutral"},
    {ColorRole::Warning, "warning"}, {ColorRole::WarningBackground, "warningBackground"},
    {ColorRole::Error, "error"},
};

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is linearised, then weighted by how bright the eye
    // finds red, green and blue.
    const auto luminance = [](const QColor &c) {
        // Channels at or below the 0.03928 knee are on the linear segment; above it the 2.4 gamma
        // curve applies.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 on both sides keeps black-on-black finite, and dividing the larger by the smaller
    // makes the ratio at least 1 in either argument order: white on black gives 1.05 / 0.05 = 21,
    // and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// QColor::fromRgb ignores the alpha byte of a QRgb, so these literals without alpha still compare
// equal to the opaque palette colours.
TEST(HostPaletteTest, KeyMembersKeepTheirLightAndDarkValues)
{
    const struct {
        ColorRole member;
        QRgb light;
        QRgb dark;
    } rows[] = {
        {ColorRole::WindowBackground, 0xF7F8FA, 0x202127},
        {ColorRole::PrimaryText, 0x242735, 0xF2F2F7},
        {ColorRole::Accent, 0x5B57C8, 0xAAA6FF},
        {ColorRole::Error, 0xB94347, 0xF79BA1},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(HostPalette::color(row.member, false), QColor::fromRgb(row.light));
        EXPECT_EQ(HostPalette::color(row.member, true), QColor::fromRgb(row.dark));
    }
}

TEST(HostPaletteTest, EveryMemberIsOpaqueAndChangesWithTheAppearance)
{
    // Adding a role without listing it here fails to compile rather than silently going untested,
    // though a duplicated entry would still pass.
    static_assert(std::size(kMembers) == pylora::kColorRoleCount);
    for (const auto &[member, property] : kMembers) {
        SCOPED_TRACE(property);
        EXPECT_EQ(HostPalette::color(member, false).alpha(), 255);
        EXPECT_EQ(HostPalette::color(member, true).alpha(), 255);
        // Every role must change with the appearance; a role shared by both would fail here.
        EXPECT_NE(HostPalette::color(member, false), HostPalette::color(member, true));
    }
    // Light success text is darker than its indicator, to read on white.
    EXPECT_NE(HostPalette::color(ColorRole::SuccessText, false), HostPalette::color(ColorRole::SuccessIndicator, false));
}

// Text colours read on the backgrounds they are drawn on, in both appearances (WCAG AA).
TEST(HostPaletteTest, TextIsReadableOnItsBackgrounds)
{
    // These are drawn on the window and surface backgrounds; the tinted pairs below are checked
    // only against their own tint.
    const ColorRole texts[] = {ColorRole::PrimaryText, ColorRole::SecondaryText, ColorRole::Accent, ColorRole::SuccessText, ColorRole::Warning, ColorRole::Error};
    const std::pair<ColorRole, ColorRole> tinted[] = {{ColorRole::Warning, ColorRole::WarningBackground}, {ColorRole::Accent, ColorRole::AccentBackground},
                                                {ColorRole::PrimaryText, ColorRole::WarningBackground}, {ColorRole::PrimaryText, ColorRole::AccentBackground}};
    for (const bool dark : {false, true}) {
        for (const ColorRole text : texts) {
            for (const ColorRole background : {ColorRole::WindowBackground, ColorRole::SurfaceBackground}) {
                // 4.5 is WCAG AA's minimum for normal-size text.
                EXPECT_GE(contrast(HostPalette::color(text, dark), HostPalette::color(background, dark)), 4.5)
                    << int(text) << " on " << int(background) << (dark ? " (dark)" : " (light)");
            }
        }
        for (const auto &[text, background] : tinted) {
            EXPECT_GE(contrast(HostPalette::color(text, dark), HostPalette::color(background, dark)), 4.5)
                << int(text) << " on " << int(background) << (dark ? " (dark)" : " (light)");
        }
    }
}

// The property reads go through Qt's meta-object system by name, so a misspelt name in kMembers
// gives an invalid QVariant and fails the comparison.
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
            // Exactly one change signal for the desktop switch; a duplicate emission would fail
            // here.
            EXPECT_EQ(changed.count(), 1);
        }
        EXPECT_EQ(palette.isDark(), dark);
        for (const auto &[member, property] : kMembers) {
            SCOPED_TRACE(property);
            EXPECT_EQ(palette.property(property).value<QColor>(), HostPalette::color(member, dark));
        }
    }

    // The setting outranks the desktop, and clearing it hands back to the desktop.
    preferences.setValue(pylora::kDarkModePreferenceKey, false);
    // A stored false beats the dark desktop set in the loop above.
    EXPECT_FALSE(palette.isDark());
    preferences.remove(pylora::kDarkModePreferenceKey);
    // With the preference gone, the dark desktop decides again.
    EXPECT_TRUE(palette.isDark());
    // Three emissions in all: the desktop switch, setting the preference and removing it.
    EXPECT_EQ(changed.count(), 3);
}

TEST(HostPaletteTest, WithoutAnAppearanceItStaysLight)
{
    // A null Appearance is accepted and leaves the palette on its light values.
    HostPalette palette(nullptr);
    EXPECT_FALSE(palette.isDark());
    EXPECT_EQ(palette.surfaceBackground(), QColor(Qt::white));
}

} // namespace
