pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// Same-network pairing: the detected address and its menu, the custom address, and generate.
Item {
    id: root

    required property PairingPageModel page

    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 20

        ColumnLayout {
            spacing: 8
            Text {
                text: "在同一网络中配对"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                text: "适合 Mac 与 iPhone 连接同一 Wi-Fi 或 VPN。"
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
        }

        RowLayout {
            objectName: "addressRow"
            Layout.fillWidth: true
            visible: root.page.detectedEndpointRows.count > 0
            spacing: 14

            PairingSectionTile {
                symbol: "wifi"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                TextEdit {
                    objectName: "endpointHost"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.page.endpointHost
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: HostPalette.primaryText
                    selectionColor: HostPalette.accent
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "endpointCaption"
                    Layout.fillWidth: true
                    text: root.page.endpointCaption
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: HostPalette.secondaryText
                    font.pixelSize: 12
                }
            }
            HostLinkButton {
                minimumHeight: 22
                id: menuButton
                objectName: "addressMenuButton"
                Layout.leftMargin: 12
                text: "选择其他网络地址"
                symbol: "chevron.down"
                tint: HostPalette.primaryText
                padding: 9
                onClicked: addressMenu.open()

                HostMenu {
                    id: addressMenu
                    Repeater {
                        model: root.page.detectedEndpointRows
                        delegate: HostMenuItem {
                            required property string endpointId
                            required property string menuTitle
                            required property string caution
                            objectName: "addressMenuItem_" + endpointId
                            text: menuTitle
                            detail: caution
                            detailColor: HostPalette.warning
                            onTriggered: root.page.chooseEndpoint(endpointId)
                        }
                    }
                }
            }
        }
        HostNotice {
            form: NoticeForm.Callout
            objectName: "noAddressNotice"
            Layout.fillWidth: true
            visible: root.page.detectedEndpointRows.count === 0
            style: NoticeStyle.Warning
            title: "未检测到可用地址"
            message: "请确认网络连接，或填写可被 iPhone 访问的地址。"
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            HostLinkButton {
                minimumHeight: 22
                objectName: "customAddressToggle"
                text: "自定义连接地址"
                symbol: root.page.isEditingAddress ? "chevron.up" : "chevron.down"
                tint: HostPalette.secondaryText
                onClicked: root.page.isEditingAddress = !root.page.isEditingAddress
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                visible: root.page.isEditingAddress
                spacing: 8

                HostTextField {
                    objectName: "customAddressField"
                    Layout.fillWidth: true
                    text: root.page.endpoint
                    placeholderText: "ws://Mac局域网地址:" + root.page.port + "/v1/session"
                    font.family: "monospace"
                    padding: 10
                    leftPadding: 10
                    rightPadding: 10
                    invalid: root.page.endpointError !== ""
                    Accessible.name: "自定义连接地址"
                    onTextEdited: root.page.endpoint = text
                }
                Text {
                    objectName: "endpointError"
                    Layout.fillWidth: true
                    visible: root.page.endpointError !== ""
                    text: root.page.endpointError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.error
                    font.pixelSize: 12
                }
                Text {
                    objectName: "endpointCaution"
                    Layout.fillWidth: true
                    visible: root.page.endpointCaution !== ""
                    text: root.page.endpointCaution
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.warning
                    font.pixelSize: 12
                }
                Text {
                    Layout.fillWidth: true
                    text: root.page.endpointError !== "" ? "例如：ws://192.168.1.10:" + root.page.port + "/v1/session"
                                                         : "支持 ws:// 或 wss://，路径应为 /v1/session。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.secondaryText
                    font.pixelSize: 12
                }
                HostActionButton {
                    objectName: "detectAgain"
                    Layout.topMargin: 2
                    text: "重新自动检测"
                    symbol: "arrow.clockwise"
                    onClicked: root.page.detectAgain()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Text {
                Layout.fillWidth: true
                text: "二维码仅用于本次设备授权。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
            HostActionButton {
                objectName: "generateLocal"
                prominent: true
                text: "生成局域网二维码"
                symbol: "qrcode"
                enabled: root.page.generateLocalEnabled
                onClicked: root.page.generateLocal()
            }
        }
        Text {
            objectName: "generateLocalReason"
            Layout.fillWidth: true
            Layout.topMargin: -12
            visible: text !== ""
            text: root.page.generateLocalReason
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
}
