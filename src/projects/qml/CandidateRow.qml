pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// One suggested folder with "忽略" and "允许访问" (or a spinner while it changes).
Item {
    id: row

    required property ProjectsPageModel projectsPage
    required property int index
    required property string path
    required property string name
    required property bool available
    required property string activityLine
    required property bool busy
    required property bool ignoreDisabled
    required property bool allowDisabled
    property bool showsDivider: true

    objectName: "candidateRow_" + path
    Layout.fillWidth: true
    implicitHeight: Math.max(94, content.implicitHeight + 32) + (showsDivider ? 1 : 0)

    RowLayout {
        id: content
        x: 20
        width: row.width - 40
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: row.showsDivider ? -0.5 : 0
        spacing: 14

        HostListIcon {
            implicitWidth: 44
            implicitHeight: 44
            symbol: "folder"
            color: HostPalette.valueOf(row.projectsPage.color(!row.available), HostPalette.dark)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7

            Text {
                objectName: "candidateName"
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
                ToolTip.visible: nameHover.hovered
                HoverHandler { id: nameHover }
            }
            Text {
                objectName: "candidatePath"
                Layout.fillWidth: true
                text: row.path
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.family: "monospace"
                font.pixelSize: 12
                color: HostPalette.secondaryText
                Accessible.name: "目录：" + row.path
                ToolTip.text: row.path
                ToolTip.visible: pathHover.hovered
                HoverHandler { id: pathHover }
            }
            Text {
                Layout.fillWidth: true
                text: row.activityLine
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: HostPalette.secondaryText
            }
            RowLayout {
                visible: !row.available
                spacing: 4
                HostSymbol {
                    symbol: "exclamationmark.triangle"
                    size: 11
                    color: HostPalette.warning
                }
                Text {
                    text: "目录不可用，请检查磁盘或路径。"
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: HostPalette.warning
                }
            }
        }
        Item {
            implicitWidth: row.busy ? 132 : actions.implicitWidth
            implicitHeight: actions.implicitHeight

            HostSpinner {
                anchors.centerIn: parent
                visible: row.busy
                size: 16
                Accessible.name: "正在更新 " + row.name
            }
            Row {
                id: actions
                visible: !row.busy
                spacing: 14

                ToolButton {
                    objectName: "ignoreButton"
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: !row.ignoreDisabled
                    onClicked: row.projectsPage.ignoreCandidate(row.path)
                    contentItem: Text {
                        text: "忽略"
                        textFormat: Text.PlainText
                        color: HostPalette.secondaryText
                        opacity: parent.enabled ? 1 : 0.45
                    }
                    background: Item {}
                }
                HostActionButton {
                    objectName: "allowButton"
                    text: "允许访问"
                    enabled: !row.allowDisabled
                    onClicked: row.projectsPage.allowCandidate(row.path)
                }
            }
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        visible: row.showsDivider
        color: HostPalette.border
    }
}
