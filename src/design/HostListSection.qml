pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A list card: title and subtitle, a refresh spinner and a badge on the right, a divider,
// then the rows (default property).
Item {
    id: root

    property string title
    property string subtitle
    property string badge
    property bool isRefreshing: false
    default property alias content: body.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    clip: true

    HostSurface {
        anchors.fill: parent

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                spacing: 16

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Text {
                        objectName: "sectionTitle"
                        Layout.fillWidth: true
                        text: root.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HostPalette.primaryText
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "sectionSubtitle"
                        Layout.fillWidth: true
                        text: root.subtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HostPalette.secondaryText
                        font.pixelSize: 12
                    }
                }
                HostSpinner {
                    objectName: "sectionSpinner"
                    visible: root.isRefreshing
                    size: 16
                    Accessible.name: HostDesign.listSectionRefreshLabel(root.title)
                }
                HostStatusBadge {
                    objectName: "sectionBadge"
                    visible: root.badge !== ""
                    title: root.badge
                    symbol: "circle.fill"
                    color: HostPalette.secondaryText
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: HostPalette.border
            }
            ColumnLayout {
                id: body
                Layout.fillWidth: true
                spacing: 0
            }
        }
    }
}
