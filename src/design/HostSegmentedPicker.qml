pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// A row of mutually exclusive choices of equal width. It shows `currentIndex` and reports a
// choice through `activated`; the owner stores it and the index follows from its model.
FocusScope {
    id: root

    property var titles: []
    property int currentIndex: -1
    property string accessibleName
    signal activated(int index)

    implicitWidth: 300
    implicitHeight: 28
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.55

    Accessible.role: Accessible.PageTabList
    Accessible.name: root.accessibleName

    Keys.onLeftPressed: if (root.currentIndex > 0) root.activated(root.currentIndex - 1)
    Keys.onRightPressed: if (root.currentIndex < root.titles.length - 1) root.activated(root.currentIndex + 1)

    Rectangle {
        anchors.fill: parent
        radius: 7
        color: HostPalette.windowBackground
        border.width: 1
        border.color: root.activeFocus ? HostPalette.accent : HostPalette.border
    }
    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: root.titles

            delegate: Rectangle {
                id: segment

                required property int index
                required property string modelData
                readonly property bool selected: segment.index === root.currentIndex

                objectName: "segment" + segment.index
                width: (root.width - 4) / Math.max(1, root.titles.length)
                height: root.height - 4
                radius: 5
                color: segment.selected ? HostPalette.accentBackground : "transparent"

                Accessible.role: Accessible.PageTab
                Accessible.name: segment.modelData
                Accessible.checkable: true
                Accessible.checked: segment.selected

                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    text: segment.modelData
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    color: segment.selected ? HostPalette.accent : HostPalette.primaryText
                    font.pixelSize: 12
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                }
                // A thin divider between two unselected neighbours.
                Rectangle {
                    visible: segment.index > 0 && !segment.selected && segment.index - 1 !== root.currentIndex
                    x: 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: 1
                    height: parent.height - 10
                    color: HostPalette.border
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.forceActiveFocus()
                        if (!segment.selected)
                            root.activated(segment.index)
                    }
                }
            }
        }
    }
}
