pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The Gateway port card.
SettingsCard {
    id: root

    required property QtObject page

    objectName: "portCard"

    SettingsSectionHeading {
        Layout.fillWidth: true
        title: "Gateway 端口"
        detail: String(root.page.settings.baselinePort)
    }
}
