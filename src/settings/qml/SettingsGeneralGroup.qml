pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The general group: appearance, keep-awake, this Mac, the Gateway port, version and updates.
ColumnLayout {
    id: root

    required property QtObject page
    readonly property Item versionCard: version

    spacing: 16

    SettingsAppearanceCard {
        page: root.page
    }
    SettingsKeepAwakeCard {
        page: root.page
    }
    SettingsDeviceNameCard {
        page: root.page
    }
    SettingsPortCard {
        page: root.page
    }
    SettingsVersionCard {
        id: version
        page: root.page
    }
}
