#pragma once

#include "HostSection.h"

#include <QString>
#include <QUrl>

namespace pylora::app {

// Where a sidebar section's page lives: the view module of its subsystem and the component in it.
struct HostSectionPage {
    QString module;    // "Pylora.Management"
    QString component; // "OverviewView"

    // The component's file in the module's resources (Qt 6.4 has no loading by module name).
    QUrl url() const;
    friend bool operator==(const HostSectionPage &, const HostSectionPage &) = default;
};

HostSectionPage sectionPage(HostSection section);

} // namespace pylora::app
