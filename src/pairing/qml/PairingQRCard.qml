pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// The one-time code on show: the QR image (drawn from an opaque key, never from the payload),
// its scope and connection, the steps on the iPhone, and regenerate.
Item {
    id: root

    required property PairingPageModel page
    property bool compact: false

    implicitHeight: upper.implicitHeight + footer.implicitHeight

    Item {
        id: upper
        readonly property int pad: root.compact ? 20 : 26
        width: root.width
        implicitHeight: upperRow.implicitHeight + 2 * pad

    RowLayout {
        id: upperRow
        x: upper.pad
        y: upper.pad
        width: upper.width - 2 * upper.pad
        spacing: root.compact ? 28 : 52

        ColumnLayout {
            id: codeColumn
            Layout.alignment: Qt.AlignTop
            spacing: 12

            Rectangle {
                objectName: "qrBox"
                implicitWidth: 252
                implicitHeight: 252
                radius: 12
                color: "white"
                border.width: 1
                border.color: HostPalette.border

                Image {
                    objectName: "qrImage"
                    // Whole device pixels per module, so every module is drawn the same size;
                    // the image comes at one pixel per module.
                    readonly property real ratio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
                    readonly property real modulePixels: implicitWidth > 0 ? Math.max(1, Math.floor(220 * ratio / implicitWidth)) / ratio : 1
                    anchors.centerIn: parent
                    width: implicitWidth * modulePixels
                    height: implicitHeight * modulePixels
                    visible: root.page.qrImageSource !== ""
                    source: root.page.qrImageSource
                    smooth: false
                    mipmap: false
                    cache: false
                    fillMode: Image.Stretch
                    // A fixed label only: the code itself is a secret.
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "一次性配对二维码"
                }
                ColumnLayout {
                    anchors.centerIn: parent
                    width: 200
                    visible: root.page.qrImageSource === ""
                    spacing: 20
                    HostSpinner {
                        objectName: "qrSpinner"
                        Layout.alignment: Qt.AlignHCenter
                        visible: !root.page.qrFailed
                        size: 32
                    }
                    HostSymbol {
                        Layout.alignment: Qt.AlignHCenter
                        visible: root.page.qrFailed
                        symbol: "exclamationmark.triangle"
                        size: 28
                        color: HostPalette.valueOf(ColorRole.Error, false)
                    }
                    Text {
                        objectName: "qrPlaceholder"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: root.page.qrPlaceholder
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Qt.rgba(0.4, 0.44, 0.5, 1)
                        font.pixelSize: 12
                    }
                }
            }
            Text {
                objectName: "qrCaption"
                Layout.alignment: Qt.AlignHCenter
                text: root.page.qrCaption
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 11
            }
        }

        ColumnLayout {
            id: statusColumn
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 16

            Row {
                spacing: 8
                HostStatusBadge {
                    objectName: "qrBadge"
                    title: root.page.qrBadge
                    symbol: "circle.fill"
                    color: HostPalette.accent
                }
                HostStatusBadge {
                    title: root.page.methodTitle
                    symbol: "circle.fill"
                    color: HostPalette.secondaryText
                }
            }
            Text {
                objectName: "qrTitle"
                Layout.fillWidth: true
                text: root.page.qrTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.primaryText
                font.pixelSize: root.compact ? 20 : 22
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                visible: root.page.qrScanGuidance
                text: "配对完成后，二维码会自动收起。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
            Text {
                objectName: "scopeLine"
                Layout.fillWidth: true
                visible: root.page.scopeLine !== ""
                text: root.page.scopeLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
            ColumnLayout {
                objectName: "scanSteps"
                Layout.fillWidth: true
                visible: root.page.qrScanGuidance
                spacing: 16
                Repeater {
                    model: ["在 iPhone 上打开 Pylora。", "选择“添加 Mac”，扫描左侧二维码。", "等待设备完成授权。"]
                    delegate: RowLayout {
                        id: step
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: 21
                            implicitHeight: 21
                            radius: 10.5
                            color: HostPalette.accentBackground
                            Text {
                                anchors.centerIn: parent
                                text: String(step.index + 1)
                                textFormat: Text.PlainText
                                color: HostPalette.accent
                                font.pixelSize: 11
                                font.weight: Font.Medium
                            }
                        }
                        Text {
                            Layout.fillWidth: true
                            Layout.topMargin: 2
                            text: step.modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: HostPalette.primaryText
                            font.pixelSize: 13
                        }
                    }
                }
            }
            HostNotice {
                objectName: "screenshotWarning"
                form: NoticeForm.Callout
                Layout.fillWidth: true
                visible: root.page.qrScanGuidance
                style: NoticeStyle.Warning
                title: "请勿截图或转发"
                message: "二维码可授权 iPhone 连接这台 Mac。"
            }
        }
    }
    }

    Rectangle {
        id: footer
        y: upper.implicitHeight
        width: root.width
        implicitHeight: footerRow.implicitHeight + 36
        color: HostPalette.windowBackground
        radius: 12
        Rectangle {
            // Square top corners: the band only rounds where the card does.
            width: parent.width
            height: parent.radius
            color: parent.color
        }

        RowLayout {
            id: footerRow
            x: 18
            y: 18
            width: parent.width - 36
            TextEdit {
                objectName: "connectionSummary"
                Layout.fillWidth: true
                text: root.page.connectionSummary
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: HostPalette.secondaryText
                selectionColor: HostPalette.accent
                font.pixelSize: 11
                clip: true
                Layout.maximumHeight: 2 * 15
            }
            HostLinkButton {
                minimumHeight: 22
                objectName: "regenerateButton"
                text: "重新生成"
                symbol: "arrow.clockwise"
                enabled: !root.page.isCreatingPairing
                onClicked: root.page.regenerate()
            }
        }
    }
}
