pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The updates group.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true

    spacing: 16

    SettingsCard {
        objectName: "updatesCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "应用更新"
            detail: root.page.checkMessage
        }
    }
}
