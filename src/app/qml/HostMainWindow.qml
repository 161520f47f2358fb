// No bound components here: Qt 6.4 refuses to let the Loader below instantiate them when the
// window itself was created from C++.
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design
import Pylora.Shell

// The main window: the root view while this copy manages the Gateway, else the launch-issue
// screen. Its menu carries the update check, since the desktop has no application menu.
ApplicationWindow {
    id: window

    required property HostApp app
    // This window's own root view model: the app makes one for each window it opens, and a
    // closed window keeps its own until it is gone. None on the launch-issue screen.
    property HostRootViewModel root: null

    objectName: "mainWindow"
    title: "Pylora"
    width: 1120
    height: 780
    minimumWidth: app.hasModels ? 960 : 600
    minimumHeight: app.hasModels ? 640 : 360
    color: HostPalette.windowBackground
    font.pixelSize: 13

    palette.window: HostPalette.windowBackground
    palette.windowText: HostPalette.primaryText
    palette.base: HostPalette.surfaceBackground
    palette.text: HostPalette.primaryText
    palette.button: HostPalette.surfaceBackground
    palette.buttonText: HostPalette.primaryText
    palette.highlight: HostPalette.accent
    palette.highlightedText: HostPalette.surfaceBackground
    palette.mid: HostPalette.border
    palette.dark: HostPalette.border
    palette.light: HostPalette.surfaceBackground
    palette.toolTipBase: HostPalette.surfaceBackground
    palette.toolTipText: HostPalette.primaryText

    menuBar: MenuBar {
        objectName: "menuBar"
        background: Rectangle {
            implicitHeight: 28
            color: HostPalette.sidebarBackground
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: HostPalette.border
            }
        }

        Menu {
            title: "Pylora"

            MenuItem {
                objectName: "checkForUpdates"
                text: "检查更新"
                enabled: window.app.hasModels
                onTriggered: window.app.checkForUpdates()
            }
            MenuSeparator {}
            MenuItem {
                text: "退出"
                onTriggered: window.app.quit()
            }
        }
    }

    // The root view while the window has one, else the launch-issue screen.
    Loader {
        id: content
        anchors.fill: parent

        function follow() {
            if (window.root)
                sourceComponent = rootView
            else if (!item || item.objectName !== "launchView")
                setSource("HostLaunchView.qml", {app: window.app})
        }

        Component.onCompleted: follow()
    }

    // The app hands the open window each new root view here. The view of one that goes is
    // unloaded before the window lets go of it, so none of its bindings sees it gone.
    function showRoot(next) {
        if (next === root)
            return
        if (next === null)
            content.setSource("HostLaunchView.qml", {app: window.app})
        root = next
        content.follow()
    }

    Component {
        id: rootView

        HostRootView {
            root: window.root
        }
    }

    onClosing: (close) => {
        if (window.root)
            close.accepted = window.root.closeGuard.shouldCloseWindow(true)
    }

    // Made the first time it is asked, not with the window.
    Loader {
        id: closeDialog
        readonly property QtObject guard: window.root ? window.root.closeGuard : null
        active: false
        onGuardChanged: if (guard !== null && guard.showingConfirmation) active = true
        Connections {
            target: closeDialog.guard
            function onShowingConfirmationChanged() {
                if (closeDialog.guard.showingConfirmation)
                    closeDialog.active = true
            }
        }
        source: "HostSettingsCloseDialog.qml"
        onLoaded: {
            item.guard = Qt.binding(() => window.root ? window.root.closeGuard : null)
            item.discarded.connect(window.close)
        }
    }
}
