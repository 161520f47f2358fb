pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// One entry of a HostMenu; `destructive` draws its title in the error colour, `detail` adds a
// smaller line under the title (in `detailColor`). Texts wrap within the menu's width rather
// than being cut; a detail wraps at 260 pt at most, so that it does not widen the menu alone.
MenuItem {
    id: item

    property bool destructive: false
    property string detail: ""
    property color detailColor: HostPalette.secondaryText

    implicitHeight: visible ? Math.max(30, implicitContentHeight + topPadding + bottomPadding) : 0
    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    font.pixelSize: 13
    opacity: enabled ? 1 : 0.45

    contentItem: Item {
        implicitWidth: Math.max(title.implicitWidth, detailText.visible ? Math.min(detailText.implicitWidth, 260) : 0)
        implicitHeight: lines.height

        Column {
            id: lines
            width: parent.width
            y: Math.max(0, (parent.height - height) / 2)
            spacing: 2

            Text {
                id: title
                objectName: "menuItemTitle"
                width: parent.width
                text: item.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: item.font
                color: item.destructive ? HostPalette.error : HostPalette.primaryText
            }
            Text {
                id: detailText
                objectName: "menuItemDetail"
                visible: item.detail !== ""
                width: parent.width
                text: item.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: item.detailColor
                font.pixelSize: 11
            }
        }
    }
    background: Rectangle {
        radius: 5
        color: item.highlighted ? HostPalette.accentBackground : "transparent"
    }
}
