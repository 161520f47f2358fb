pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A context menu of HostMenuItems: rounded, padded, in the palette, and kept 8 pt inside the
// window. It opens under its opener, aligned to the opener's leading edge, or to its trailing
// edge with `trailing` (for a "…" button at the end of a row). It is as wide as its widest
// entry, but never wider than the window: a longer entry wraps its text instead.
Menu {
    id: menu

    property bool trailing: false

    readonly property real widestEntry: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry && entry.visible)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }
    readonly property real windowWidth: parent && parent.Window.window ? parent.Window.width : Number.POSITIVE_INFINITY

    implicitWidth: Math.min(windowWidth - 2 * margins,
                            Math.max(implicitBackgroundWidth + leftInset + rightInset, widestEntry + leftPadding + rightPadding))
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
