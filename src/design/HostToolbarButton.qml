pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// A window-toolbar button drawn with HostToolbarButtonStyle: never truncated, always 32 high.
Button {
    id: control

    property bool prominent: false
    property string symbol

    hoverEnabled: false
    font.pixelSize: 13
    font.weight: Font.Medium
    leftPadding: 12
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    spacing: 5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 32
    opacity: look.opacity
    // A layout short of room never squeezes the label: buttons keep their ideal width.
    Layout.minimumWidth: implicitWidth

    HostToolbarButtonStyle {
        id: look
        prominent: control.prominent
        dark: HostPalette.dark
        enabled: control.enabled
        pressed: control.down
    }

    contentItem: Row {
        spacing: control.spacing

        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.symbol !== ""
            symbol: control.symbol
            size: control.font.pixelSize + 1
            color: look.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: look.textColor
        }
    }

    background: Rectangle {
        radius: 8
        color: look.fillColor
        border.width: look.outlineColor.a > 0 ? 1 : 0
        border.color: look.outlineColor
    }
}
