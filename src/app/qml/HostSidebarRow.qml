pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design
import Pylora.Shell

// One page of the sidebar: its symbol and title, accent-coloured while selected.
Item {
    id: row

    required property string section
    required property string title
    required property string symbol
    required property int symbolSize
    required property HostRootViewModel root

    readonly property bool selected: root.selection === section

    objectName: "sidebarRow_" + section
    implicitHeight: 38
    enabled: !root.rowsDisabled
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true
    focus: root.focusedSection === section

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: selected ? "已选择" : ""
    Accessible.onPressAction: root.selectSection(section)

    Connections {
        target: row.root
        function onFocusedSectionChanged() {
            if (row.root.focusedSection === row.section)
                row.forceActiveFocus()
        }
    }

    Keys.onUpPressed: root.moveSelection(true)
    Keys.onDownPressed: root.moveSelection(false)
    Keys.onSpacePressed: root.selectSection(section)
    Keys.onReturnPressed: root.selectSection(section)

    Row {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter

            HostSymbol {
                anchors.centerIn: parent
                symbol: row.symbol
                size: row.symbolSize
                color: row.selected ? HostPalette.accent : HostPalette.secondaryText
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: row.title
            textFormat: Text.PlainText
            color: row.selected ? HostPalette.accent : HostPalette.secondaryText
            font.pixelSize: 14
            font.weight: row.selected ? Font.DemiBold : Font.Normal
        }
    }

    TapHandler {
        onTapped: row.root.selectSection(row.section)
    }
}
