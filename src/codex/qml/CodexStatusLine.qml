pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The status line under an operation's button: its busy text, or its last notice.
Item {
    id: root

    property var page
    property string operation
    readonly property var line: page ? page.statusLine(page.revision, operation) : ({})

    Layout.fillWidth: true
    visible: line.kind !== "none"
    implicitHeight: line.kind === "busy" ? busyText.implicitHeight : line.kind === "notice" ? notice.implicitHeight : 0

    Text {
        id: busyText
        objectName: "statusBusy"
        width: root.width
        visible: (root.line.kind ?? false) === "busy"
        text: root.line.title ?? ""
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: HostPalette.secondaryText
    }
    CodexNoticeRow {
        id: notice
        objectName: "statusNotice"
        width: root.width
        visible: (root.line.kind ?? false) === "notice"
        success: root.line.successIcon ?? false
        title: root.line.title ?? ""
        message: root.line.message ?? ""
        tone: root.line.colour ? HostPalette[root.line.colour] : HostPalette.secondaryText
    }
}
