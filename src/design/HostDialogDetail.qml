pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A framed box for details inside a HostDialog; spans the dialog's width.
Rectangle {
    id: root

    default property alias content: column.data

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 28
    implicitHeight: column.implicitHeight + 28
    radius: 7
    color: HostPalette.windowBackground
    border.width: 1
    border.color: HostPalette.border

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8
    }
}
