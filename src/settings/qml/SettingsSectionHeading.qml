pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A card's title over its detail text.
ColumnLayout {
    id: root

    property string title
    property string detail
    // The width at which neither text wraps: the two-layout rows compare it with the card's.
    // Measured apart from the laid-out texts, whose widths follow the row's choice.
    readonly property real idealWidth: Math.ceil(Math.max(titleMetrics.advanceWidth, detail === "" ? 0 : detailMetrics.advanceWidth))

    spacing: 8

    TextMetrics {
        id: titleMetrics
        font: titleText.font
        text: root.title
    }
    TextMetrics {
        id: detailMetrics
        font: detailText.font
        text: root.detail
    }

    Text {
        id: titleText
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
        id: detailText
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
