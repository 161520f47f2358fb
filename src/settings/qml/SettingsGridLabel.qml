import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The 130-point label column of the settings cards' grids.
Text {
    Layout.preferredWidth: 130
    Layout.alignment: Qt.AlignTop
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    color: HostPalette.primaryText
    font.pixelSize: 13
}
