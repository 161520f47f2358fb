pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// The paired iPhones: their grants, connections and recovery results, with revoke, re-check,
// grant editing and the relay identity reset. Reads the list every 5 seconds while shown.
Item {
    id: view

    property var root: null
    property string title
    property alias page: page

    objectName: "page_devices"

    DevicesPageModel {
        id: page
        active: view.visible
        model: view.root && view.root.managementModel ? view.root.managementModel : null
        statusModel: view.root && view.root.statusModel ? view.root.statusModel : null
    }

    function pair() {
        if (view.root)
            view.root.navigate("pairing")
    }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: view.visible && !page.isLoadingDevices
        onActivated: page.refresh()
    }

    HostCollectionPage {
        id: collection
        anchors.fill: parent
        title: "设备"
        subtitle: "查看每台 iPhone 的授权范围和会话恢复状态。"

        toolbar: HostToolbarActions {
            HostToolbarButton {
                id: identityMenuButton
                objectName: "identityMenuButton"
                symbol: "ellipsis"
                ToolTip.text: "公网加密身份恢复"
                ToolTip.visible: hovered
                Accessible.name: "公网加密身份恢复"
                onClicked: identityMenu.open()
                HostMenu {
                    id: identityMenu
                    trailing: true
                    HostMenuItem {
                        text: "重置公网加密身份…"
                        enabled: !page.isResettingRelayIdentity
                        onTriggered: resetDialog.open()
                    }
                }
            }
            HostToolbarButton {
                objectName: "refreshButton"
                text: "刷新设备"
                symbol: "arrow.clockwise"
                enabled: !page.isLoadingDevices
                onClicked: page.refresh()
            }
            HostToolbarButton {
                objectName: "pairButton"
                prominent: true
                text: "配对新设备"
                symbol: "plus"
                onClicked: view.pair()
            }
        }

        HostListFailure {
            objectName: "operationFailure"
            Layout.fillWidth: true
            visible: page.operationFailureVisible
            title: page.operationFailureTitle
            message: page.operationFailureMessage
        }
        HostListFailure {
            objectName: "listError"
            Layout.fillWidth: true
            visible: page.listErrorVisible
            title: page.listErrorTitle
            message: page.listErrorMessage
            retry: function () { page.refresh() }
            isRetrying: page.isLoadingDevices
        }
        HostListSection {
            objectName: "deviceList"
            Layout.fillWidth: true
            title: "已配对设备"
            subtitle: page.subtitle
            badge: "授权列表"
            isRefreshing: page.isLoadingDevices && page.hasLoadedDevices

            ColumnLayout {
                width: parent.width
                spacing: 0

                HostListPlaceholder {
                    objectName: "loadingPlaceholder"
                    Layout.fillWidth: true
                    visible: !page.hasLoadedDevices
                    title: page.listErrorVisible ? "尚未取得设备列表" : "正在载入设备…"
                    message: "读取成功后会在这里显示设备授权状态。"
                    symbol: "iphone"
                    isLoading: !page.listErrorVisible
                }
                HostListPlaceholder {
                    objectName: "emptyPlaceholder"
                    Layout.fillWidth: true
                    Layout.minimumHeight: 320
                    visible: page.hasLoadedDevices && page.rows.count === 0
                    title: "还没有已配对设备"
                    message: "配对后，iPhone 才能访问你允许的项目。\n你随时可以在这里撤销设备访问。"
                    symbol: "iphone"
                    HostActionButton {
                        prominent: true
                        text: "配对 iPhone"
                        symbol: "qrcode"
                        onClicked: view.pair()
                    }
                }
                Repeater {
                    model: page.rows
                    delegate: DeviceRow {
                        Layout.fillWidth: true
                        page: page
                        count: page.rows.count
                        onEditGrant: function (id) { editor.openFor(id) }
                        onRevoke: function (id) { revokeDialog.openFor(id) }
                    }
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 16
            HostSymbol {
                Layout.alignment: Qt.AlignTop
                symbol: "checkmark.shield"
                size: 13
                color: HostPalette.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: "只在需要撤销全部公网配对时重置加密身份。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
            HostLinkButton {
                minimumHeight: 22
                id: helpButton
                objectName: "permissionHelpButton"
                text: "关于设备权限"
                symbol: "info.circle"
                onClicked: help.open()
                Popup {
                    id: help
                    y: -implicitHeight - 6
                    x: helpButton.width - width
                    width: 320
                    padding: 20
                    background: Rectangle {
                        radius: 10
                        color: HostPalette.surfaceBackground
                        border.width: 1
                        border.color: HostPalette.border
                    }
                    contentItem: ColumnLayout {
                        spacing: 12
                        Text {
                            text: "设备访问权限"
                            textFormat: Text.PlainText
                            color: HostPalette.primaryText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "设备列表显示当前生效范围。暂时无法访问会话时，可以先重试恢复。"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: HostPalette.primaryText
                            font.pixelSize: 12
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "撤销访问会立即关闭连接，并从设备列表删除该记录。之后需要重新配对。重置公网加密身份仅影响公网配对。"
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: HostPalette.primaryText
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }


    HostDialog {
        id: revokeDialog
        objectName: "revokeDialog"
        property var device: ({})
        function openFor(id) {
            device = page.openRevoke(id)
            open()
        }
        title: "撤销这台设备的访问权限？"
        message: "该设备当前连接将立即关闭，记录将从设备列表删除。之后如需连接，必须重新配对。"
        style: DialogStyle.Destructive

        HostDialogDetail {
            Text {
                Layout.fillWidth: true
                text: revokeDialog.device.name || ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: HostPalette.primaryText
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                text: revokeDialog.device.identityLabel || ""
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
        }
        actions: [
            HostActionButton {
                text: "取消"
                onClicked: revokeDialog.close()
            },
            HostActionButton {
                objectName: "confirmRevoke"
                text: "撤销访问"
                prominent: true
                destructive: true
                onClicked: {
                    revokeDialog.close()
                    page.revoke()
                }
            }
        ]
    }

    HostDialog {
        id: resetDialog
        objectName: "resetDialog"
        title: "重置公网加密身份？"
        message: "所有公网设备的连接会断开，并且需要重新扫描二维码配对。"
        style: DialogStyle.Destructive

        HostDialogDetail {
            Text {
                text: "Mac 上的任务继续运行。"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            Text {
                text: "局域网配对不受影响。"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
        }
        Text {
            Layout.fillWidth: true
            text: "仅在加密身份丢失、损坏或需要换根时使用。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
        actions: [
            HostActionButton {
                text: "取消"
                onClicked: resetDialog.close()
            },
            HostActionButton {
                text: "重置并撤销公网配对"
                prominent: true
                destructive: true
                onClicked: {
                    resetDialog.close()
                    page.resetRelayIdentity()
                }
            }
        ]
    }

    DeviceGrantEditor {
        id: editor
        model: page.model
        devicesPage: page
    }
}
