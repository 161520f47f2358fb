// What Qt draws itself beside our QML (its fallback file choosers, the tray menu) reads like
// the app: in Chinese, and legible in either theme.
#include "app/HostApplicationLook.h"

#include <QCoreApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <cmath>

using namespace pylora::app;

namespace {

// Contrast ratio of two colours from their sRGB relative luminances, the same figure either way
// round: black on white gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
double contrast(const QColor &a, const QColor &b)
{
    // Linearises one 0–1 channel: small values lie on the straight segment, larger ones on the 2.4
    // power curve.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const auto luminance = [&](const QColor &c) { return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF()); };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

TEST(HostApplicationLook, EveryTextRoleReadsOnItsBackgroundInBothThemes)
{
    const struct {
        QPalette::ColorRole text;
        QPalette::ColorRole background;
        // The lowest ratio the pair must reach: 4.5 for body text, 3.0 for placeholder text and
        // links.
        double least;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window, 4.5},      {QPalette::Text, QPalette::Base, 4.5},
        {QPalette::ButtonText, QPalette::Button, 4.5},      {QPalette::HighlightedText, QPalette::Highlight, 4.5}, // a selected row
        {QPalette::ToolTipText, QPalette::ToolTipBase, 4.5}, {QPalette::PlaceholderText, QPalette::Base, 3.0},
        {QPalette::Link, QPalette::Base, 3.0},
    };
    for (const bool dark : {false, true}) {
        const QPalette palette = hostApplicationPalette(dark);
        // The Window colour's lightness shows which theme the palette really is, so asking for
        // dark must give a lightness below 0.5.
        EXPECT_EQ(palette.color(QPalette::Window).lightnessF() < 0.5, dark);
        for (const auto &p : pairs) {
            // Only the Active and Inactive groups are held to the ratios; Disabled colours are not
            // checked.
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                EXPECT_GE(contrast(palette.color(group, p.text), palette.color(group, p.background)), p.least)
                    << (dark ? "dark " : "light ") << int(group) << " " << int(p.text) << " on " << int(p.background);
            }
        }
    }
}

TEST(HostApplicationLook, QtsOwnDialogTextsAreChinese)
{
    // Aborts the test if the Qt translations cannot be installed, since each lookup below would
    // then return its English source text.
    ASSERT_TRUE(installQtTranslations(*QCoreApplication::instance()));
    const std::pair<const char *, const char *> texts[] = {{"Cancel", "取消"}, {"Save", "保存"}, {"Open", "打开"}};
    for (const auto &[english, chinese] : texts)
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", english), QString::fromUtf8(chinese)) << english;
}
