pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The privacy and window group.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true

    spacing: 16

    SettingsCard {
        objectName: "windowCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "窗口与菜单栏"
            detail: "关闭窗口不会中断正在运行的 Gateway。"
        }
    }
    SettingsCard {
        objectName: "privacyCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "隐私与数据"
            detail: "了解设备连接和 AI 服务的数据使用"
        }
    }
}
