import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A monospaced value the user can select and copy.
TextEdit {
    Layout.fillWidth: true
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.WrapAnywhere
    color: HostPalette.primaryText
    selectionColor: HostPalette.accentBackground
    selectedTextColor: HostPalette.primaryText
    font.family: "monospace"
    font.pixelSize: 12
}
