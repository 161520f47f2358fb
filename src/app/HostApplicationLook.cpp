/*
 * Builds the Qt application palette from the kit's light or dark colours and installs Qt's own
 * Chinese translations. hostApplicationPalette fills the same role-to-colour map into the Active,
 * Inactive and Disabled groups, then greys out the disabled text roles; installQtTranslations
 * loads one catalogue into a translator owned by the application.
 */
#include "HostApplicationLook.h"

#include "design/HostPalette.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace pylora::app {

QPalette hostApplicationPalette(bool dark)
{
    using Member = ColorRole;
    // Every role below is looked up through this one closure, so a theme switch only needs a new
    // call with the other `dark` value.
    const auto c = [dark](Member member) { return HostPalette::color(member, dark); };
    QPalette palette;
    // All three groups get the same colours first, so an inactive window looks like an active one;
    // only the disabled text differs, set after the loop.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, c(Member::WindowBackground));
        palette.setColor(group, QPalette::WindowText, c(Member::PrimaryText));
        palette.setColor(group, QPalette::Base, c(Member::SurfaceBackground));
        palette.setColor(group, QPalette::AlternateBase, c(Member::WindowBackground));
        palette.setColor(group, QPalette::Text, c(Member::PrimaryText));
        palette.setColor(group, QPalette::PlaceholderText, c(Member::SecondaryText));
        palette.setColor(group, QPalette::Button, c(Member::SidebarBackground));
        palette.setColor(group, QPalette::ButtonText, c(Member::PrimaryText));
        palette.setColor(group, QPalette::BrightText, c(Member::Error));
        palette.setColor(group, QPalette::ToolTipBase, c(Member::SurfaceBackground));
        palette.setColor(group, QPalette::ToolTipText, c(Member::PrimaryText));
        // The accent behind a selected row, with the surface colour on it: white on the light
        // accent, the dark surface on the pale dark-theme accent.
        palette.setColor(group, QPalette::Highlight, c(Member::Accent));
        palette.setColor(group, QPalette::HighlightedText, c(Member::SurfaceBackground));
        palette.setColor(group, QPalette::Link, c(Member::Accent));
        palette.setColor(group, QPalette::LinkVisited, c(Member::Accent));
        // Frames and bevels, from the border colour towards either side.
        palette.setColor(group, QPalette::Light, dark ? c(Member::Border).lighter(130) : c(Member::SurfaceBackground));
        palette.setColor(group, QPalette::Midlight, c(Member::Border));
        // The mid tone is the border colour darkened by 15% in the light theme; in the dark theme
        // a factor of 90 is below 100, which QColor::darker treats as making the colour lighter.
        palette.setColor(group, QPalette::Mid, c(Member::Border).darker(dark ? 90 : 115));
        palette.setColor(group, QPalette::Dark, c(Member::Neutral));
        palette.setColor(group, QPalette::Shadow, dark ? QColor(Qt::black) : c(Member::Neutral));
    }
    // This runs after the loop so that it overrides the primary text colour the loop gave the
    // Disabled group for these three roles.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c(Member::SecondaryText));
    return palette;
}

bool installQtTranslations(QCoreApplication &application)
{
    // "qt" is Qt's catalogue of catalogues: it loads those of the base and Quick modules.
    auto *translator = new QTranslator(&application);
    // With this locale, name and prefix, QTranslator looks for files such as "qt_zh_CN.qm" in Qt's
    // translations folder.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The translator is a child of the application, so it is deleted here to keep an unused
        // one from living until the application ends.
        delete translator;
        return false;
    }
    // On success the translator stays owned by the application for its whole life.
    return QCoreApplication::installTranslator(translator);
}

} // namespace pylora::app
