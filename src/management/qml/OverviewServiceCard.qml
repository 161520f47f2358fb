pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Management

// The background service: where it stands, the operations that make sense now, and warnings.
ColumnLayout {
    id: root

    required property OverviewPageModel page

    Layout.fillWidth: true
    spacing: 16

    HostSectionHeader {
        title: "后台服务"
        subtitle: "由 systemd 用户服务在登录后自动启动并保持运行"
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        HostStatusBadge {
            objectName: "serviceBadge"
            Layout.alignment: Qt.AlignVCenter
            title: root.page.serviceBadgeTitle
            symbol: root.page.serviceBadgeSymbol
            color: HostPalette.valueOf(root.page.serviceAccent, HostPalette.dark)
        }
        Text {
            objectName: "serviceStatusDetail"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: root.page.serviceStatusDetail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
        HostSpinner {
            objectName: "serviceProgress"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.showsServiceProgress
            size: 14
            Accessible.name: "正在处理"
        }
        HostActionButton {
            objectName: "stopStartButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.serviceButtons === OverviewPageModel.StopStart
            text: "停止启动"
            destructive: true
            onClicked: root.page.requestDisable()
        }
        HostActionButton {
            objectName: "retryDisableButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.serviceButtons === OverviewPageModel.RetryDisable
            text: "重试停用"
            destructive: true
            onClicked: root.page.retryDisable()
        }
        HostActionButton {
            objectName: "restartButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.serviceButtons === OverviewPageModel.RestartDisable
            text: root.page.restartLabel
            enabled: root.page.restartEnabled
            onClicked: root.page.restartService()
        }
        HostActionButton {
            objectName: "openLoginItemsButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.serviceButtons === OverviewPageModel.Approval
            text: "打开系统设置"
            prominent: true
            enabled: root.page.approvalEnabled
            onClicked: root.page.openLoginItems()
        }
        HostActionButton {
            objectName: "disableButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.serviceButtons === OverviewPageModel.RestartDisable || root.page.serviceButtons === OverviewPageModel.Approval
            text: "停用"
            destructive: true
            enabled: root.page.serviceButtons !== OverviewPageModel.Approval || root.page.approvalEnabled
            onClicked: root.page.requestDisable()
        }
        HostActionButton {
            objectName: "enableButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.page.serviceButtons === OverviewPageModel.Enable
            text: "启用服务"
            prominent: true
            enabled: root.page.enableEnabled
            onClicked: root.page.enableService()
        }
    }
    Column {
        Layout.fillWidth: true
        visible: serviceNoticeRepeater.count > 0
        spacing: 12

        Repeater {
            id: serviceNoticeRepeater
            model: root.page.serviceNotices

            HostNotice {
                required title
                required message
                required style
                objectName: "serviceNotice"
                width: parent.width
            }
        }
    }
}
