pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A titled group whose content shows only while it is expanded; the title row toggles it.
// The owner keeps `expanded` (bind it to the page's flag and follow `toggled`), so the state
// outlives the group when the page rebuilds it.
ColumnLayout {
    id: root

    property string title
    property bool expanded: false
    default property alias content: body.data

    signal toggled(bool expanded)

    spacing: 0

    Item {
        objectName: root.objectName !== "" ? root.objectName + "Header" : ""
        Layout.fillWidth: true
        implicitHeight: header.implicitHeight + 4
        Accessible.role: Accessible.Button
        Accessible.name: root.title
        Accessible.onPressAction: root.toggle()

        Row {
            id: header
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            HostSymbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: root.expanded ? "chevron.down" : "chevron.right"
                size: 14
                color: HostPalette.secondaryText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.enabled
            cursorShape: Qt.PointingHandCursor
            onClicked: root.toggle()
        }
    }
    ColumnLayout {
        id: body
        objectName: root.objectName !== "" ? root.objectName + "Content" : ""
        Layout.fillWidth: true
        visible: root.expanded
        spacing: 0
    }

    function toggle() {
        root.toggled(!root.expanded);
    }
}
