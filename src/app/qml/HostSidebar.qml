pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design
import Pylora.Shell

// The sidebar: the app's name and this computer's, the three groups of pages, and the status
// area at the bottom.
Rectangle {
    id: sidebar

    required property HostRootViewModel root

    objectName: "sidebar"
    color: HostPalette.sidebarBackground

    // Scrolls the groups so that `row` shows whole: keyboard moves reach rows below the fold.
    function reveal(row) {
        const top = row.mapToItem(groupColumn, 0, 0).y
        if (top < groups.contentY)
            groups.contentY = top
        else if (top + row.height > groups.contentY + groups.height)
            groups.contentY = top + row.height - groups.height
    }

    Column {
        id: header

        x: 24
        y: 24
        width: sidebar.width - 48
        spacing: 12

        Text {
            width: parent.width
            height: 30
            verticalAlignment: Text.AlignVCenter
            text: "Pylora"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 22
            font.weight: Font.DemiBold
        }

        Row {
            width: parent.width
            spacing: 6

            HostSymbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "desktopcomputer"
                size: 13
                color: HostPalette.secondaryText
            }
            Text {
                id: deviceName
                objectName: "deviceName"
                width: parent.width - 19
                text: sidebar.root.deviceName
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 13
                elide: Text.ElideMiddle
                maximumLineCount: 1

                HoverHandler { id: nameHover }
                ToolTip.visible: nameHover.hovered && sidebar.root.deviceName !== ""
                ToolTip.text: sidebar.root.deviceName
            }
        }
    }

    Flickable {
        id: groups

        objectName: "sidebarGroups"
        y: header.y + header.height + 36
        width: sidebar.width
        height: statusArea.y - y
        contentHeight: groupColumn.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: HostScrollBar {
            objectName: "sidebarScrollBar"
        }

        Column {
            id: groupColumn

            x: 14
            width: groups.width - 28
            spacing: 26

            Repeater {
                model: sidebar.root.sidebarGroups

                Column {
                    id: group

                    required property var modelData

                    width: groupColumn.width
                    spacing: 10

                    Text {
                        leftPadding: 12
                        rightPadding: 12
                        text: group.modelData.title
                        textFormat: Text.PlainText
                        color: HostPalette.secondaryText
                        font.pixelSize: 11
                    }

                    Column {
                        width: parent.width
                        spacing: 4

                        Repeater {
                            model: group.modelData.rows

                            HostSidebarRow {
                                required property var modelData

                                width: group.width
                                section: modelData.section
                                title: modelData.title
                                symbol: modelData.symbol
                                symbolSize: modelData.symbolSize
                                root: sidebar.root
                                onActiveFocusChanged: {
                                    if (activeFocus)
                                        sidebar.reveal(this)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // Marks the fold while rows are hidden beneath the status area.
    Rectangle {
        objectName: "sidebarFold"
        y: statusArea.y - 1
        width: sidebar.width
        height: 1
        color: HostPalette.border
        visible: groups.contentY + groups.height < groups.contentHeight - 1
    }

    HostSidebarStatusArea {
        id: statusArea

        root: sidebar.root
        width: sidebar.width
        y: sidebar.height - height
    }
}
