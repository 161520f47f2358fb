pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A card's title over its detail text.
ColumnLayout {
    id: root

    property string title
    property string detail

    spacing: 8

    Text {
        objectName: "sectionTitle"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.primaryText
        font.pixelSize: 15
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    Text {
        objectName: "sectionDetail"
        Layout.fillWidth: true
        visible: root.detail !== ""
        text: root.detail
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 12
    }
}
