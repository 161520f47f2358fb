pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// A capsule with a symbol and a short state text, tinted with one colour.
Item {
    id: root

    property string title
    property string symbol
    property color color: HostPalette.secondaryText

    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 10

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.12)
    }
    Row {
        id: row
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.symbol
            size: 11
            color: root.color
        }
        Text {
            objectName: "badgeTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            color: root.color
            font.pixelSize: 10
            font.weight: Font.DemiBold
        }
    }
}
