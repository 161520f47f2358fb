pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// A symbol on a softly tinted rounded square; fills the frame it is given.
Item {
    id: root

    property string symbol
    property color color: HostPalette.accent

    implicitWidth: 58
    implicitHeight: 58

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.1)
    }
    HostSymbol {
        anchors.centerIn: parent
        symbol: root.symbol
        size: 23
        color: root.color
    }
}
