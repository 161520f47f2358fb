pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic.impl
import QtQuick.Templates as T
import Pylora.Design

// A progress spinner of `size`, shown at once (the style's fade in and out is left out).
T.BusyIndicator {
    id: control

    property real size: 16

    implicitWidth: size
    implicitHeight: size
    padding: 0
    running: visible

    contentItem: BusyIndicatorImpl {
        pen: HostPalette.secondaryText
        fill: HostPalette.secondaryText
        running: control.running
    }
}
