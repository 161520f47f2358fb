pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// The settings page's rounded-border text field. `value` is the model's draft; each edit is
// reported through `edited`, and the field shows the model's text again on the next change.
TextField {
    id: control

    property string value
    property bool secure: false
    property bool invalid: false
    signal edited(string text)

    text: value
    color: HostPalette.primaryText
    placeholderTextColor: HostPalette.secondaryText
    selectionColor: HostPalette.accent
    font.pixelSize: 13
    padding: 8
    selectByMouse: true
    echoMode: control.secure ? TextInput.Password : TextInput.Normal
    opacity: enabled ? 1 : 0.55
    onTextEdited: control.edited(control.text)

    background: Rectangle {
        implicitWidth: 200
        radius: 6
        color: HostPalette.surfaceBackground
        border.width: 1
        border.color: control.invalid ? HostPalette.error : control.activeFocus ? HostPalette.accent : HostPalette.border
    }
}
