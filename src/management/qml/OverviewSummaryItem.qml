pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// One column of the connection summary: a labelled value over a one-line detail.
ColumnLayout {
    id: root

    property string title
    property string symbol
    property string value
    property string detail

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.alignment: Qt.AlignTop
    spacing: 8

    Row {
        spacing: 4

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 11
        }
        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.symbol
            size: 12
            color: HostPalette.secondaryText
        }
    }
    Text {
        objectName: "summaryValue"
        Layout.fillWidth: true
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.primaryText
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "summaryDetail"
        Layout.fillWidth: true
        text: root.detail
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        maximumLineCount: 1
        color: HostPalette.secondaryText
        font.pixelSize: 11

        HoverHandler {
            id: hover
        }
        ToolTip.visible: hover.hovered
        ToolTip.text: root.detail
        ToolTip.delay: 600
    }
}
