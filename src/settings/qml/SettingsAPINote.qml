import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A card's explanatory line: 12 points, secondary colour, wrapping.
Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: HostPalette.secondaryText
    font.pixelSize: 12
}
