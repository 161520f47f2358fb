pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The notifications group: reminders sent to the iPhone through the configured service. The
// body follows the Gateway's last reported status: not read yet, not enrolled, or enrolled.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true
    readonly property QtObject settings: root.page.settings

    spacing: 16

    SettingsGeneralView {
        id: cards
        settings: root.page.settings
    }

    HostCard {
        objectName: "notificationsCard"
        enabled: !root.page.notificationsDisabled
        opacity: enabled ? 1 : 0.7
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "iPhone 任务提醒"
            detail: "任务完成、异常或需要审批时，通过已配置的服务发送通用提醒。"
        }
        SettingsCardWork {
            work: root.page.notificationWork
            shown: root.shown
        }

        // Not read yet.
        RowLayout {
            objectName: "notificationsReading"
            visible: cards.notificationBody === "notRead"
            spacing: 8

            HostSpinner {
                objectName: "notificationsSpinner"
                visible: cards.notificationSpinnerVisible
            }
            Text {
                objectName: "notificationsReadingText"
                text: cards.notificationReadingText
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
        }

        // Not enrolled: each field says what it takes above it, a placeholder alone goes once
        // typed into.
        Text {
            objectName: "notificationOriginLabel"
            visible: cards.notificationBody === "notEnrolled"
            Layout.bottomMargin: -10
            text: "推送服务 HTTPS 地址"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
        }
        SettingsTextField {
            objectName: "notificationOriginField"
            Layout.fillWidth: true
            visible: cards.notificationBody === "notEnrolled"
            value: root.settings.notificationOrigin
            placeholderText: "https://push.example.com"
            Accessible.name: "推送服务 HTTPS 地址"
            onEdited: function (text) { root.settings.notificationOrigin = text }
        }
        Text {
            objectName: "notificationCodeLabel"
            visible: cards.notificationBody === "notEnrolled"
            Layout.bottomMargin: -10
            text: "一次性登记码"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
        }
        SettingsTextField {
            objectName: "notificationCodeField"
            Layout.fillWidth: true
            visible: cards.notificationBody === "notEnrolled"
            secure: true
            value: root.settings.notificationEnrollmentCode
            placeholderText: "一次性登记码"
            Accessible.name: "一次性登记码"
            onEdited: function (text) { root.settings.notificationEnrollmentCode = text }
        }
        HostActionButton {
            objectName: "notificationEnrollButton"
            visible: cards.notificationBody === "notEnrolled"
            text: "登记推送服务"
            enabled: cards.notificationEnrollEnabled
            onClicked: root.settings.startSendNotificationCommand("enroll")
        }

        // Enrolled.
        RowLayout {
            objectName: "notificationOriginRow"
            Layout.fillWidth: true
            visible: cards.notificationBody === "enrolled"
            spacing: 12

            Text {
                text: "推送服务"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            Text {
                objectName: "notificationOrigin"
                Layout.fillWidth: true
                text: cards.notificationOrigin
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideMiddle
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: cards.notificationBody === "enrolled"
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: "允许此 Mac 发送通知"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            SettingsSwitch {
                objectName: "notificationSendingToggle"
                value: cards.notificationSendingEnabled
                Accessible.name: "允许此 Mac 发送通知"
                onChangeRequested: function (wanted) { root.settings.startSendNotificationCommand("setEnabled", wanted) }
            }
        }
        Text {
            objectName: "notificationCounters"
            Layout.fillWidth: true
            visible: cards.notificationBody === "enrolled"
            text: cards.notificationCounters
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
        Text {
            objectName: "notificationLastError"
            Layout.fillWidth: true
            visible: cards.notificationBody === "enrolled" && cards.notificationLastError !== ""
            text: cards.notificationLastError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
        HostActionButton {
            objectName: "notificationCheckButton"
            visible: cards.notificationBody === "enrolled"
            text: "检查状态"
            onClicked: root.settings.startSendNotificationCommand("check")
        }
        HostActionButton {
            objectName: "notificationRefreshButton"
            visible: cards.notificationBody !== "enrolled"
            text: "刷新状态"
            onClicked: root.settings.startLoadNotifications()
        }
        HostNotice {
            objectName: "notificationNotice"
            Layout.fillWidth: true
            visible: root.settings.notificationNotice !== undefined
            form: NoticeForm.Tinted
            style: root.settings.notificationNotice?.style ?? NoticeStyle.Error
            title: root.settings.notificationNotice?.title ?? ""
            message: root.settings.notificationNotice?.message ?? ""
        }
    }
}
