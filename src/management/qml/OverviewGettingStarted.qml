pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Management

// The first steps on a Mac that is not in use yet: service, pairing, a project.
ColumnLayout {
    id: root

    required property OverviewPageModel page

    Layout.fillWidth: true
    spacing: 20

    component StepRow: RowLayout {
        id: row

        property bool done
        property string title
        property string detail

        Layout.fillWidth: true
        Layout.minimumHeight: 40
        spacing: 12

        HostSymbol {
            objectName: "stepMark"
            Layout.alignment: Qt.AlignVCenter
            symbol: row.done ? "checkmark.circle.fill" : "circle"
            size: 20
            color: row.done ? HostPalette.successText : HostPalette.secondaryText
            Accessible.ignored: false
            Accessible.name: row.done ? "已完成" : "待完成"
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 6

            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.primaryText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
        }
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: HostPalette.border
    }

    HostSectionHeader {
        title: "开始使用 Pylora"
        subtitle: "无需重复设置。你随时可以从侧栏回来管理。"
    }
    StepRow {
        objectName: "stepService"
        done: true
        title: "服务已就绪"
        detail: "这台 Mac 已准备好接受连接"
    }
    Divider {}
    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        StepRow {
            objectName: "stepPairing"
            done: root.page.pairingStepDone
            title: "配对 iPhone"
            detail: "用 iPhone 扫描一次性二维码"
        }
        HostActionButton {
            objectName: "startPairingButton"
            Layout.alignment: Qt.AlignVCenter
            text: "开始配对"
            prominent: true
            onClicked: root.page.pairingRequested()
        }
    }
    Divider {}
    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        StepRow {
            objectName: "stepProject"
            done: root.page.projectStepDone
            title: "允许一个项目"
            detail: "只开放你明确选中的目录"
        }
        HostActionButton {
            objectName: "openProjectsButton"
            Layout.alignment: Qt.AlignVCenter
            text: "前往项目"
            onClicked: root.page.projectsRequested()
        }
    }
}
