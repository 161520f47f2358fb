pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A card of the overview: the kit's surface around a padded column (default property).
Item {
    id: root

    property int padding: 20
    property int spacing: 20
    default property alias content: body.data

    Layout.fillWidth: true
    implicitWidth: body.implicitWidth + 2 * padding
    implicitHeight: body.implicitHeight + 2 * padding

    HostSurface {
        anchors.fill: parent

        ColumnLayout {
            id: body
            anchors.fill: parent
            anchors.margins: root.padding
            spacing: root.spacing
        }
    }
}
