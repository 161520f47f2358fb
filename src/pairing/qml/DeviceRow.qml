pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// One paired iPhone: its texts, its connection dot and its menu.
Item {
    id: row

    required property string deviceId
    required property string name
    required property string identityLine
    required property string pairedLine
    required property string grantSummary
    required property string recoverySummary
    required property bool hasDot
    required property int dotFill
    required property string dotToolTip
    required property string dotName
    required property bool revoking
    required property int index
    required property DevicesPageModel page
    property int count: 0
    signal editGrant(string id)
    signal revoke(string id)

    objectName: "deviceRow_" + deviceId
    implicitHeight: Math.max(96, content.implicitHeight + 40) + (divider.visible ? 1 : 0)

    RowLayout {
        id: content
        x: 20
        y: 20
        width: row.width - 40
        height: Math.max(56, implicitHeight)
        spacing: 14

        HostListIcon {
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            symbol: "iphone"
            color: HostPalette.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7
            Text {
                objectName: "deviceName"
                Layout.fillWidth: true
                text: row.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: HostPalette.primaryText
                font.pixelSize: 15
                font.weight: Font.Medium
                ToolTip.text: row.name
                ToolTip.visible: nameHover.hovered && truncated
                HoverHandler { id: nameHover }
            }
            Text {
                Layout.fillWidth: true
                text: row.identityLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 11
            }
            Text {
                Layout.fillWidth: true
                text: row.pairedLine
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 11
            }
            Text {
                objectName: "grantSummary"
                Layout.fillWidth: true
                text: row.grantSummary
                textFormat: Text.PlainText
                color: HostPalette.accent
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            Text {
                objectName: "recoverySummary"
                Layout.fillWidth: true
                visible: row.recoverySummary !== ""
                text: row.recoverySummary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
        }
        HostDeviceConnectionDot {
            objectName: "connectionDot"
            visible: row.hasDot
            fill: row.dotFill
            toolTip: row.dotToolTip
            accessibleName: row.dotName
        }
        Item {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 32
            HostSpinner {
                anchors.centerIn: parent
                visible: row.revoking
                size: 14
                Accessible.name: "正在撤销 " + row.name + " 的访问"
            }
            AbstractButton {
                id: menuButton
                objectName: "deviceMenuButton"
                anchors.fill: parent
                visible: !row.revoking
                enabled: !row.page.isRevoking
                opacity: enabled ? 1 : 0.4
                Accessible.name: "管理 " + row.name
                contentItem: HostSymbol {
                    symbol: "ellipsis"
                    size: 16
                    color: HostPalette.secondaryText
                }
                onClicked: menu.open()
                HostMenu {
                    id: menu
                    trailing: true
                    HostMenuItem {
                        text: "修改授权范围…"
                        onTriggered: row.editGrant(row.deviceId)
                    }
                    HostMenuItem {
                        text: "重试恢复会话"
                        enabled: !row.page.isRechecking
                        onTriggered: row.page.recheck(row.deviceId)
                    }
                    HostMenuItem {
                        text: "撤销访问"
                        onTriggered: row.revoke(row.deviceId)
                    }
                }
            }
        }
    }
    Rectangle {
        id: divider
        anchors.bottom: parent.bottom
        width: row.width
        height: 1
        visible: row.index < row.count - 1
        color: HostPalette.border
    }
}
