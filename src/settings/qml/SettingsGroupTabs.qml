pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The row of group tabs. Clicks and the left and right arrows go to the page model, which
// decides the shown group; keyboard focus follows the model's focused group.
Item {
    id: root

    required property QtObject page

    implicitHeight: row.implicitHeight + 2
    Accessible.role: Accessible.PageTabList
    Accessible.name: "设置分组"

    function focusTab() {
        for (let i = 0; i < tabs.count; ++i) {
            const tab = tabs.itemAt(i)
            if (tab && tab.title === root.page.focusedGroup && !tab.activeFocus)
                tab.forceActiveFocus()
        }
    }

    Connections {
        target: root.page
        function onFocusedGroupChanged() { root.focusTab() }
    }

    Row {
        id: row
        spacing: 30

        Repeater {
            id: tabs
            model: root.page.tabs

            delegate: Item {
                id: tab

                required property string title
                required property bool selected
                required property bool dot
                readonly property bool isSelected: selected

                objectName: "groupTab_" + title
                implicitWidth: label.implicitWidth
                implicitHeight: label.implicitHeight + 26
                activeFocusOnTab: true

                Accessible.role: Accessible.PageTab
                Accessible.name: title
                Accessible.description: isSelected ? "已选择" : ""
                Accessible.selected: isSelected
                Accessible.onPressAction: root.page.selectGroup(title)
                Keys.onLeftPressed: function (event) { root.page.moveGroupSelection(-1); event.accepted = true }
                Keys.onRightPressed: function (event) { root.page.moveGroupSelection(1); event.accepted = true }

                RowLayout {
                    id: label
                    y: 13
                    spacing: 6

                    Text {
                        objectName: "groupTabTitle"
                        text: tab.title
                        textFormat: Text.PlainText
                        color: tab.isSelected ? HostPalette.accent : HostPalette.secondaryText
                        font.pixelSize: 13
                        font.weight: tab.isSelected ? Font.DemiBold : Font.Normal
                    }
                    Rectangle {
                        objectName: "groupTabDot"
                        visible: tab.dot
                        implicitWidth: 6
                        implicitHeight: 6
                        radius: 3
                        color: HostPalette.accent
                        Accessible.ignored: true
                    }
                }
                Rectangle {
                    objectName: "groupTabUnderline"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: tab.isSelected ? HostPalette.accent : "transparent"
                }
                TapHandler {
                    onTapped: root.page.selectGroup(tab.title)
                }
            }
        }
    }
    Rectangle {
        objectName: "groupTabsRule"
        y: row.height + 1
        width: root.width
        height: 1
        color: HostPalette.border
    }
}
