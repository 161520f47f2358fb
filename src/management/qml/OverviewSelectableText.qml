pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// Text from outside that the user may select and copy.
TextEdit {
    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    color: HostPalette.secondaryText
    selectionColor: HostPalette.accent
    selectedTextColor: HostPalette.surfaceBackground
    font.pixelSize: 12
}
