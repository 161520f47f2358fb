pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// The settings page's text field. `value` is the model's draft; each edit is reported through
// `edited`, and the field shows the model's text again on the next change.
HostTextField {
    id: control

    property string value
    signal edited(string text)

    text: value
    onTextEdited: control.edited(control.text)
}
