pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// A notice of the Codex page: icon, title and message in colour C on C at 8 % opacity.
Rectangle {
    id: root

    property bool success: false
    property string title
    property string message
    property color tone: HostPalette.accent

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 28
    radius: 8
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.08)

    RowLayout {
        id: row
        x: 14
        y: 14
        width: root.width - 28
        spacing: 10

        HostSymbol {
            Layout.alignment: Qt.AlignTop
            symbol: root.success ? "checkmark.circle" : "info.circle"
            size: 13
            color: root.tone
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
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: root.tone
            }
            Text {
                objectName: "noticeMessage"
                Layout.fillWidth: true
                visible: root.message !== ""
                text: root.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: root.tone
            }
        }
    }
}
