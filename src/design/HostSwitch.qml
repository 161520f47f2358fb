pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// An on/off switch in the palette's colours. The off track is a mid grey with an outline, so
// that the white knob stands out on white surfaces too. A disabled switch is faded, and when off
// it is an empty outline with a hollow knob, so that it does not read as an available "off".
Switch {
    id: control

    padding: 0
    spacing: 0
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding + control.availableWidth - width
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? HostPalette.accent : control.enabled ? HostPalette.neutral : "transparent"
        border.width: 1
        border.color: control.checked ? HostPalette.accent : HostPalette.secondaryText

        Rectangle {
            objectName: "switchKnob"
            x: control.checked ? parent.width - width - 3 : 3
            y: 3
            width: parent.height - 6
            height: width
            radius: width / 2
            color: control.enabled || control.checked ? HostPalette.surfaceBackground : "transparent"
            border.width: 1
            border.color: control.enabled || control.checked ? HostPalette.border : HostPalette.secondaryText
        }
    }
    contentItem: Item {}
}
