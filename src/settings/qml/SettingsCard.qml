pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// One section of the settings page: its content padded by 20 points on a kit surface.
HostSurface {
    id: root

    default property alias body: column.data
    property int spacing: 18

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: root.spacing
    }
}
