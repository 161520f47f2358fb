pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A borderless button in the accent colour, at its ideal size.
AbstractButton {
    id: control

    property string symbol
    property color tint: HostPalette.accent

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(row.implicitHeight, 22)
    opacity: enabled ? (down ? 0.6 : 1) : 0.4
    Accessible.name: text

    contentItem: Row {
        id: row
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            color: control.tint
            font.pixelSize: 12
        }
        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.symbol !== ""
            symbol: control.symbol
            size: 13
            color: control.tint
        }
    }
}
