pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A context menu of HostMenuItems: rounded, padded, in the palette, and kept 8 pt inside the
// window. It opens under its opener, aligned to the opener's leading edge, or to its trailing
// edge with `trailing` (for a "…" button at the end of a row).
Menu {
    id: menu

    property bool trailing: false

    x: trailing && parent ? parent.width - width : 0
    y: parent ? parent.height + 4 : 0
    margins: 8
    padding: 6
    modal: false

    background: Rectangle {
        objectName: "menuBackground"
        implicitWidth: 180
        radius: 8
        color: HostPalette.surfaceBackground
        border.width: 1
        border.color: HostPalette.border
    }
}
