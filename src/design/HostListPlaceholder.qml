pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// What a list shows while it is empty or loading; the default property holds its action.
Item {
    id: root

    property string title
    property string message
    property string symbol
    property bool isLoading: false
    default property alias action: actionHolder.data

    implicitWidth: column.implicitWidth + 64
    implicitHeight: Math.max(280, column.implicitHeight + 64)

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.max(0, root.width - 64)
        spacing: 18

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 58
            implicitHeight: 58

            HostSpinner {
                objectName: "placeholderSpinner"
                anchors.centerIn: parent
                visible: root.isLoading
                size: 32
                Accessible.name: root.title
            }
            HostListIcon {
                objectName: "placeholderIcon"
                anchors.fill: parent
                visible: !root.isLoading
                symbol: root.symbol
                color: HostPalette.accent
            }
        }
        Text {
            objectName: "placeholderTitle"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: HostPalette.primaryText
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            id: messageText
            objectName: "placeholderMessage"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: HostPalette.secondaryText
            font.pixelSize: 13
            lineHeightMode: Text.FixedHeight
            lineHeight: Math.ceil(metrics.lineSpacing) + 5

            FontMetrics {
                id: metrics
                font: messageText.font
            }
        }
        Row {
            id: actionHolder
            Layout.alignment: Qt.AlignHCenter
            visible: children.length > 0
            spacing: 8
        }
    }
}
