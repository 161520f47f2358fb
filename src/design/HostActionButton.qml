import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Pylora.Design

// A button drawn with HostActionButtonStyle: the kit's ordinary button.
// Built on the template, not a style's button: nothing of a style's own drawing is made.
T.Button {
    id: control

    property bool prominent: false
    property bool destructive: false
    property string symbol
    // A small spinner before the title while the button's work runs.
    property bool showsProgress: false

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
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

    // The spinner and the symbol are made only for buttons that show them: most buttons have
    // neither, and pages with many buttons open sooner without them.
    contentItem: Row {
        spacing: control.spacing

        Loader {
            anchors.verticalCenter: parent.verticalCenter
            active: control.showsProgress
            visible: active
            sourceComponent: HostSpinner {
                size: control.font.pixelSize
            }
        }
        Loader {
            anchors.verticalCenter: parent.verticalCenter
            active: control.symbol !== ""
            visible: active
            sourceComponent: HostSymbol {
                symbol: control.symbol
                size: control.font.pixelSize + 1
                color: look.textColor
            }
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
