pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// The 58 pt tile at the head of a transport section.
Rectangle {
    property alias symbol: glyph.symbol

    implicitWidth: 58
    implicitHeight: 58
    radius: 16
    color: HostPalette.accentBackground

    HostSymbol {
        id: glyph
        anchors.centerIn: parent
        size: 27
        color: HostPalette.accent
    }
}
