pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The title and subtitle at the top of the overview's cards.
ColumnLayout {
    id: root

    property string title
    property string subtitle

    Layout.fillWidth: true
    spacing: 7

    Text {
        objectName: "sectionHeaderTitle"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.primaryText
        font.pixelSize: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    Text {
        objectName: "sectionHeaderSubtitle"
        Layout.fillWidth: true
        text: root.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 12
    }
}
