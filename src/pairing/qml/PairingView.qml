pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// The pairing page: the transport tabs, then the setup (grant and transport sections), the
// QR card of a code in progress, or the success view, with the page's notices.
Item {
    id: view

    // Given by the shell: the root view model (models and navigation) and the page title.
    property var root: null
    property string title
    readonly property bool compact: width < 820
    readonly property int margin: compact ? 24 : 30
    property alias page: page

    objectName: "page_pairing"

    PairingPageModel {
        id: page
        active: view.visible
        model: view.root && view.root.managementModel ? view.root.managementModel : null
        lifecycleModel: view.root && view.root.lifecycleModel ? view.root.lifecycleModel : null
        statusModel: view.root && view.root.statusModel ? view.root.statusModel : null
        preferences: view.root && view.root.preferences !== undefined ? view.root.preferences : null
        // The root view keeps the chosen transport across visits of the page.
        remote: view.root ? view.root.pairingRemote === true : false
        onRemoteChanged: if (view.root && view.root.pairingRemote !== undefined) view.root.pairingRemote = page.remote
    }

    function navigate(section) {
        if (view.root)
            view.root.navigate(section)
    }

    Rectangle {
        anchors.fill: parent
        color: HostPalette.windowBackground
    }

    Flickable {
        id: scroller
        objectName: "pageScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * view.margin
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: HostScrollBar {}

        ColumnLayout {
            id: column
            x: view.margin
            y: view.margin
            width: Math.min(960, view.width - 2 * view.margin)
            spacing: 20

            ColumnLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 6
                spacing: 10

                Text {
                    objectName: "pageTitle"
                    text: "配对 iPhone"
                    textFormat: Text.PlainText
                    color: HostPalette.primaryText
                    font.pixelSize: 26
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    text: "选择连接方式，再用 iPhone 扫描一次性二维码。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.secondaryText
                    font.pixelSize: 13
                }
            }

            HostPageTabs {
                objectName: "methodTabs"
                Layout.fillWidth: true
                enabled: page.methodPickerEnabled
                opacity: enabled ? 1 : 0.5
                accessibilityLabel: "连接方式"
                items: ["同一网络", "远程连接"]
                selection: page.methodTitle
                onSelected: function (item) { page.remote = item === "远程连接" }
            }

            // Completed
            HostSurface {
                objectName: "successCard"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Completed
                PairingSuccessView {
                    width: parent.width
                    page: page
                    onDevices: view.navigate("devices")
                }
            }
            HostNotice {
                form: NoticeForm.Callout
                objectName: "nextStepNotice"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Completed && page.nextStepVisible
                title: "下一步：允许一个项目"
                message: "当前尚未允许任何项目。添加后，iPhone 才能在对应目录创建会话。"
                HostActionButton {
                    text: "前往项目"
                    symbol: "plus"
                    onClicked: view.navigate("projects")
                }
            }

            // In progress
            HostSurface {
                objectName: "qrPanel"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.InProgress
                PairingQRCard {
                    width: parent.width
                    page: page
                    compact: view.compact
                }
            }

            // Setup
            HostSurface {
                objectName: "grantSection"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Setup
                PairingGrantSection {
                    width: parent.width
                    page: page
                }
            }
            HostSurface {
                objectName: "localSection"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Setup && !page.remote
                PairingLocalSection {
                    width: parent.width
                    page: page
                }
            }
            HostNotice {
                form: NoticeForm.Callout
                objectName: "beforeYouStartNotice"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Setup && !page.remote
                title: "开始前，请确认两台设备可互相访问"
                message: "在 iPhone 上打开 Pylora，选择“添加 Mac”。二维码有效期为 5 分钟。"
            }
            RowLayout {
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Setup && !page.remote
                Text {
                    text: "不在同一 Wi-Fi？切换到“远程连接”。"
                    textFormat: Text.PlainText
                    color: HostPalette.secondaryText
                    font.pixelSize: 12
                }
                Item { Layout.fillWidth: true }
                HostLinkButton {
                    minimumHeight: 22
                    objectName: "devicesLink"
                    text: "查看已配对设备"
                    symbol: "arrow.right"
                    onClicked: view.navigate("devices")
                }
            }
            HostSurface {
                objectName: "relaySection"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Setup && page.remote
                PairingRelaySection {
                    width: parent.width
                    page: page
                    onSettings: if (view.root) view.root.openSettingsFromPairing()
                }
            }
            HostNotice {
                form: NoticeForm.Callout
                objectName: "relayNotice"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.Setup && page.remote && !page.hasRelay
                title: "完成后，继续这次配对"
                message: "从这里前往设置，成功注册 Relay 后可返回远程配对。"
            }

            HostNotice {
                form: NoticeForm.Callout
                objectName: "errorNotice"
                Layout.fillWidth: true
                visible: page.errorVisible
                style: NoticeStyle.Warning
                title: page.errorTitle
                message: page.errorMessage
                HostActionButton {
                    objectName: "retryButton"
                    visible: page.state === PairingPageModel.InProgress
                    enabled: !page.isCreatingPairing
                    text: "重试"
                    symbol: "arrow.clockwise"
                    onClicked: page.retry()
                }
            }

            RowLayout {
                objectName: "leaveNotice"
                Layout.fillWidth: true
                visible: page.state === PairingPageModel.InProgress
                spacing: 16
                Text {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: "离开此页面后停止自动检查与换码；当前二维码在有效期结束后失效，已完成的设备授权不受影响。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.secondaryText
                    font.pixelSize: 11
                }
                HostLinkButton {
                    minimumHeight: 22
                    Layout.alignment: Qt.AlignTop
                    objectName: "changeButton"
                    text: "更改范围或连接方式"
                    onClicked: page.changeScopeOrMethod()
                }
            }
        }
    }
}
