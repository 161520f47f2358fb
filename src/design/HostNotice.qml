pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A tinted notice: the style's symbol, a title and an optional selectable message.
Rectangle {
    id: root

    property string title
    property string message
    property int style: NoticeStyle.Information
    readonly property color tone: HostDesign.noticeColor(style, HostPalette.dark)

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 24
    radius: 10
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.09)
    border.width: 1
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.18)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        HostSymbol {
            objectName: "noticeSymbol"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            symbol: HostDesign.noticeSymbol(root.style)
            size: 14
            color: root.tone
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3

            Text {
                objectName: "noticeTitle"
                Layout.fillWidth: true
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.primaryText
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "noticeMessage"
                Layout.fillWidth: true
                visible: root.message !== ""
                text: root.message
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: HostPalette.secondaryText
                selectionColor: HostPalette.accent
                selectedTextColor: HostPalette.surfaceBackground
                font.pixelSize: 10
            }
        }
    }
}
