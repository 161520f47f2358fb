pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The version gate: the upgrade card, the unavailable card or the checking row, and the
// notice of an unfinished upgrade.
ColumnLayout {
    id: root

    property CodexPageModel page
    signal overviewRequested()
    readonly property var frame: page ? page.frame : ({})
    readonly property int gate: page ? page.gate : CodexPageModel.None

    Layout.fillWidth: true
    spacing: 16

    Rectangle {
        objectName: "upgradeCard"
        Layout.fillWidth: true
        visible: root.gate === CodexPageModel.UpgradeCard
        implicitHeight: upgradeRow.implicitHeight + 36
        radius: 10
        color: HostPalette.warningBackground

        RowLayout {
            id: upgradeRow
            x: 18
            y: 18
            width: parent.width - 36
            spacing: 16

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                symbol: "exclamationmark.triangle"
                size: 17
                color: HostPalette.warning
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 8

                Text {
                    objectName: "upgradeTitle"
                    Layout.fillWidth: true
                    text: (root.frame.upgradeTitle ?? "")
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: HostPalette.warning
                }
                Text {
                    Layout.fillWidth: true
                    text: "Host 已更新，但后台仍在运行旧 Gateway。升级会短暂中断 iPhone 连接。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: HostPalette.warning
                }
                HostActionButton {
                    objectName: "upgradeButton"
                    prominent: true
                    text: (root.frame.upgradeButtonTitle ?? "")
                    enabled: (root.frame.upgradeEnabled ?? false)
                    leftPadding: root.frame.upgrading ? 30 : 12
                    onClicked: root.page.upgradeGateway()

                    HostSpinner {
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        visible: (root.frame.upgrading ?? false)
                        size: 12
                    }
                }
                Text {
                    objectName: "upgradeBlockedReason"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: (root.frame.upgradeBlockedReason ?? "")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: HostPalette.secondaryText
                }
            }
        }
    }
    RowLayout {
        objectName: "unavailableCard"
        Layout.fillWidth: true
        visible: root.gate === CodexPageModel.UnavailableCard
        spacing: 16

        HostNotice {
            Layout.fillWidth: true
            form: NoticeForm.Tinted
            Layout.alignment: Qt.AlignTop
            title: "Gateway 当前不可用"
            message: "请前往概览检查后台服务。已有 JSON 可以继续查看。"
            style: NoticeStyle.Error
            symbol: "info.circle"
        }
        HostActionButton {
            objectName: "overviewButton"
            Layout.alignment: Qt.AlignTop
            text: "前往概览"
            onClicked: root.overviewRequested()
        }
    }
    RowLayout {
        objectName: "checkingRow"
        visible: root.gate === CodexPageModel.CheckingRow
        spacing: 10

        HostSpinner {
            size: 12
        }
        Text {
            text: "正在核对 Gateway 状态…"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: HostPalette.secondaryText
        }
    }
    HostNotice {
        Layout.fillWidth: true
        form: NoticeForm.Tinted
        objectName: "upgradeErrorNotice"
        visible: (root.frame.hasUpgradeError ?? false)
        title: "Gateway 升级未完成"
        message: (root.frame.upgradeError ?? "")
        style: NoticeStyle.Error
        symbol: "info.circle"
    }
}
