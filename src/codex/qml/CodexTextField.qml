pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// A rounded text field in the fixed-width font, for key paths, JSON values and names.
TextField {
    Layout.fillWidth: true
    font: CodexViewSupport.fixedFont
    color: HostPalette.primaryText
    placeholderTextColor: HostPalette.secondaryText
    selectByMouse: true
    opacity: enabled ? 1 : 0.55
    background: Rectangle {
        implicitHeight: 28
        radius: 6
        color: HostPalette.surfaceBackground
        border.width: 1
        border.color: HostPalette.border
    }
}
