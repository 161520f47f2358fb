pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// One archived session with its "恢复" button.
Item {
    id: row

    required property SessionsPageModel sessionsPage
    required property int index
    required property string candidateId
    required property string displayTitle
    required property string updatedText
    required property string preview
    required property bool hasPreview
    required property bool isRunning
    property bool showsDivider: true

    objectName: "archivedRow_" + candidateId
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
            symbol: "archivebox"
            color: HostPalette.accent
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 7

            Text {
                objectName: "archivedTitle"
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
                Layout.fillWidth: true
                text: row.updatedText
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 11
            }
            Text {
                Layout.fillWidth: true
                visible: row.hasPreview
                text: row.preview
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
        }
        HostActionButton {
            objectName: "restoreButton"
            Layout.alignment: Qt.AlignTop
            text: "恢复"
            // The row's own state is read here so that a re-read row re-decides.
            enabled: !row.isRunning
                && !row.sessionsPage.restoreDisabled(row.candidateId, row.sessionsPage.projectsRevision, row.sessionsPage.sessions.isWorking)
            onClicked: row.sessionsPage.openRestore(row.candidateId)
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
