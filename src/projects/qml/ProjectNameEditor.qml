pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// Renames a project's display name.
HostDialog {
    id: sheet

    property ProjectSheetModel sheetModel
    signal dismissed()

    objectName: "projectNameEditor"
    title: "修改项目名称"
    message: sheetModel ? sheetModel.nameMessage : ""
    isWorking: sheetModel !== null && sheetModel.isWorking
    actionsStayEnabled: true
    onClosed: sheet.dismissed()
    onOpened: nameField.forceActiveFocus()

    Connections {
        target: sheet.sheetModel
        function onDismissRequested() { sheet.close() }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 9

        Text {
            text: "显示名称"
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
        }
        HostTextField {
            id: nameField
            objectName: "projectNameField"
            Layout.fillWidth: true
            Accessible.name: "显示名称"
            text: sheet.sheetModel ? sheet.sheetModel.name : ""
            enabled: !sheet.isWorking
            onTextEdited: if (sheet.sheetModel) sheet.sheetModel.name = text
            onAccepted: if (sheet.sheetModel && sheet.sheetModel.canSave) sheet.sheetModel.confirm()
        }
        Text {
            Layout.fillWidth: true
            text: "只包含空白字符时不可保存。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
    HostListFailure {
        objectName: "sheetFailure"
        Layout.fillWidth: true
        visible: sheet.sheetModel !== null && sheet.sheetModel.hasError
        title: "无法修改项目名称"
        message: sheet.sheetModel ? sheet.sheetModel.error : ""
    }

    cancelAction: HostActionButton {
        objectName: "cancelButton"
        text: "取消"
        onClicked: sheet.close()
    }
    actions: [
        HostActionButton {
            objectName: "saveButton"
            prominent: true
            text: "保存"
            enabled: sheet.sheetModel !== null && sheet.sheetModel.canSave
            onClicked: sheet.sheetModel.confirm()
        }
    ]
}
