import QtQuick
import Pylora.Design
import Pylora.Settings

// One connection address as plain text, with its copy button; the list lays its selectable
// text over the address while the row is `covered`.
Item {
    id: root

    required property string address
    property bool covered: false
    readonly property Item textItem: addressText

    implicitHeight: Math.max(addressText.implicitHeight, copyButton.implicitHeight)

    Text {
        id: addressText
        objectName: "addressText"
        anchors.left: parent.left
        anchors.right: copyButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        opacity: root.covered ? 0 : 1
        text: root.address
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        color: HostPalette.primaryText
        font.family: "monospace"
        font.pixelSize: 12
    }
    HostActionButton {
        id: copyButton
        objectName: "copyAddressButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: "复制地址"
        onClicked: SettingsViewRules.copyText(root.address)
    }
}
