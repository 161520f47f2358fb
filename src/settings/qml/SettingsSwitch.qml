pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// A switch that shows a model's value and asks the model to change it. A toggle breaks the
// `checked` binding, so it is bound again at once: a change the model refuses springs back.
HostSwitch {
    id: control

    property bool value
    signal changeRequested(bool wanted)

    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    checked: value
    onToggled: {
        const wanted = checked
        checked = Qt.binding(function () { return control.value })
        control.changeRequested(wanted)
    }
}
