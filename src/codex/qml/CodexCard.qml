pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// One section of a tab on the card surface, padded 20; cards side by side are equally tall.
HostSurface {
    id: root

    default property alias rows: column.data

    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.alignment: Qt.AlignTop
    Layout.preferredWidth: 100 // equal shares beside each other
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 18
    }
}
