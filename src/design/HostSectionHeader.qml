pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The head of a card or section: a title with an optional trailing control, the subtitle under
// it. Pages set the title's size, and whether a long title wraps or is elided.
ColumnLayout {
    id: root

    property string title
    property string subtitle
    property int titleSize: 14
    property bool titleWraps: true
    default property alias trailing: trailingHolder.data

    Layout.fillWidth: true
    spacing: 7

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Text {
            objectName: "sectionHeaderTitle"
            Layout.fillWidth: true
            text: root.title
            textFormat: Text.PlainText
            wrapMode: root.titleWraps ? Text.Wrap : Text.NoWrap
            elide: root.titleWraps ? Text.ElideNone : Text.ElideRight
            color: HostPalette.primaryText
            font.pixelSize: root.titleSize
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        Item {
            id: trailingHolder
            visible: children.length > 0
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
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
