pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The appearance card.
SettingsCard {
    id: root

    required property QtObject page

    objectName: "appearanceCard"

    SettingsSectionHeading {
        Layout.fillWidth: true
        title: "外观"
        detail: "选择后立即生效，并记住你的选择。"
    }
}
