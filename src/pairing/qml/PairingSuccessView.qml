pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// A finished pairing: the device, the grant that took effect, and the ways on.
Item {
    id: root

    required property PairingPageModel page
    signal devices()

    implicitHeight: Math.max(332, column.implicitHeight + 60)

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: root.width - 60
        spacing: 22

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 70
            implicitHeight: 70
            radius: 35
            readonly property color tone: HostPalette.successText
            color: Qt.rgba(tone.r, tone.g, tone.b, 0.08)
            HostSymbol {
                anchors.centerIn: parent
                symbol: "checkmark"
                size: 30
                color: HostPalette.successText
            }
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "配对成功"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
        ColumnLayout {
            objectName: "successDetails"
            Layout.fillWidth: true
            visible: root.page.successDetails.length > 0
            spacing: 6
            Repeater {
                model: root.page.successDetails
                delegate: TextEdit {
                    required property string modelData
                    required property int index
                    objectName: "successLine" + index
                    Layout.fillWidth: true
                    horizontalAlignment: TextEdit.AlignHCenter
                    text: modelData
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: index === 0
                    wrapMode: TextEdit.Wrap
                    color: HostPalette.secondaryText
                    selectionColor: HostPalette.accent
                    font.pixelSize: 13
                }
            }
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            spacing: 10
            HostActionButton {
                objectName: "viewDevices"
                prominent: true
                text: "查看设备授权"
                symbol: "iphone"
                onClicked: root.devices()
            }
            HostActionButton {
                objectName: "pairAgain"
                text: "再次配对"
                symbol: "qrcode"
                enabled: !root.page.isCreatingPairing
                onClicked: root.page.pairAgain()
            }
        }
    }
}
