pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// The Route ID: monospaced, selectable, at most two lines with the middle left out, and a
// button beside it that copies the whole ID.
// Placed by hand, not by a row layout: the text's width follows the width the cell gives, and
// a layout whose children's sizes follow its own width runs its polish in a loop.
Item {
    id: root

    required property QtObject card

    // The copy button and the 8 points before it.
    readonly property real buttonRoom: copy.width + 8

    Layout.fillWidth: true
    implicitWidth: route.oneLine + buttonRoom
    implicitHeight: Math.max(route.height, copy.height)

    TextMetrics {
        id: metrics
        font: route.font
        text: root.card.routeId
        elide: Qt.ElideMiddle
        // Two lines of the cell, less the copy button.
        elideWidth: route.room * 2 - font.pixelSize
    }
    TextMetrics {
        id: whole
        font: route.font
        text: root.card.routeId
    }
    TextEdit {
        id: route
        objectName: "routeId"
        // As wide as the whole ID where the cell allows. An ID that needs two lines is cut in
        // half, so that no few characters sit alone on the second line; one too long for two
        // lines fills them both, its middle left out.
        readonly property real room: Math.max(root.width - root.buttonRoom, 24)
        readonly property real oneLine: Math.ceil(whole.advanceWidth) + 2
        readonly property real halfLine: Math.ceil(whole.advanceWidth / 2 + whole.advanceWidth / Math.max(root.card.routeId.length, 1)) + 2
        anchors.verticalCenter: parent.verticalCenter
        width: oneLine <= room || halfLine > room ? Math.min(oneLine, room) : halfLine
        readOnly: true
        selectByMouse: true
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.WrapAnywhere
        text: metrics.elidedText
        color: HostPalette.primaryText
        selectionColor: HostPalette.accentBackground
        selectedTextColor: HostPalette.primaryText
        font.family: "monospace"
        font.pixelSize: 12

        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered
        ToolTip.text: root.card.routeId
        ToolTip.delay: 600
    }
    ToolButton {
        id: copy
        objectName: "copyRouteId"
        x: route.width + 8
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 24
        implicitHeight: 24
        padding: 0
        flat: true
        Accessible.name: "复制 Route ID"
        ToolTip.visible: hovered
        ToolTip.text: "复制 Route ID"
        ToolTip.delay: 600
        onClicked: root.card.copyRouteId()
        contentItem: HostSymbol {
            symbol: "square.on.square"
            size: 14
            color: HostPalette.secondaryText
        }
        background: Item {}
    }
}
