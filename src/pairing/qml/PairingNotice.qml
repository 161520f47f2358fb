pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The pairing page's notice: an icon, a title and a wrapping message in one tint (the accent, or
// the warning colour when `warning`). Standalone, it is a callout on the matching background;
// `trailing` holds a row's button.
Rectangle {
    id: root

    property bool warning: false
    readonly property color tint: warning ? HostPalette.warning : HostPalette.accent
    property string title
    property string message
    property bool standalone: true
    default property alias trailing: trailingHolder.data

    implicitWidth: row.implicitWidth + (standalone ? 32 : 0)
    implicitHeight: row.implicitHeight + (standalone ? 32 : 0)
    radius: 8
    color: !standalone ? "transparent" : (warning ? HostPalette.warningBackground : HostPalette.accentBackground)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: root.standalone ? 16 : 0
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 12

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                symbol: root.warning ? "exclamationmark.triangle" : "info.circle"
                size: 14
                color: root.tint
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 7

                Text {
                    objectName: "noticeTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.tint
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "noticeMessage"
                    Layout.fillWidth: true
                    text: root.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.tint
                    font.pixelSize: 12
                }
            }
        }
        Item {
            id: trailingHolder
            Layout.alignment: Qt.AlignVCenter
            visible: children.length > 0
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
        }
    }
}
