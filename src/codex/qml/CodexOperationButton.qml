pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design
import Pylora.Codex

// An operation button: a small spinner before the title while its operation runs.
HostActionButton {
    id: control

    property CodexPageModel page
    property CodexOperationState operation
    property bool extraDisabled: false
    readonly property bool busy: operation ? operation.busy : false

    enabled: !!page && !page.frame.blocked && !extraDisabled
    leftPadding: busy ? 30 : 12

    HostSpinner {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: control.busy
        size: 12
    }
}
