pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// One settings notice: its symbol, title and message in the kind's colour.
Rectangle {
    id: root

    // A SettingsNotice, or undefined: then the notice hides.
    required property var notice
    readonly property bool present: root.notice !== undefined && root.notice !== null
    readonly property color tint: SettingsViewRules.noticeColor(root.present ? root.notice.kind : 0, HostPalette.dark)

    Layout.fillWidth: true
    visible: root.present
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
            symbol: SettingsViewRules.noticeSymbol(root.present ? root.notice.kind : 0)
            size: 13
            color: root.tint
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7

            Text {
                objectName: "noticeTitle"
                Layout.fillWidth: true
                text: root.present ? root.notice.title : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.tint
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "noticeMessage"
                Layout.fillWidth: true
                text: root.present ? root.notice.message : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: root.tint
                font.pixelSize: 12
            }
        }
    }
}
