pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// An on/off switch in the palette's colours. The off track is a mid grey with an outline, so
// that the white knob stands out on white surfaces too.
Switch {
    id: control

    padding: 0
    spacing: 0
    opacity: enabled ? 1 : 0.55

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding + control.availableWidth - width
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? HostPalette.accent : HostPalette.neutral
        border.width: 1
        border.color: control.checked ? HostPalette.accent : HostPalette.secondaryText

        Rectangle {
            objectName: "switchKnob"
            x: control.checked ? parent.width - width - 3 : 3
            y: 3
            width: parent.height - 6
            height: width
            radius: width / 2
            color: HostPalette.surfaceBackground
            border.width: 1
            border.color: HostPalette.border
        }
    }
    contentItem: Item {}
}
