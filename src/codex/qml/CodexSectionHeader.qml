pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The head of a section: title with an optional trailing control, subtitle under it.
ColumnLayout {
    id: root

    property string title
    property string subtitle
    default property alias trailing: trailingHolder.data

    Layout.fillWidth: true
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: HostPalette.primaryText
        }
        Item {
            id: trailingHolder
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
    }
    Text {
        Layout.fillWidth: true
        text: root.subtitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: HostPalette.secondaryText
    }
}
