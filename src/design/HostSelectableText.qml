pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// Text from outside that the user may select and copy (unless `selectable` is off).
TextEdit {
    property bool selectable: true

    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: selectable
    activeFocusOnPress: selectable
    wrapMode: TextEdit.Wrap
    color: HostPalette.secondaryText
    selectionColor: HostPalette.accent
    selectedTextColor: HostPalette.surfaceBackground
    font.pixelSize: 12
}
