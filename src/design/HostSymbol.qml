pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// One named symbol of the icon font, in a square of `size`.
Item {
    id: root

    property string symbol
    property real size: 13
    property color color: HostPalette.primaryText

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Text {
        anchors.centerIn: parent
        text: HostSymbols.glyph(root.symbol)
        textFormat: Text.PlainText
        color: root.color
        font.family: HostSymbols.fontFamily
        font.pixelSize: root.size
        renderType: Text.QtRendering
    }
}
