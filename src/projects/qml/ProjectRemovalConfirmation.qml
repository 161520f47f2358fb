pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// Removes a project from the allow list; the Gateway decides whether it may.
HostDialog {
    id: sheet

    property ProjectSheetModel sheetModel
    signal dismissed()

    objectName: "projectRemovalConfirmation"
    title: "移出允许列表？"
    message: "移出后，iPhone 将不能在此项目中新建会话。Codex 项目与磁盘目录会保留。"
    style: DialogStyle.Destructive
    isWorking: sheetModel !== null && sheetModel.isWorking
    actionsStayEnabled: true
    onClosed: sheet.dismissed()

    Connections {
        target: sheet.sheetModel
        function onDismissRequested() { sheet.close() }
    }

    HostDialogDetail {
        Layout.fillWidth: true

        Text {
            objectName: "removalName"
            Layout.fillWidth: true
            text: sheet.sheetModel ? sheet.sheetModel.projectName : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            color: HostPalette.primaryText
            font.weight: Font.Medium
            ToolTip.text: text
            ToolTip.visible: nameHover.hovered
            HoverHandler { id: nameHover }
        }
        // Selectable, so at most three lines are shown and the rest is cut off; a selection
        // still copies the whole path, and the tooltip shows it.
        HostSelectableText {
            id: removalPath
            objectName: "removalPath"
            Layout.fillWidth: true
            Layout.maximumHeight: pathMetrics.lineSpacing * 3
            clip: true
            text: sheet.sheetModel ? sheet.sheetModel.projectPath : ""
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 12
            color: HostPalette.primaryText
            ToolTip.text: text
            ToolTip.visible: pathHover.hovered
            HoverHandler { id: pathHover }
            FontMetrics {
                id: pathMetrics
                font: removalPath.font
            }
        }
        Text {
            Layout.fillWidth: true
            text: sheet.sheetModel ? sheet.sheetModel.sessionsLine : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: HostPalette.secondaryText
        }
    }
    Text {
        objectName: "removalExplanation"
        Layout.fillWidth: true
        visible: sheet.sheetModel !== null && !sheet.sheetModel.hasError
        text: "存在已载入会话时，Gateway 会拒绝移除。是否可移出将由服务端重新检查。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: HostPalette.secondaryText
    }
    HostListFailure {
        objectName: "sheetFailure"
        Layout.fillWidth: true
        visible: sheet.sheetModel !== null && sheet.sheetModel.hasError
        title: "暂时无法移出"
        message: sheet.sheetModel ? sheet.sheetModel.error : ""
    }

    cancelAction: HostActionButton {
        objectName: "cancelButton"
        text: sheet.sheetModel ? sheet.sheetModel.cancelTitle : "取消"
        onClicked: sheet.close()
    }
    actions: [
        HostActionButton {
            objectName: "removeButton"
            destructive: true
            prominent: sheet.sheetModel !== null && !sheet.sheetModel.hasError
            text: sheet.sheetModel ? sheet.sheetModel.confirmTitle : ""
            onClicked: sheet.sheetModel.confirm()
        }
    ]
}
