pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The this-computer card: the name the iPhone shows.
SettingsCard {
    id: root

    required property QtObject page

    objectName: "deviceNameCard"

    SettingsSectionHeading {
        Layout.fillWidth: true
        title: "这台 Mac"
        detail: root.page.settings.baselineDeviceName
    }
}
