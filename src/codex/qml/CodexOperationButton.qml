pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design
import Pylora.Codex

// An operation button: a small spinner before the title while its operation runs.
HostActionButton {
    id: control

    property var page
    property string operation
    property bool extraDisabled: false
    readonly property bool busy: page ? page.isBusy(page.revision, operation) : false

    enabled: !!page && !page.frame(page.revision).blocked && !extraDisabled
    leftPadding: busy ? 30 : 12

    HostSpinner {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: control.busy
        size: 12
    }
}
