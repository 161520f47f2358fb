pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A switch with its label, editing a draft of the settings model.
RowLayout {
    id: root

    property string text
    property bool value
    property alias switchName: toggle.objectName
    signal changeRequested(bool wanted)

    spacing: 10

    Text {
        text: root.text
        textFormat: Text.PlainText
        color: HostPalette.primaryText
        font.pixelSize: 13
    }
    SettingsSwitch {
        id: toggle
        value: root.value
        Accessible.name: root.text
        onChangeRequested: function (wanted) { root.changeRequested(wanted) }
    }
}
