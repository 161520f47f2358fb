pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// One settings notice: its symbol, title and message in the kind's colour.
Rectangle {
    id: root

    required property var notice
    readonly property color tint: SettingsViewRules.noticeColor(root.notice.kind, HostPalette.dark)

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 28
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.08)

    RowLayout {
        id: row
        x: 14
        y: 14
        width: root.width - 28
        spacing: 10

        HostSymbol {
            Layout.alignment: Qt.AlignTop
            symbol: SettingsViewRules.noticeSymbol(root.notice.kind)
            size: 13
            color: root.tint
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7

            Text {
                objectName: "noticeTitle"
                Layout.fillWidth: true
                text: root.notice.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.tint
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "noticeMessage"
                Layout.fillWidth: true
                text: root.notice.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.tint
                font.pixelSize: 12
            }
        }
    }
}
