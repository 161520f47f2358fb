pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// Pairing through the relay: its state, and generate once it is online.
Item {
    id: root

    required property PairingPageModel page
    signal settings()

    implicitHeight: Math.max(360, column.implicitHeight + 60)

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: root.width - 60
        spacing: 18

        PairingSectionTile {
            Layout.alignment: Qt.AlignHCenter
            symbol: "globe"
        }
        Text {
            objectName: "relayTitle"
            Layout.alignment: Qt.AlignHCenter
            text: root.page.hasRelay ? "通过远程连接配对" : "先配置远程连接"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "远程连接让 iPhone 在蜂窝网络或其他 Wi-Fi 下连接这台 Mac。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
            TextEdit {
                objectName: "relayLine"
                Layout.fillWidth: true
                horizontalAlignment: TextEdit.AlignHCenter
                text: root.page.hasRelay ? root.page.relayBaseUrl : "尚未配置 Relay，不影响同一网络配对。"
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: root.page.hasRelay
                wrapMode: TextEdit.Wrap
                color: HostPalette.secondaryText
                selectionColor: HostPalette.accent
                font.pixelSize: 13
            }
        }
        HostActionButton {
            objectName: "relaySettingsButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            visible: !root.page.hasRelay
            prominent: true
            text: "前往设置"
            symbol: "arrow.right"
            onClicked: root.settings()
        }
        HostStatusBadge {
            objectName: "relayBadge"
            Layout.alignment: Qt.AlignHCenter
            visible: root.page.hasRelay
            title: root.page.relayStatusTitle
            symbol: root.page.relayStatusSymbol
            color: HostPalette.valueOf(root.page.relayStatusColor, HostPalette.dark)
        }
        Text {
            objectName: "relayWaiting"
            Layout.alignment: Qt.AlignHCenter
            visible: root.page.hasRelay && !root.page.relayOnline
            text: "等待 Relay 连接成功后，即可生成远程配对二维码。"
            textFormat: Text.PlainText
            color: HostPalette.warning
            font.pixelSize: 12
        }
        Row {
            Layout.alignment: Qt.AlignHCenter
            visible: root.page.hasRelay
            spacing: 10
            HostActionButton {
                objectName: "generateRemote"
                prominent: true
                text: "生成远程二维码"
                symbol: "qrcode"
                enabled: root.page.generateRemoteEnabled
                onClicked: root.page.generateRemote()
            }
            HostActionButton {
                text: "连接设置"
                onClicked: root.settings()
            }
        }
        Text {
            objectName: "generateRemoteReason"
            Layout.alignment: Qt.AlignHCenter
            visible: root.page.hasRelay && text !== ""
            text: root.page.generateRemoteReason
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
}
