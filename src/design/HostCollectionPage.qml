pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// The frame of a content page: the page's toolbar (`toolbar`, a HostToolbarActions) in a bar
// that stays at the top, and under it the scrolling title, subtitle and content (default
// property) in a column of at most 960 pt at the leading side.
Item {
    id: root

    property string title
    property string subtitle
    default property alias content: contentColumn.data
    property alias toolbar: toolbarRow.data
    readonly property int margin: HostDesign.collectionPageMargin(width)
    readonly property bool hasToolbar: toolbarRow.children.length > 0

    Rectangle {
        anchors.fill: parent
        color: HostPalette.windowBackground
    }

    // The content scrolls under nothing: the bar is above the scroller, not over it.
    Rectangle {
        id: bar
        objectName: "pageToolbar"
        width: root.width
        height: root.hasToolbar ? 56 : 0
        visible: root.hasToolbar
        color: HostPalette.windowBackground

        RowLayout {
            id: toolbarRow
            x: root.margin
            width: HostDesign.collectionPageColumnWidth(root.width)
            height: parent.height
            // The one child, a HostToolbarActions, sits at the trailing end at its ideal size.
            layoutDirection: Qt.RightToLeft
        }
        Rectangle {
            objectName: "pageToolbarDivider"
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: HostPalette.border
            visible: scroller.contentY > 0
        }
    }

    Flickable {
        id: scroller
        objectName: "pageScroller"
        y: bar.height
        width: root.width
        height: root.height - bar.height
        contentWidth: width
        contentHeight: column.y + column.implicitHeight + root.margin
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        clip: true

        // Shown only when the content overflows, and then always, so that it tells there is more.
        ScrollBar.vertical: HostScrollBar {
            objectName: "pageScrollBar"
        }

        ColumnLayout {
            id: column
            objectName: "pageColumn"
            x: root.margin
            y: root.hasToolbar ? 8 : root.margin
            width: HostDesign.collectionPageColumnWidth(root.width)
            spacing: 18

            ColumnLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                spacing: 10

                Text {
                    objectName: "pageTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.primaryText
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "pageSubtitle"
                    Layout.fillWidth: true
                    text: root.subtitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.secondaryText
                    font.pixelSize: 13
                }
            }
            ColumnLayout {
                id: contentColumn
                Layout.fillWidth: true
                spacing: 18
            }
        }
    }
}
