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

    Component.onCompleted: root.page.appeared()
    Component.onDestruction: if (root.page) root.page.disappeared()

    Connections {
        target: root.page
        function onScrollRequested(showsUpdates) {
            if (showsUpdates) {
                scroller.contentY = 0
            } else {
                const card = groupContent.item ? groupContent.item.versionCard : null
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
            Loader {
                id: groupContent
                objectName: "settingsGroupContent"
                Layout.fillWidth: true
                sourceComponent: {
                    switch (root.page.group) {
                    case "远程连接": return remoteGroup
                    case "通知": return notificationsGroup
                    case "隐私与窗口": return privacyGroup
                    case "应用更新": return updatesGroup
                    case "扩展集成": return apiGroup
                    default: return generalGroup
                    }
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
