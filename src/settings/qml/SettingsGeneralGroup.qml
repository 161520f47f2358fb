pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The general group: appearance, keep-awake, this Mac, the Gateway port, version and updates.
ColumnLayout {
    id: root

    required property QtObject page
    readonly property Item versionCard: version

    spacing: 16

    SettingsCard {
        objectName: "appearanceCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "外观"
            detail: "选择后立即生效，并记住你的选择。"
        }
    }
    SettingsCard {
        objectName: "keepAwakeCard"
        spacing: 14
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "保持唤醒"
            detail: "服务运行期间保持 Mac 可连接，修改后自动保存。"
        }
        HostSleepPreventionControl {
            Layout.fillWidth: true
            model: root.page.power
        }
        Text {
            Layout.fillWidth: true
            text: "仅阻止自动休眠；合盖、手动睡眠和低电量仍可能使 Mac 休眠。使用电池时会增加耗电。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
    SettingsCard {
        objectName: "deviceNameCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "这台 Mac"
            detail: root.page.settings.baselineDeviceName
        }
    }
    SettingsCard {
        objectName: "portCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "Gateway 端口"
            detail: String(root.page.settings.baselinePort)
        }
    }
    SettingsVersionCard {
        id: version
        page: root.page
    }
}
