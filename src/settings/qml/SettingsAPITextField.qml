import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A rounded text field of the API cards.
TextField {
    color: HostPalette.primaryText
    placeholderTextColor: HostPalette.secondaryText
    selectByMouse: true
    font.pixelSize: 13
    leftPadding: 8
    rightPadding: 8
    opacity: enabled ? 1 : 0.55
    background: Rectangle {
        implicitHeight: 28
        radius: 6
        color: HostPalette.surfaceBackground
        border.width: 1
        border.color: HostPalette.border
    }
}
