pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A page's toolbar buttons (HostToolbarButton), pushed to the trailing end of the toolbar.
RowLayout {
    id: root

    default property alias content: actions.data

    spacing: 0

    Item {
        Layout.fillWidth: true
    }
    Row {
        id: actions
        Layout.alignment: Qt.AlignVCenter
        spacing: 8
        Accessible.role: Accessible.Grouping
    }
}
