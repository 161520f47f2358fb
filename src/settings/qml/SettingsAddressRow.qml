import QtQuick
import Pylora.Design
import Pylora.Settings

// One connection address, selectable, with its copy button. The address is drawn as plain
// text; the selectable text is made only while the pointer is over the row or it holds a
// selection, since a list of many text documents makes the group slow to open.
Item {
    id: root

    required property string address
    // The selectable text holds a selection or the focus.
    property bool holding: false

    implicitHeight: Math.max(addressText.implicitHeight, copyButton.implicitHeight)

    Text {
        id: addressText
        objectName: "addressText"
        anchors.left: parent.left
        anchors.right: copyButton.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: !selectable.active
        text: root.address
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        color: HostPalette.primaryText
        font.family: "monospace"
        font.pixelSize: 12
    }
    HoverHandler {
        id: hover
    }
    Loader {
        id: selectable
        anchors.fill: addressText
        active: hover.hovered || root.holding
        sourceComponent: HostSelectableText {
            objectName: "addressSelectableText"
            text: root.address
            wrapMode: TextEdit.WrapAnywhere
            color: HostPalette.primaryText
            font.family: "monospace"
            font.pixelSize: 12
            onSelectedTextChanged: root.holding = selectedText !== "" || activeFocus
            onActiveFocusChanged: root.holding = selectedText !== "" || activeFocus
        }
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
