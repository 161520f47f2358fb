import QtQuick
import Pylora.Design
import Pylora.Settings

// The connection addresses of one card, each a line of plain text with its copy button. One
// selectable text serves the whole list: it lies over the address under the pointer and stays
// there while it holds a selection or the focus. A text document per address made long lists
// slow to open.
Item {
    id: root

    required property var addresses
    // The row the selectable text lies over.
    property Item selectedRow: null
    property bool holding: false
    readonly property Item pointedRow: hover.hovered ? rows.childAt(hover.point.position.x, hover.point.position.y) : null

    implicitHeight: rows.implicitHeight
    onPointedRowChanged: if (!holding && pointedRow !== null) selectedRow = pointedRow

    HoverHandler {
        id: hover
    }
    Column {
        id: rows
        width: root.width
        spacing: 8

        Repeater {
            model: root.addresses

            SettingsAddressRow {
                required property string modelData
                width: rows.width
                address: modelData
                covered: root.selectedRow === this
            }
        }
    }
    Loader {
        readonly property Item text: root.selectedRow ? root.selectedRow.textItem : null
        active: text !== null
        x: text ? text.x + root.selectedRow.x : 0
        y: text ? text.y + root.selectedRow.y : 0
        width: text ? text.width : 0
        height: text ? text.height : 0
        sourceComponent: HostSelectableText {
            objectName: "addressSelectableText"
            text: root.selectedRow ? root.selectedRow.address : ""
            wrapMode: TextEdit.WrapAnywhere
            color: HostPalette.primaryText
            font.family: "monospace"
            font.pixelSize: 12
            onSelectedTextChanged: root.holding = selectedText !== "" || activeFocus
            onActiveFocusChanged: root.holding = selectedText !== "" || activeFocus
        }
    }
}
