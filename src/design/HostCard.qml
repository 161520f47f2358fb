pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A page's card: a column of content padded on the kit's surface, as wide as its layout cell.
HostSurface {
    id: root

    default property alias content: column.data
    property int padding: 20
    property int spacing: 18

    Layout.fillWidth: true
    Layout.alignment: Qt.AlignTop
    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: root.spacing
    }
}
