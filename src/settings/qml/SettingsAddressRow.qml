pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// One connection address, selectable, with its copy button.
RowLayout {
    id: root

    required property string address

    Layout.fillWidth: true
    spacing: 12

    TextEdit {
        objectName: "addressText"
        Layout.fillWidth: true
        text: root.address
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.WrapAnywhere
        color: HostPalette.primaryText
        selectionColor: HostPalette.accent
        font.family: "monospace"
        font.pixelSize: 12
    }
    HostActionButton {
        objectName: "copyAddressButton"
        text: "复制地址"
        onClicked: SettingsViewRules.copyText(root.address)
    }
}
