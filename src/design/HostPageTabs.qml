pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// The tab strip of a page. Picking a tab (click, or left/right arrow on a focused tab) asks
// for it through `selected`; the owner sets `selection`, so a binding to it stays in force.
Item {
    id: root

    property var items: []
    property var selection
    signal selected(var item)
    property var title: function (item) { return String(item) }
    property string accessibilityLabel
    // The item whose tab has keyboard focus; owned by the strip.
    property var focusedItem

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 4
    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibilityLabel

    function pick(item) {
        selected(item)
        focusedItem = item
        focusTab()
    }

    function step(delta) {
        const index = HostDesign.steppedTabIndex(items, selection, delta)
        if (index < 0)
            return
        selected(items[index])
        // Focus follows in a later turn, once the owner has settled the selection.
        Qt.callLater(function () {
            root.focusedItem = root.selection
            root.focusTab()
        })
    }

    // Gives keyboard focus to the tab of `focusedItem`.
    function focusTab() {
        const index = HostDesign.tabIndex(items, focusedItem)
        const tab = index < 0 ? null : tabs.itemAt(index)
        if (tab && !tab.activeFocus)
            tab.forceActiveFocus()
    }

    Row {
        id: row
        spacing: 26

        Repeater {
            id: tabs
            model: root.items

            delegate: Item {
                id: tab

                required property var modelData
                required property int index
                readonly property bool isSelected: HostDesign.tabIndex(root.items, root.selection) === index

                objectName: "tab" + index
                implicitWidth: label.implicitWidth
                implicitHeight: label.implicitHeight + 26
                activeFocusOnTab: true

                Accessible.role: Accessible.PageTab
                Accessible.name: label.text
                Accessible.description: HostDesign.tabAccessibleValue(isSelected)
                Accessible.selected: isSelected
                Accessible.onPressAction: root.pick(modelData)

                onActiveFocusChanged: {
                    if (activeFocus)
                        root.focusedItem = modelData
                    else if (HostDesign.tabIndex([root.focusedItem], modelData) === 0)
                        root.focusedItem = undefined
                }
                Keys.onLeftPressed: function (event) { root.step(-1); event.accepted = true }
                Keys.onRightPressed: function (event) { root.step(1); event.accepted = true }

                Text {
                    id: label
                    y: 13
                    text: root.title(tab.modelData)
                    textFormat: Text.PlainText
                    color: tab.isSelected ? HostPalette.accent : HostPalette.secondaryText
                    font.pixelSize: 13
                    font.weight: tab.isSelected ? Font.DemiBold : Font.Normal
                }
                Rectangle {
                    objectName: "tabUnderline"
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: tab.isSelected ? HostPalette.accent : "transparent"
                }
                TapHandler {
                    onTapped: root.pick(tab.modelData)
                }
            }
        }
    }
    Rectangle {
        objectName: "tabsBaseline"
        y: row.height
        width: root.width
        height: 1
        color: HostPalette.border
    }
}
