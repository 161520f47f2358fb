pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Pylora.Design
import Pylora.Pairing

// The sheet that changes one device's grant. It shows only the failure of its own save.
Popup {
    id: sheet

    property alias model: editor.model
    property DevicesPageModel devicesPage
    property alias editor: editor

    function openFor(id) {
        editor.openDevice(devicesPage, id)
        open()
    }

    objectName: "grantEditor"
    parent: T.Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    width: 490
    padding: 24
    modal: true
    focus: true
    // Escape is the cancel key: like "取消" it closes the sheet also while a save runs.
    closePolicy: Popup.CloseOnEscape

    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.25)
    }
    background: Rectangle {
        color: HostPalette.surfaceBackground
        radius: 12
        border.width: 1
        border.color: HostPalette.border
    }

    DeviceGrantEditorModel {
        id: editor
        onSaved: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: 18

        Text {
            text: "修改授权范围"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        Text {
            objectName: "editorDeviceName"
            Layout.fillWidth: true
            text: editor.deviceName
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.primaryText
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        DeviceGrantScopePicker {
            Layout.fillWidth: true
            owner: editor
            enabled: !editor.isSaving
        }
        Text {
            Layout.fillWidth: true
            visible: editor.emptySelectionNote
            text: "不选项目将保留设备身份，并取消其业务访问范围。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 11
        }
        Text {
            objectName: "editorProjectsError"
            Layout.fillWidth: true
            visible: editor.projectsErrorMessage !== ""
            text: editor.projectsErrorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.error
            font.pixelSize: 13
        }
        Text {
            objectName: "editorSaveFailure"
            Layout.fillWidth: true
            visible: editor.saveFailure !== ""
            text: editor.saveFailure
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.error
            font.pixelSize: 13
        }
        RowLayout {
            Layout.fillWidth: true
            HostSpinner {
                visible: editor.isSaving
                size: 14
            }
            Item { Layout.fillWidth: true }
            HostActionButton {
                objectName: "editorCancel"
                text: "取消"
                onClicked: sheet.close()
            }
            HostActionButton {
                objectName: "editorSave"
                prominent: true
                text: "确认范围并保存"
                enabled: editor.saveEnabled
                onClicked: editor.save()
            }
        }
    }
}
