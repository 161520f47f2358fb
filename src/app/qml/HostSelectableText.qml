pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A wrapping line of the launch-issue screen; text from the platform can be selected.
TextEdit {
    Layout.fillWidth: true
    Layout.leftMargin: 32
    Layout.rightMargin: 32
    readOnly: true
    selectByMouse: selectable
    property bool selectable: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: HostPalette.primaryText
    selectionColor: HostPalette.accent
    selectedTextColor: HostPalette.surfaceBackground
    font.pixelSize: 13
    activeFocusOnPress: selectable
}
