pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings
import Pylora.Shell

// The menu-bar window: the service status, paired devices, the sleep switch, the way to the
// main window and quitting.
Item {
    id: view

    required property HostMenuViewModel menu

    objectName: "menuView"
    implicitHeight: column.implicitHeight + 44

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: view.menu.quit()
    }

    ColumnLayout {
        id: column

        x: 22
        y: 22
        width: view.width - 44
        spacing: 18

        // As wide as the window, so that the status line gets all the room beside the tile and
        // the refresh button stays at the trailing edge whatever the line shows.
        RowLayout {
            objectName: "menuHeader"
            Layout.fillWidth: true
            spacing: 10

            Rectangle {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                radius: 12
                color: Qt.rgba(tint.r, tint.g, tint.b, 0.1)
                readonly property color tint: HostPalette.valueOf(view.menu.statusColor, HostPalette.dark)

                HostSymbol {
                    anchors.centerIn: parent
                    symbol: view.menu.headerSymbol
                    size: 22
                    color: parent.tint
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                // Also while the line shows only the dots, which would otherwise cap the column.
                Layout.maximumWidth: Number.POSITIVE_INFINITY
                spacing: 6

                Text {
                    text: "PYLORA"
                    textFormat: Text.PlainText
                    color: HostPalette.secondaryText
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    font.letterSpacing: 1.2
                }
                HostMenuLoadingDots {
                    visible: view.menu.isReading
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "menuStatusText"
                    Layout.fillWidth: true
                    visible: !view.menu.isReading
                    text: view.menu.statusText
                    textFormat: Text.PlainText
                    color: HostPalette.primaryText
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
            }

            Item {
                objectName: "menuRefresh"
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
                enabled: !view.menu.refreshDisabled
                opacity: enabled ? 1 : 0.45
                Accessible.role: Accessible.Button
                Accessible.name: "刷新状态"
                Accessible.onPressAction: view.menu.refresh()

                HostSymbol {
                    anchors.centerIn: parent
                    symbol: "arrow.clockwise"
                    size: 15
                    color: HostPalette.secondaryText
                }
                HoverHandler { id: refreshHover }
                ToolTip.visible: refreshHover.hovered
                ToolTip.text: "刷新状态"
                TapHandler { onTapped: view.menu.refresh() }
            }
        }

        Rectangle {
            visible: view.menu.showsDeviceBlock
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: HostPalette.border
        }

        ColumnLayout {
            objectName: "menuDevices"
            visible: view.menu.showsDeviceBlock
            Layout.fillWidth: true
            spacing: 12

            RowLayout {
                Layout.fillWidth: true

                Text {
                    text: "已配对设备"
                    textFormat: Text.PlainText
                    color: HostPalette.secondaryText
                    font.pixelSize: 12
                }
                Item { Layout.fillWidth: true }
                HostMenuLoadingDots {
                    visible: view.menu.isDeviceSnapshotPending
                    font.pixelSize: 12
                }
            }

            Repeater {
                model: view.menu.deviceRows

                HostMenuDeviceRow {
                    Layout.fillWidth: true
                }
            }

            Text {
                objectName: "menuViewAll"
                visible: view.menu.viewAllText !== ""
                text: view.menu.viewAllText
                textFormat: Text.PlainText
                color: HostPalette.accent
                font.pixelSize: 12
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: view.menu.showDevices()
                TapHandler { onTapped: view.menu.showDevices() }
            }
        }

        HostSleepPreventionControl {
            objectName: "sleepSwitch"
            Layout.fillWidth: true
            model: view.menu.power
            compact: true
        }

        HostActionButton {
            objectName: "menuOpen"
            Layout.fillWidth: true
            text: "打开 Pylora"
            prominent: true
            onClicked: view.menu.open()
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: HostPalette.border
        }

        RowLayout {
            objectName: "menuQuit"
            Layout.fillWidth: true
            Accessible.role: Accessible.Button
            Accessible.name: "退出"
            Accessible.onPressAction: view.menu.quit()

            Text {
                text: "退出"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "Ctrl Q"
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 13
                Accessible.ignored: true
            }
            TapHandler { onTapped: view.menu.quit() }
        }
    }
}
