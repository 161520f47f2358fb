#include "HostSectionPage.h"

#include <QtQml/qqmlextensionplugin.h>

// The page modules are static plugins of their libraries; importing them here brings them
// into every program that shows the main window.
Q_IMPORT_QML_PLUGIN(Pylora_ManagementPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_ProjectsPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_PairingPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_CodexPlugin)
Q_IMPORT_QML_PLUGIN(Pylora_SettingsPlugin)

namespace pylora::app {

namespace {
struct PageInfo {
    HostSection section;
    const char *module;
    const char *component;
};
constexpr PageInfo Pages[] = {
    {HostSection::overview, "Pylora.Management", "OverviewView"},
    {HostSection::sessions, "Pylora.Projects", "SessionsView"},
    {HostSection::pairing, "Pylora.Pairing", "PairingView"},
    {HostSection::devices, "Pylora.Pairing", "DevicesView"},
    {HostSection::projects, "Pylora.Projects", "ProjectsView"},
    {HostSection::codex, "Pylora.Codex", "CodexView"},
    {HostSection::settings, "Pylora.Settings", "SettingsView"},
};
static_assert(std::size(Pages) == AllHostSections.size());
} // namespace

QUrl HostSectionPage::url() const
{
    return QUrl(QStringLiteral("qrc:/") + QString(module).replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char('/') + component
                + QStringLiteral(".qml"));
}

HostSectionPage sectionPage(HostSection section)
{
    const PageInfo &page = Pages[int(section)];
    return {QString::fromUtf8(page.module), QString::fromUtf8(page.component)};
}

} // namespace pylora::app
