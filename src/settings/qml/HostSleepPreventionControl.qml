pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The keep-awake switch: the power model's wish, its status in words and colour. Full on the
// settings page, compact in the menu-bar window.
ColumnLayout {
    id: root

    required property QtObject model
    property bool compact: false
    readonly property color indicatorColor: HostPalette.valueOf(root.model.indicatorColor, HostPalette.dark)

    // The width at which the status line does not wrap (the settings card's two-layout row).
    readonly property real idealWidth: Math.ceil(Math.max(switchRow.implicitWidth, root.compact ? 0 : detailMetrics.advanceWidth))

    spacing: 9

    TextMetrics {
        id: detailMetrics
        font.pixelSize: 12
        text: root.model.detailText
    }

    HoverHandler {
        id: hover
    }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: root.compact ? (root.model.needsAttention ? root.model.detailText : root.model.statusText)
                               : "服务运行时阻止 Mac 自动休眠，允许锁屏和屏幕熄灭。合盖、手动睡眠和低电量仍可能使 Mac 休眠。"

    RowLayout {
        id: switchRow
        Layout.fillWidth: root.compact
        spacing: 10

        Text {
            text: "阻止自动休眠"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
            font.weight: root.compact ? Font.Normal : Font.Medium
        }
        Item {
            visible: root.compact
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }
        SettingsSwitch {
            objectName: "sleepPreventionToggle"
            scale: root.compact ? 0.85 : 1
            value: root.model.isEnabled
            onChangeRequested: function (wanted) { root.model.setSleepPrevention(wanted) }
            Accessible.name: "服务运行时阻止自动休眠"
            Accessible.description: root.model.accessibleValue
        }
        RowLayout {
            objectName: "sleepPreventionIndicator"
            visible: !root.compact && !root.model.confirmedInEffect
            spacing: 6

            Rectangle {
                implicitWidth: 5
                implicitHeight: 5
                radius: 2.5
                color: root.indicatorColor
                Accessible.ignored: true
            }
            Text {
                objectName: "sleepPreventionStatus"
                text: root.model.statusText
                textFormat: Text.PlainText
                color: root.indicatorColor
                font.pixelSize: 12
            }
        }
    }
    Text {
        objectName: "sleepPreventionDetail"
        Layout.fillWidth: true
        visible: !root.compact
        text: root.model.detailText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.model.needsAttention ? HostPalette.warning : HostPalette.secondaryText
        font.pixelSize: 12
    }
}
