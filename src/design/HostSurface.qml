pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// A card: the surface fill behind the content and a 1 pt outline over it. It takes the implicit
// size of its first content item and neither pads nor clips.
Item {
    id: root

    default property alias content: holder.data
    property bool increasedContrast: false

    implicitWidth: holder.children.length > 0 ? holder.children[0].implicitWidth : 0
    implicitHeight: holder.children.length > 0 ? holder.children[0].implicitHeight : 0

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: HostPalette.surfaceBackground
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "surfaceOutline"
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: HostDesign.surfaceOutline(root.increasedContrast, HostPalette.dark)
    }
}
