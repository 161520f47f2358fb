pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// The scrolling frame of a content page: a title, a subtitle and the page's content
// (default property) in a column of at most 960 pt at the leading side.
Item {
    id: root

    property string title
    property string subtitle
    default property alias content: contentColumn.data
    readonly property int margin: HostDesign.collectionPageMargin(width)

    Rectangle {
        anchors.fill: parent
        color: HostPalette.windowBackground
    }

    Flickable {
        id: scroller
        objectName: "pageScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * root.margin
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        clip: true

        // Shown only when the content overflows, and then always, so that it tells there is more.
        ScrollBar.vertical: ScrollBar {
            objectName: "pageScrollBar"
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        ColumnLayout {
            id: column
            objectName: "pageColumn"
            x: root.margin
            y: root.margin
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
