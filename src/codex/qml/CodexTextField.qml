pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// A rounded text field in the fixed-width font, for key paths, JSON values and names.
HostTextField {
    Layout.fillWidth: true
    font: CodexViewSupport.fixedFont
}
