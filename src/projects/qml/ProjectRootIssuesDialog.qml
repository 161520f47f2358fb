pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// A project's root issues: re-approves folders whose identity changed, or explains folders that
// are unavailable. Follows the live project as the model refreshes.
HostDialog {
    id: sheet

    property ProjectSheetModel sheetModel
    signal dismissed()

    objectName: "projectRootIssuesDialog"
    title: sheetModel ? sheetModel.title : ""
    message: sheetModel ? sheetModel.message : ""
    isWorking: sheetModel !== null && sheetModel.isWorking
    actionsStayEnabled: true
    onClosed: sheet.dismissed()

    Connections {
        target: sheet.sheetModel
        function onDismissRequested() { sheet.close() }
    }

    ScrollView {
        id: scroller
        objectName: "issuesScroller"
        Layout.fillWidth: true
        readonly property bool scrolls: sheet.sheetModel !== null && sheet.sheetModel.issues.count >= 2
        Layout.preferredHeight: scrolls ? Math.min(260, issueColumn.implicitHeight) : issueColumn.implicitHeight
        visible: sheet.sheetModel !== null && sheet.sheetModel.issues.count > 0
        clip: scrolls
        ScrollBar.vertical.policy: scrolls && issueColumn.implicitHeight > 260 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: issueColumn
            width: scroller.availableWidth
            spacing: 12

            Repeater {
                model: sheet.sheetModel ? sheet.sheetModel.issues : null
                delegate: HostDialogDetail {
                    id: detail
                    required property string label
                    required property string path
                    required property string reason
                    Layout.fillWidth: true

                    Text {
                        Layout.fillWidth: true
                        text: detail.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HostPalette.primaryText
                        font.weight: Font.Medium
                    }
                    HostSelectableText {
                        objectName: "issuePath"
                        Layout.fillWidth: true
                        text: detail.path
                        wrapMode: TextEdit.WrapAnywhere
                        font.family: "monospace"
                        font.pixelSize: 12
                        color: HostPalette.primaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: detail.reason
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: HostPalette.secondaryText
                    }
                }
            }
        }
    }
    HostListFailure {
        objectName: "sheetFailure"
        Layout.fillWidth: true
        visible: sheet.sheetModel !== null && sheet.sheetModel.hasError
        title: "暂时无法完成"
        message: sheet.sheetModel ? sheet.sheetModel.error : ""
    }

    cancelAction: HostActionButton {
        objectName: "cancelButton"
        text: sheet.sheetModel ? sheet.sheetModel.cancelTitle : "关闭"
        onClicked: sheet.close()
    }
    actions: [
        HostActionButton {
            objectName: "projects.reapprove"
            visible: sheet.sheetModel !== null && sheet.sheetModel.offersReapproval
            prominent: true
            text: "重新批准"
            onClicked: sheet.sheetModel.confirm()
        }
    ]
}
