pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// One approved project: icon, name with its root-issues button, path, Codex note, sessions line
// and its menu (or a spinner while it changes).
Item {
    id: row

    required property ProjectsPageModel projectsPage
    required property int index
    required property string projectId
    required property string name
    required property string path
    required property bool iconWarning
    required property bool hasRootIssues
    required property string rootIssuesTooltip
    required property string rootIssuesLabel
    required property string codexSyncMessage
    required property bool hasCodexSyncMessage
    required property bool codexSyncWarning
    required property string sessionsLine
    required property bool busy
    required property bool controlsDisabled
    required property bool offersCodexLink
    required property string renameTitle
    property bool showsDivider: true

    objectName: "projectRow_" + projectId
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
            color: HostPalette.valueOf(row.projectsPage.color(row.iconWarning), HostPalette.dark)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "projectName"
                    Layout.fillWidth: !issuesButton.visible
                    Layout.maximumWidth: content.width - 200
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
                ToolButton {
                    id: issuesButton
                    objectName: "projects.rootIssues." + row.projectId
                    visible: row.hasRootIssues
                    implicitWidth: 28
                    implicitHeight: 28
                    enabled: !row.controlsDisabled
                    Accessible.name: row.rootIssuesLabel
                    ToolTip.text: row.rootIssuesTooltip
                    ToolTip.visible: hovered
                    onClicked: row.projectsPage.openIssues(row.projectId)
                    contentItem: HostSymbol {
                        symbol: "info.circle"
                        size: 14
                        color: HostPalette.warning
                    }
                    background: Item {}
                }
                Item { Layout.fillWidth: issuesButton.visible }
            }
            Text {
                objectName: "projectPath"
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
                objectName: "codexSyncMessage"
                Layout.fillWidth: true
                visible: row.hasCodexSyncMessage
                text: row.codexSyncMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: row.codexSyncWarning ? HostPalette.warning : HostPalette.secondaryText
            }
            Text {
                objectName: "sessionsLine"
                Layout.fillWidth: true
                text: row.sessionsLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: HostPalette.secondaryText
            }
        }
        Item {
            implicitWidth: 30
            implicitHeight: 32

            HostSpinner {
                anchors.centerIn: parent
                visible: row.busy
                size: 16
                Accessible.name: "正在更新 " + row.name
            }
            ToolButton {
                id: menuButton
                objectName: "projectMenu"
                anchors.fill: parent
                visible: !row.busy
                enabled: !row.controlsDisabled
                Accessible.name: "管理 " + row.name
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
                        objectName: "sessionsEntry"
                        text: "管理会话"
                        onTriggered: row.projectsPage.openSessions(row.projectId)
                    }
                    HostMenuItem {
                        objectName: "linkEntry"
                        text: "关联到 Codex"
                        visible: row.offersCodexLink
                        height: visible ? implicitHeight : 0
                        onTriggered: row.projectsPage.linkCodex(row.projectId)
                    }
                    HostMenuItem {
                        objectName: "renameEntry"
                        text: row.renameTitle
                        onTriggered: row.projectsPage.openRename(row.projectId)
                    }
                    HostMenuItem {
                        objectName: "removeEntry"
                        text: "移出允许列表"
                        destructive: true
                        onTriggered: row.projectsPage.openRemove(row.projectId)
                    }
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
