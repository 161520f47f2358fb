pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A plain link-style button: its title and an open-outside symbol in the accent colour.
AbstractButton {
    id: control

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    hoverEnabled: true
    Accessible.role: Accessible.Link
    Accessible.name: control.text

    contentItem: Item {}

    Row {
        id: row
        spacing: 5
        opacity: control.pressed ? 0.6 : 1

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            color: HostPalette.accent
            font.pixelSize: 13
            font.underline: control.hovered
        }
        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "arrow.up.right.square"
            size: 14
            color: HostPalette.accent
        }
    }
}
