pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A borderless text button in the accent colour, with an optional trailing symbol.
Button {
    id: control

    property string symbol

    hoverEnabled: false
    flat: true
    font.pixelSize: 12
    font.weight: Font.Medium
    leftPadding: 4
    rightPadding: 4
    topPadding: 6
    bottomPadding: 6
    opacity: enabled ? (down ? 0.6 : 1) : 0.4

    contentItem: Row {
        spacing: 4

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: HostPalette.accent
        }
        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.symbol !== ""
            symbol: control.symbol
            size: control.font.pixelSize + 2
            color: HostPalette.accent
        }
    }
    background: Item {}
}
