/*
 * Keeps one table that gives each HostSection its raw id, title, symbol name and the QML module
 * and component of its page. The forward lookups index that table by the enum value, and the
 * reverse lookup scans it. The rest holds the sidebar's fixed grouping, its width rule and the
 * arrow-key move through AllHostSections.
 */
#include "HostSection.h"
#include "HostSectionPage.h"

#include <algorithm>

namespace pylora::app {

namespace {
struct SectionInfo {
    HostSection section;
    const char *raw;
    const char *title;
    const char *symbol;
    const char *module;    // the view module of the page's subsystem
    const char *component; // the page in it
};
// The rows must follow the enum's order, because info() indexes by int(section); the static_assert
// checks only the count.
constexpr SectionInfo Infos[] = {
    {HostSection::overview, "overview", "概览", "square.grid.2x2", "Pylora.Management", "OverviewView"},
    {HostSection::sessions, "sessions", "会话", "bubble.left.and.bubble.right", "Pylora.Projects", "SessionsView"},
    {HostSection::pairing, "pairing", "配对", "qrcode", "Pylora.Pairing", "PairingView"},
    {HostSection::devices, "devices", "设备", "iphone.gen3", "Pylora.Pairing", "DevicesView"},
    {HostSection::projects, "projects", "项目", "folder", "Pylora.Projects", "ProjectsView"},
    {HostSection::codex, "codex", "Codex", "chevron.left.forwardslash.chevron.right", "Pylora.Codex", "CodexView"},
    {HostSection::settings, "settings", "设置", "gearshape", "Pylora.Settings", "SettingsView"},
};
static_assert(std::size(Infos) == AllHostSections.size());
const SectionInfo &info(HostSection section) { return Infos[int(section)]; }
} // namespace

QString rawValue(HostSection section) { return QString::fromUtf8(info(section).raw); }
QString title(HostSection section) { return QString::fromUtf8(info(section).title); }
QString symbol(HostSection section) { return QString::fromUtf8(info(section).symbol); }

HostSectionPage sectionPage(HostSection section)
{
    return {QString::fromUtf8(info(section).module), QString::fromUtf8(info(section).component)};
}

std::optional<HostSection> hostSectionFromRaw(const QString &raw)
{
    // An exact, case-sensitive match on the raw id; anything else yields nullopt.
    for (const auto &i : Infos)
        if (raw == QLatin1String(i.raw))
            return i.section;
    return std::nullopt;
}

const QList<HostSidebarGroup> &hostSidebarGroups()
{
    // A function-local static: built on the first call and returned by reference after that.
    static const QList<HostSidebarGroup> groups = {
        {QStringLiteral("这台 Mac"), {HostSection::overview, HostSection::sessions, HostSection::pairing}},
        {QStringLiteral("访问管理"), {HostSection::devices, HostSection::projects}},
        {QStringLiteral("工具与偏好"), {HostSection::codex, HostSection::settings}},
    };
    return groups;
}

// For example, a width of 1039.5 gives 190 and 1040 gives 212.
int sidebarWidth(double windowWidth) { return windowWidth < 1040 ? 190 : 212; }

std::optional<HostSection> moveSelection(std::optional<HostSection> current, MoveDirection direction)
{
    if (direction != MoveDirection::up && direction != MoveDirection::down)
        return std::nullopt;
    // For example, codex (5) moving down gives index 6, settings; settings moving down gives 7,
    // which clamps back to 6; overview moving up gives −1, which clamps to 0.
    const int index = int(current.value_or(HostSection::overview)) + (direction == MoveDirection::up ? -1 : 1);
    return AllHostSections[size_t(std::clamp(index, 0, int(AllHostSections.size()) - 1))];
}

} // namespace pylora::app
