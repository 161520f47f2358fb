pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// The version and updates card of the general group.
HostCard {
    id: root

    required property QtObject page

    objectName: "app-version"
    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        spacing: 18

        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "版本与更新"
            detail: root.page.versionDetail
        }
        HostActionButton {
            objectName: "viewUpdatesButton"
            visible: root.page.versionControl === "viewUpdates"
            text: "查看更新"
            onClicked: root.page.showUpdates()
        }
        HostSpinner {
            visible: root.page.versionControl === "cancelCheck"
            size: 14
            Accessible.name: "正在检查更新"
        }
        HostActionButton {
            objectName: "cancelCheckButton"
            visible: root.page.versionControl === "cancelCheck"
            text: "取消检查"
            onClicked: root.page.cancelCheck()
        }
        HostActionButton {
            objectName: "checkUpdatesButton"
            visible: root.page.versionControl === "check"
            enabled: root.page.checkEnabled
            text: "检查更新"
            onClicked: root.page.checkForUpdatesNow()
        }
    }
    Text {
        objectName: "checkMessage"
        Layout.fillWidth: true
        visible: root.page.checkMessageVisible
        text: root.page.checkMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: root.page.checkMessageIsError ? HostPalette.error : HostPalette.secondaryText
        font.pixelSize: 12
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: HostPalette.border
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        RowLayout {
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: "自动更新"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            SettingsSwitch {
                objectName: "settings.automatic-updates"
                value: root.page.automaticUpdatesEnabled
                onChangeRequested: function (wanted) { root.page.setAutomaticUpdates(wanted) }
                Accessible.name: "自动更新"
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Repeater {
                model: ["发现新版后自动下载，仅在 Pylora 位于后台且无进行中任务时安装并重启。",
                        "无法自动安装时保留更新包，等待手动安装。关闭后仍会检查并提示新版。"]
                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: HostPalette.secondaryText
                    font.pixelSize: 12
                }
            }
        }
        Text {
            objectName: "installCommittedNote"
            Layout.fillWidth: true
            visible: root.page.installCommittedNoteVisible
            text: "本次安装已开始，关闭自动更新将在下次生效。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
}
