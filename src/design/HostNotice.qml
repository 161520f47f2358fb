pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A notice: the style's symbol, a title and an optional message, drawn in one of the kit's
// forms (NoticeForm). `trailing` holds a button beside the texts, inside the notice's padding.
Rectangle {
    id: root

    property string title
    property string message
    property int style: NoticeStyle.Information
    property int form: NoticeForm.Box
    // A page whose Part names its own symbol rule sets it; otherwise the style's.
    property string symbol: HostDesign.noticeSymbol(style, form)
    default property alias trailing: trailingHolder.data

    readonly property bool box: form === NoticeForm.Box
    readonly property color tone: HostDesign.noticeColor(style, form, HostPalette.dark)
    readonly property int padding: box ? 12 : form === NoticeForm.Tinted ? 14 : 16

    implicitWidth: row.implicitWidth + 2 * padding
    implicitHeight: row.implicitHeight + 2 * padding
    radius: box ? 10 : 8
    color: HostDesign.noticeFill(style, form, HostPalette.dark)
    border.width: box ? 1 : 0
    border.color: HostDesign.noticeOutline(style, form, HostPalette.dark)

    RowLayout {
        id: row
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: root.form === NoticeForm.Callout ? 12 : 10

            HostSymbol {
                objectName: "noticeSymbol"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: root.box ? 1 : 0
                symbol: root.symbol
                size: root.form === NoticeForm.Tinted ? 13 : 14
                color: root.tone
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: root.box ? 3 : 7

                Text {
                    objectName: "noticeTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: root.box ? HostPalette.primaryText : root.tone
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
                    selectByMouse: root.box
                    activeFocusOnPress: root.box
                    wrapMode: TextEdit.Wrap
                    color: root.box ? HostPalette.secondaryText : root.tone
                    selectionColor: HostPalette.accent
                    selectedTextColor: HostPalette.surfaceBackground
                    font.pixelSize: root.box ? 10 : 12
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
