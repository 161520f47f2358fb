pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design
import Pylora.Shell

// The menu-bar extra's panel: a frameless window under the tray icon that goes away when
// another window takes the focus.
Window {
    id: window

    required property HostMenuViewModel menu

    objectName: "menuWindow"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 310
    height: view.implicitHeight
    color: HostPalette.surfaceBackground
    title: "Pylora"

    onVisibleChanged: menu.setShown(visible)
    onActiveChanged: {
        if (!active && visible)
            hide()
    }

    HostMenuView {
        id: view
        width: window.width
        menu: window.menu
        focus: true
        Keys.onEscapePressed: window.hide()
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: HostPalette.border
    }
}
