pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Pairing

// What the next code grants: the scope picker, the note, and a failed project read.
Item {
    id: root

    required property PairingPageModel page

    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 14

        Text {
            text: "设备授权范围"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        DeviceGrantScopePicker {
            Layout.fillWidth: true
            owner: root.page
            enabled: root.page.scopePickerEnabled
        }
        Text {
            Layout.fillWidth: true
            text: "生成二维码即确认此范围；范围内的会话和已提交队列将共享给有权设备。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
        Text {
            objectName: "projectsError"
            Layout.fillWidth: true
            visible: root.page.projectsErrorMessage !== ""
            text: root.page.projectsErrorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.warning
            font.pixelSize: 13
        }
        HostActionButton {
            objectName: "reloadProjects"
            visible: root.page.projectsErrorMessage !== ""
            text: "重试载入项目"
            onClicked: root.page.reloadProjects()
        }
    }
}
