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
    CodexNoticeRow {
        id: notice
        objectName: "statusNotice"
        width: root.width
        visible: root.kind === CodexOperationState.Notice
        success: root.operation ? root.operation.lineSuccessIcon : false
        title: root.operation ? root.operation.lineTitle : ""
        message: root.operation ? root.operation.lineMessage : ""
        tone: root.operation && root.operation.lineColour ? HostPalette[root.operation.lineColour] : HostPalette.secondaryText
    }
}
