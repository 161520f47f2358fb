pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// One entry of a HostMenu; `destructive` draws its title in the error colour.
MenuItem {
    id: item

    property bool destructive: false

    implicitHeight: visible ? 30 : 0
    leftPadding: 12
    rightPadding: 12
    font.pixelSize: 13
    opacity: enabled ? 1 : 0.45

    contentItem: Text {
        text: item.text
        textFormat: Text.PlainText
        font: item.font
        color: item.destructive ? HostPalette.error : HostPalette.primaryText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 5
        color: item.highlighted ? HostPalette.accentBackground : "transparent"
    }
}
