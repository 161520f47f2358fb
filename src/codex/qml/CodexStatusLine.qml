pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The status line under an operation's button: its busy text, or its last notice.
Item {
    id: root

    property CodexPageModel page
    property CodexOperationState operation
    readonly property int kind: operation ? operation.lineKind : CodexOperationState.None
    readonly property bool shown: kind !== CodexOperationState.None

    Layout.fillWidth: true
    visible: shown
    implicitHeight: kind === CodexOperationState.Busy ? busyText.implicitHeight
                  : kind === CodexOperationState.Notice ? notice.implicitHeight : 0

    Text {
        id: busyText
        objectName: "statusBusy"
        width: root.width
        visible: root.kind === CodexOperationState.Busy
        text: root.operation ? root.operation.lineTitle : ""
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: HostPalette.secondaryText
    }
    HostNotice {
        id: notice
        objectName: "statusNotice"
        width: root.width
        visible: root.kind === CodexOperationState.Notice
        form: NoticeForm.Tinted
        style: root.operation ? root.operation.lineStyle : NoticeStyle.Information
        symbol: root.operation && root.operation.lineSuccessIcon ? "checkmark.circle" : "info.circle"
        title: root.operation ? root.operation.lineTitle : ""
        message: root.operation ? root.operation.lineMessage : ""
    }
}
