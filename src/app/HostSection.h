#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace pylora::app {

// The seven pages of the main window, in sidebar order.
enum class HostSection { overview, sessions, pairing, devices, projects, codex, settings };

inline constexpr std::array<HostSection, 7> AllHostSections = {HostSection::overview, HostSection::sessions, HostSection::pairing,
                                                               HostSection::devices,  HostSection::projects, HostSection::codex,
                                                               HostSection::settings};

QString rawValue(HostSection section);
std::optional<HostSection> hostSectionFromRaw(const QString &raw);
QString title(HostSection section);
QString symbol(HostSection section);

struct HostSidebarGroup {
    QString title;
    QList<HostSection> sections;
};
const QList<HostSidebarGroup> &hostSidebarGroups();

// 190 below 1040 points of window width, else 212.
int sidebarWidth(double windowWidth);

enum class MoveDirection { up, down, left, right };
// The page an arrow key moves to (absent selection counts as the overview); nothing for
// left and right.
std::optional<HostSection> moveSelection(std::optional<HostSection> current, MoveDirection direction);

} // namespace pylora::app
