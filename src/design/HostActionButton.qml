pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// A button drawn with HostActionButtonStyle: the kit's ordinary button.
Button {
    id: control

    property bool prominent: false
    property bool destructive: false
    property string symbol
    // A small spinner before the title while the button's work runs.
    property bool showsProgress: false

    hoverEnabled: false
    font.pixelSize: 12
    font.weight: Font.Medium
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    spacing: 5
    opacity: look.opacity
    // A layout short of room never squeezes the label: buttons keep their ideal width.
    Layout.minimumWidth: implicitWidth

    HostActionButtonStyle {
        id: look
        prominent: control.prominent
        destructive: control.destructive
        dark: HostPalette.dark
        enabled: control.enabled
        pressed: control.down
    }

    contentItem: Row {
        spacing: control.spacing

        HostSpinner {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.showsProgress
            size: control.font.pixelSize
        }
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
        radius: 7
        color: look.fillColor
        border.width: look.outlineColor.a > 0 ? 1 : 0
        border.color: look.outlineColor
    }
}
