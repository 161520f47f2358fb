pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// The kit's rounded-border text field; `secure` hides what is typed, `invalid` marks the border.
TextField {
    id: control

    property bool secure: false
    property bool invalid: false

    echoMode: secure ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    font.pixelSize: 13
    color: HostPalette.primaryText
    placeholderTextColor: HostPalette.secondaryText
    selectByMouse: true
    selectionColor: HostPalette.accent
    leftPadding: 8
    rightPadding: 8
    opacity: enabled ? 1 : 0.55
    background: Rectangle {
        implicitWidth: 140
        implicitHeight: 28
        radius: 6
        color: HostPalette.surfaceBackground
        border.width: 1
        border.color: control.invalid ? HostPalette.error : control.activeFocus ? HostPalette.accent : HostPalette.border
    }
}
