import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// The scrolling frame of the settings page around the selected group.
Item {
    id: root

    required property QtObject page
    property bool shown: true
    readonly property int padding: page.pagePadding(width)

    component GroupSlot: Loader {
        required property QtObject page
        required property string title
        readonly property bool selected: page.group === title
        property bool built: false

        Layout.fillWidth: true
        active: selected || built
        visible: selected
        onSelectedChanged: if (selected) built = true
        Component.onCompleted: if (selected) built = true
    }

    Component.onCompleted: root.page.appeared()
    Component.onDestruction: if (root.page) root.page.disappeared()

    Connections {
        target: root.page
        function onScrollRequested(showsUpdates) {
            if (showsUpdates) {
                scroller.contentY = 0
            } else {
                const card = generalSlot.item ? generalSlot.item.versionCard : null
                if (!card)
                    return
                const bottom = card.mapToItem(column, 0, card.height).y + root.padding
                scroller.contentY = Math.max(0, Math.min(bottom - scroller.height, scroller.contentHeight - scroller.height))
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * root.padding
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        clip: true

        ScrollBar.vertical: HostScrollBar {}

        ColumnLayout {
            id: column
            x: root.padding
            y: root.padding
            width: Math.min(960, root.width - 2 * root.padding)
            spacing: 16

            ColumnLayout {
                objectName: "settings-top"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                spacing: 10

                Text {
                    text: "设置"
                    textFormat: Text.PlainText
                    color: HostPalette.primaryText
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                }
                Text {
                    Layout.fillWidth: true
                    text: "管理这台 Mac 的名称、连接与数据说明。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.secondaryText
                    font.pixelSize: 13
                }
            }
            SettingsGroupTabs {
                objectName: "settingsGroupTabs"
                Layout.fillWidth: true
                Layout.bottomMargin: 2
                page: root.page
            }
            // Each group is built the first time it is selected and kept while the page lives;
            // only the selected one shows, and only it counts as shown for its reads.
            GroupSlot {
                id: generalSlot
                objectName: "settingsGroup-general"
                page: root.page
                title: "通用与网络"
                sourceComponent: SettingsGeneralGroup {
                    page: root.page
                }
            }
            GroupSlot {
                objectName: "settingsGroup-remote"
                page: root.page
                title: "远程连接"
                sourceComponent: SettingsRemoteGroup {
                    page: root.page
                }
            }
            GroupSlot {
                id: notificationsSlot
                objectName: "settingsGroup-notifications"
                page: root.page
                title: "通知"
                sourceComponent: SettingsNotificationsGroup {
                    page: root.page
                    shown: root.shown && notificationsSlot.selected
                }
            }
            GroupSlot {
                id: privacySlot
                objectName: "settingsGroup-privacy"
                page: root.page
                title: "隐私与窗口"
                sourceComponent: SettingsPrivacyGroup {
                    page: root.page
                    shown: root.shown && privacySlot.selected
                }
            }
            GroupSlot {
                id: updatesSlot
                objectName: "settingsGroup-updates"
                page: root.page
                title: "应用更新"
                sourceComponent: SettingsUpdatesGroup {
                    page: root.page
                    shown: root.shown && updatesSlot.selected
                }
            }
            GroupSlot {
                id: apiSlot
                objectName: "settingsGroup-extensions"
                page: root.page
                title: "扩展集成"
                sourceComponent: SettingsAPIGroup {
                    page: root.page
                    shown: root.shown && apiSlot.selected
                }
            }
        }
    }

    SettingsConfirmations {
        page: root.page
    }

    Component {
        id: generalGroup
        SettingsGeneralGroup {
            page: root.page
        }
    }
    Component {
        id: remoteGroup
        SettingsRemoteGroup {
            page: root.page
        }
    }
    Component {
        id: notificationsGroup
        SettingsNotificationsGroup {
            page: root.page
            shown: root.shown
        }
    }
    Component {
        id: privacyGroup
        SettingsPrivacyGroup {
            page: root.page
            shown: root.shown
        }
    }
    Component {
        id: updatesGroup
        SettingsUpdatesGroup {
            page: root.page
            shown: root.shown
        }
    }
    Component {
        id: apiGroup
        SettingsAPIGroup {
            page: root.page
            shown: root.shown
        }
    }
}
