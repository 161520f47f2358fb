pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// An access key's row: its name, a fixed mask (the key itself is never shown) and its copy button.
RowLayout {
    id: root

    property string title
    property string buttonText
    property bool copyEnabled: true
    signal copyRequested()

    Layout.fillWidth: true
    spacing: 12

    Text {
        text: root.title
        textFormat: Text.PlainText
        color: HostPalette.primaryText
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    Text {
        objectName: "keyMask"
        text: "••••••••••••••••"
        textFormat: Text.PlainText
        color: HostPalette.secondaryText
        font.pixelSize: 13
    }
    Item {
        Layout.fillWidth: true
    }
    HostActionButton {
        objectName: "copyKeyButton"
        text: root.buttonText
        enabled: root.copyEnabled
        onClicked: root.copyRequested()
    }
}
