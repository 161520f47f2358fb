pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// One current session: icon, title, project and time, last activity, status and its menu.
Item {
    id: row

    required property SessionsPageModel sessionsPage
    required property int index
    required property string sessionId
    required property string displayTitle
    required property string projectId
    required property bool hasProject
    required property string updatedText
    required property string lastActivity
    required property bool hasLastActivity
    required property string statusText
    required property bool isActive
    required property bool renameDisabled
    required property bool archiveDisabled
    required property string menuLabel
    property bool showsDivider: true

    objectName: "sessionRow_" + sessionId
    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 40 + (showsDivider ? 1 : 0)

    RowLayout {
        id: content
        x: 20
        y: 20
        width: row.width - 40
        spacing: 14

        HostListIcon {
            Layout.alignment: Qt.AlignTop
            implicitWidth: 40
            implicitHeight: 40
            symbol: "bubble.left.and.bubble.right"
            color: HostPalette.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 7

            Text {
                objectName: "sessionTitle"
                Layout.fillWidth: true
                text: row.displayTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: HostPalette.primaryText
                font.pixelSize: 15
                font.weight: Font.Medium
                ToolTip.text: row.displayTitle
                ToolTip.visible: titleHover.hovered
                HoverHandler { id: titleHover }
            }
            Text {
                objectName: "sessionProjectLine"
                Layout.fillWidth: true
                text: row.sessionsPage.projectName(row.projectId, row.hasProject, row.sessionsPage.projectsRevision) + " · " + row.updatedText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: HostPalette.secondaryText
                font.pixelSize: 11
            }
            Text {
                objectName: "sessionLastActivity"
                Layout.fillWidth: true
                visible: row.hasLastActivity
                text: row.lastActivity
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
            Text {
                objectName: "sessionStatus"
                Layout.fillWidth: true
                text: row.statusText
                textFormat: Text.PlainText
                color: HostPalette.valueOf(row.sessionsPage.statusColor(row.isActive), HostPalette.dark)
                font.pixelSize: 12
            }
        }
        ToolButton {
            id: menuButton
            objectName: "sessionMenu"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 32
            implicitHeight: 32
            enabled: !row.sessionsPage.sessions.isWorking
            Accessible.name: row.menuLabel
            onClicked: menu.open()
            contentItem: HostSymbol {
                symbol: "ellipsis"
                size: 16
                color: menuButton.enabled ? HostPalette.secondaryText : HostPalette.border
            }
            background: Item {}

            HostMenu {
                id: menu
                trailing: true
                HostMenuItem {
                    objectName: "renameEntry"
                    text: "修改名称"
                    enabled: !row.renameDisabled
                    onTriggered: row.sessionsPage.openRename(row.sessionId)
                }
                HostMenuItem {
                    objectName: "archiveEntry"
                    text: "归档会话"
                    enabled: !row.archiveDisabled
                    onTriggered: row.sessionsPage.openArchive(row.sessionId)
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
