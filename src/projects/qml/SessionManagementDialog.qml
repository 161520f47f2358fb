pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// The sheet that confirms or fills in one session change. Closing it never stops a change
// already sent: that runs on in the session model.
HostDialog {
    id: sheet

    property SessionDialogModel dialogModel
    readonly property int kind: dialogModel ? dialogModel.kind : -1
    signal dismissed()

    objectName: "sessionDialog"
    title: dialogModel ? dialogModel.title : ""
    message: dialogModel ? dialogModel.message : ""
    isWorking: dialogModel !== null && dialogModel.isWorking
    onClosed: sheet.dismissed()

    Connections {
        target: sheet.dialogModel
        function onDismissRequested() { sheet.close() }
    }

    ColumnLayout {
        objectName: "renameContent"
        Layout.fillWidth: true
        visible: sheet.kind === SessionDialogModel.Rename
        spacing: 8

        HostTextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: "会话名称"
            Accessible.name: "会话名称"
            text: sheet.dialogModel ? sheet.dialogModel.name : ""
            enabled: !sheet.isWorking
            focus: sheet.kind === SessionDialogModel.Rename
            onTextEdited: if (sheet.dialogModel) sheet.dialogModel.name = text
            onAccepted: if (sheet.dialogModel) sheet.dialogModel.submit()
        }
        Text {
            objectName: "nameLimitHint"
            Layout.fillWidth: true
            text: "最多 100 个字符。"
            textFormat: Text.PlainText
            color: sheet.dialogModel && sheet.dialogModel.nameTooLong ? HostPalette.error : HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
    ColumnLayout {
        objectName: "createContent"
        Layout.fillWidth: true
        visible: sheet.kind === SessionDialogModel.Create
        spacing: 8

        Text {
            text: "项目"
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
        }
        ComboBox {
            id: projectPicker
            objectName: "projectPicker"
            Layout.fillWidth: true
            Accessible.name: "项目"
            enabled: !sheet.isWorking
            model: sheet.dialogModel ? sheet.dialogModel.projectOptions : []
            contentItem: Text {
                leftPadding: 10
                rightPadding: 28
                text: projectPicker.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: HostPalette.primaryText
            }
            background: Rectangle {
                implicitHeight: 32
                radius: 7
                color: HostPalette.surfaceBackground
                border.width: 1
                border.color: HostPalette.border
            }
            // A symbol rather than the style's arrow image (which Qt keeps cached until exit).
            indicator: HostSymbol {
                x: parent.width - width - 10
                y: (parent.height - height) / 2
                symbol: "chevron.down"
                size: 12
                color: HostPalette.secondaryText
            }
            textRole: "name"
            valueRole: "id"
            currentIndex: sheet.dialogModel ? indexOfValue(sheet.dialogModel.projectId) : -1
            onActivated: if (sheet.dialogModel) sheet.dialogModel.projectId = currentValue
        }
    }
    HostDialogDetail {
        objectName: "detailBox"
        Layout.fillWidth: true
        visible: sheet.kind === SessionDialogModel.Archive || sheet.kind === SessionDialogModel.Restore

        Text {
            Layout.fillWidth: true
            text: sheet.dialogModel ? sheet.dialogModel.detailText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: HostPalette.primaryText
        }
    }
    HostListFailure {
        objectName: "dialogFailure"
        Layout.fillWidth: true
        visible: sheet.dialogModel !== null && sheet.dialogModel.hasError
        title: "操作未完成"
        message: sheet.dialogModel ? sheet.dialogModel.error : ""
    }

    // Also while the change runs: closing never stops it.
    cancelAction: HostActionButton {
        objectName: "cancelButton"
        text: "取消"
        onClicked: sheet.close()
    }
    actions: [
        HostActionButton {
            objectName: "primaryButton"
            prominent: true
            text: sheet.dialogModel ? sheet.dialogModel.primaryLabel : ""
            enabled: sheet.dialogModel !== null && sheet.dialogModel.canSubmit
            onClicked: if (sheet.dialogModel) sheet.dialogModel.submit()
        }
    ]
}
