pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// One settings question: open while `shown`; every way it closes (a button, Escape) reports
// `dismissed`, which clears the question and its pending change.
HostDialog {
    id: root

    property bool shown
    property string detail
    property string confirmLabel
    signal confirmed()
    signal dismissed()

    style: DialogStyle.Destructive
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: dismissed()

    Text {
        objectName: "confirmationDetail"
        Layout.fillWidth: true
        text: root.detail
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.primaryText
        font.pixelSize: 13
    }

    actions: [
        HostActionButton {
            objectName: "confirmationCancel"
            text: "取消"
            onClicked: root.dismissed()
        },
        HostActionButton {
            objectName: "confirmationConfirm"
            text: root.confirmLabel
            prominent: true
            destructive: true
            onClicked: root.confirmed()
        }
    ]
}
