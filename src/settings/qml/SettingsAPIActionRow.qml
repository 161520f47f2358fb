pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The last row of an API card: the key reset on the leading side; refresh, cancel and apply
// on the trailing side, as the card's actions record says.
RowLayout {
    id: root

    required property var actions
    property string resetKeyText
    property bool resetKeyEnabled: true
    signal resetKeyRequested()
    signal refreshRequested()
    signal cancelRequested()
    signal applyRequested()

    Layout.fillWidth: true
    spacing: 8

    HostActionButton {
        objectName: "resetKeyButton"
        text: root.resetKeyText
        enabled: root.resetKeyEnabled
        onClicked: root.resetKeyRequested()
    }
    Item {
        Layout.fillWidth: true
    }
    HostActionButton {
        objectName: "refreshButton"
        text: root.actions.refreshLabel
        enabled: root.actions.refreshEnabled
        onClicked: root.refreshRequested()
    }
    HostActionButton {
        objectName: "cancelButton"
        visible: root.actions.cancelVisible
        text: "取消"
        onClicked: root.cancelRequested()
    }
    HostActionButton {
        objectName: "applyButton"
        visible: root.actions.applyVisible
        prominent: true
        text: root.actions.applyLabel
        enabled: root.actions.applyEnabled
        onClicked: root.applyRequested()
    }
}
