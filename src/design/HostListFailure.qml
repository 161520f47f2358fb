pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A failed load in a list: what failed, the error text (selectable), and "重试" when `retry` is set.
Rectangle {
    id: root

    property string title
    property string message
    property var retry: null
    property bool isRetrying: false

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 32
    radius: 8
    color: Qt.rgba(HostPalette.error.r, HostPalette.error.g, HostPalette.error.b, 0.08)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 12

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                symbol: "exclamationmark.triangle"
                size: 15
                color: HostPalette.error
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 7

                Text {
                    objectName: "failureTitle"
                    Layout.fillWidth: true
                    text: root.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.error
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                TextEdit {
                    objectName: "failureMessage"
                    Layout.fillWidth: true
                    text: root.message
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: HostPalette.error
                    selectionColor: HostPalette.accent
                    selectedTextColor: HostPalette.surfaceBackground
                    font.pixelSize: 12
                }
            }
        }
        HostActionButton {
            objectName: "failureRetry"
            visible: typeof root.retry === "function"
            enabled: !root.isRetrying
            text: "重试"
            symbol: "arrow.clockwise"
            onClicked: root.retry()
        }
    }
}
