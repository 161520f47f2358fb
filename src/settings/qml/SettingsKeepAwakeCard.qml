pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The keep-awake card: its header beside (or above) the sleep-prevention control, then a note.
HostCard {
    id: root

    required property QtObject page

    objectName: "keepAwakeCard"
    spacing: 14

    SettingsControlRow {
        objectName: "keepAwakeRow"
        title: "保持唤醒"
        subtitle: "服务运行期间保持 Mac 可连接，修改后自动保存。"
        alignTop: true
        stackedSpacing: 14

        HostSleepPreventionControl {
            model: root.page.power
        }
    }
    Text {
        objectName: "keepAwakeNote"
        Layout.fillWidth: true
        text: "仅阻止自动休眠；合盖、手动睡眠和低电量仍可能使 Mac 休眠。使用电池时会增加耗电。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 12
    }
}
