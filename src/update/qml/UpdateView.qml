pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Update

// The update page: status, version, message, the local services' results after an update,
// the actions that fit, a note on what installing does, and the release notes. Every choice
// comes from UpdatePageModel.
HostSurface {
    id: root

    required property QtObject model
    property bool showsReleaseNotes: false

    objectName: "updateView"
    implicitWidth: 520
    implicitHeight: column.implicitHeight + 48
    Accessible.role: Accessible.Grouping
    Accessible.name: "应用更新"

    UpdatePageModel {
        id: page
        model: root.model
    }

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 20

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 8

                RowLayout {
                    spacing: 10
                    HostSpinner {
                        objectName: "updateSpinner"
                        visible: page.showsSpinner
                        size: 16
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "updateStatusTitle"
                        text: root.model.statusTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                        color: HostPalette.primaryText
                    }
                }
                Text {
                    objectName: "updateVersion"
                    text: "当前版本 " + root.model.currentVersion
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: HostPalette.secondaryText
                }
            }
            Item {
                Layout.fillWidth: true
            }
            HostSymbol {
                objectName: "updateIcon"
                Layout.alignment: Qt.AlignTop
                visible: page.iconSymbol !== ""
                symbol: page.iconSymbol
                size: 24
                color: HostPalette.valueOf(page.iconTone, HostPalette.dark)
            }
        }

        TextEdit {
            objectName: "updateMessage"
            Layout.fillWidth: true
            visible: page.showsMessage
            readOnly: true
            selectByMouse: true
            text: root.model.message
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.pixelSize: 13
            color: HostPalette.valueOf(page.messageTone, HostPalette.dark)
        }

        ColumnLayout {
            objectName: "updateResults"
            Layout.fillWidth: true
            visible: page.showsResults
            spacing: 8
            Text {
                text: "本机服务"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: HostPalette.primaryText
            }
            Text {
                objectName: "updateGatewayResult"
                Layout.fillWidth: true
                text: root.model.gatewayResultText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: HostPalette.valueOf(page.gatewayTone, HostPalette.dark)
            }
            Text {
                objectName: "updateCodexResult"
                Layout.fillWidth: true
                visible: root.model.codexResultText !== ""
                text: root.model.codexResultText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: HostPalette.secondaryText
            }
        }

        RowLayout {
            objectName: "updateActions"
            visible: page.buttons.count > 0
            spacing: 12
            Repeater {
                model: page.buttons
                HostActionButton {
                    required property int buttonAction
                    required property string title
                    required prominent
                    objectName: "updateAction_" + buttonAction
                    text: title
                    onClicked: page.perform(buttonAction)
                }
            }
        }

        Text {
            objectName: "updateNote"
            Layout.fillWidth: true
            visible: page.note !== ""
            text: page.note
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: HostPalette.secondaryText
        }

        ColumnLayout {
            objectName: "updateReleaseNotes"
            Layout.fillWidth: true
            visible: page.showsReleaseNotes
            spacing: 10
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: HostPalette.border
            }
            AbstractButton {
                objectName: "updateReleaseNotesToggle"
                onClicked: root.showsReleaseNotes = !root.showsReleaseNotes
                contentItem: Row {
                    spacing: 4
                    HostSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: root.showsReleaseNotes ? "chevron.down" : "chevron.right"
                        size: 12
                        color: HostPalette.secondaryText
                    }
                    Text {
                        text: "版本说明"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: HostPalette.secondaryText
                    }
                }
            }
            TextEdit {
                objectName: "updateReleaseNotesText"
                Layout.fillWidth: true
                visible: root.showsReleaseNotes
                readOnly: true
                selectByMouse: true
                text: root.model.releaseNotes
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
        }
    }
}
