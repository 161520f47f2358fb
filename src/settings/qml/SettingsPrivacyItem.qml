pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// One explanatory item of the privacy card: a title over its text.
ColumnLayout {
    id: root

    property string title
    property string text

    Layout.fillWidth: true
    spacing: 8

    FontMetrics {
        id: body
        font.pixelSize: 13
    }
    Text {
        objectName: "privacyItemTitle"
        Layout.fillWidth: true
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.primaryText
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "privacyItemText"
        Layout.fillWidth: true
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 13
        // Three points of extra space between lines.
        lineHeightMode: Text.FixedHeight
        lineHeight: body.height + 3
    }
}
