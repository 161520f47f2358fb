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

    // The launch-issue screen loads only when this copy shows it.
    Loader {
        id: content
        anchors.fill: parent

        function follow() {
            if (window.app.hasModels)
                sourceComponent = rootView
            else if (!item || item.objectName !== "launchView")
                setSource("HostLaunchView.qml", {app: window.app})
        }

        Component.onCompleted: follow()
        Connections {
            target: window.app
            function onModelsChanged() { content.follow() }
        }
    }

    Component {
        id: rootView

        HostRootView {
            root: window.app.root
        }
    }

    onClosing: (close) => {
        if (window.app.root)
            close.accepted = window.app.root.closeGuard.shouldCloseWindow(true)
    }

    // Made the first time it is asked, not with the window.
    Loader {
        id: closeDialog
        readonly property QtObject guard: window.app.root ? window.app.root.closeGuard : null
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
            item.guard = Qt.binding(() => window.app.root ? window.app.root.closeGuard : null)
            item.discarded.connect(window.close)
        }
    }
}
