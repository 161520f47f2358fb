pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The notifications group: reminders sent to the iPhone through the configured service.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true

    spacing: 16

    SettingsCard {
        objectName: "notificationsCard"
        enabled: !root.page.notificationsDisabled
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "iPhone 任务提醒"
            detail: "任务完成、异常或需要审批时，通过已配置的服务发送通用提醒。"
        }
        SettingsCardWork {
            work: root.page.notificationWork
            shown: root.shown
        }
    }
}
