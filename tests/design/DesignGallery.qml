import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// Every component of the design kit with sample values, for screenshots.
Item {
    id: gallery

    property bool showDialog: false

    width: 1120
    height: 1500

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 52
            color: HostPalette.windowBackground

            HostToolbarActions {
                anchors.fill: parent
                anchors.rightMargin: 16

                HostToolbarButton { text: "刷新"; symbol: "arrow.clockwise" }
                HostToolbarButton { text: "导出诊断日志"; symbol: "square.and.arrow.down" }
                HostToolbarButton { text: "添加项目"; symbol: "plus"; prominent: true }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }

        HostCollectionPage {
            Layout.fillWidth: true
            Layout.fillHeight: true
            title: "设计组件"
            subtitle: "页面、列表、按钮、提示和对话框的样式一览。"

            HostPageTabs {
                id: tabs
                Layout.fillWidth: true
                items: ["current", "archived", "all"]
                selection: "current"
                onSelected: item => selection = item
                title: function (item) { return { current: "当前会话", archived: "已归档", all: "全部" }[item] }
                accessibilityLabel: "会话视图"
            }

            RowLayout {
                spacing: 8
                HostActionButton { text: "取消" }
                HostActionButton { text: "移除"; destructive: true }
                HostActionButton { text: "打开 Pylora"; prominent: true }
                HostActionButton { text: "撤销设备"; prominent: true; destructive: true }
                HostActionButton { text: "重试"; symbol: "arrow.clockwise"; enabled: false }
                HostStatusBadge { title: "本机服务正常"; symbol: "checkmark.circle.fill"; color: HostPalette.successText }
                HostStatusBadge { title: "服务需处理"; symbol: "exclamationmark.triangle.fill"; color: HostPalette.warning }
                HostStatusBadge { title: "服务离线"; symbol: "xmark.circle.fill"; color: HostPalette.error }
                HostStatusBadge { title: "正在检查"; symbol: "arrow.triangle.2.circlepath"; color: HostPalette.secondaryText }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 12
                rowSpacing: 12
                HostNotice { Layout.fillWidth: true; title: "Gateway 正在启动"; message: "通常需要几秒钟。"; style: NoticeStyle.Information }
                HostNotice { Layout.fillWidth: true; title: "设置已保存"; style: NoticeStyle.Success }
                HostNotice { Layout.fillWidth: true; title: "Relay 尚未连接"; message: "iPhone 只能在同一局域网内连接这台电脑。"; style: NoticeStyle.Warning }
                HostNotice { Layout.fillWidth: true; title: "无法允许项目访问"; message: "connect ECONNREFUSED 127.0.0.1:8787"; style: NoticeStyle.Error }
            }

            HostListSection {
                Layout.fillWidth: true
                title: "已配对设备"
                subtitle: "可以连接这台电脑的 iPhone"
                badge: "3 台"
                isRefreshing: true

                Repeater {
                    model: [
                        { name: "张三的 iPhone", label: "已连接 · 活跃", fill: ColorRole.SuccessIndicator },
                        { name: "测试机 iPhone 15 Pro", label: "已连接", fill: ColorRole.Information },
                        { name: "旧 iPhone", label: "未连接", fill: ColorRole.Neutral }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        Layout.preferredHeight: 44
                        spacing: 9
                        HostSymbol { symbol: "iphone"; size: 16; color: HostPalette.secondaryText }
                        Text { text: modelData.name; textFormat: Text.PlainText; color: HostPalette.primaryText; font.pixelSize: 13; Layout.fillWidth: true }
                        Text { text: modelData.label; textFormat: Text.PlainText; color: HostPalette.secondaryText; font.pixelSize: 12 }
                        HostDeviceConnectionDot { fill: modelData.fill; accessibleName: modelData.label }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                HostSurface {
                    Layout.fillWidth: true
                    HostListPlaceholder {
                        anchors.fill: parent
                        title: "还没有允许的项目"
                        message: "添加项目文件夹后，iPhone 才能在对应目录创建会话。"
                        symbol: "folder"
                        HostActionButton { text: "前往项目"; symbol: "plus" }
                    }
                }
                HostSurface {
                    Layout.fillWidth: true
                    HostListPlaceholder {
                        anchors.fill: parent
                        title: "正在读取会话"
                        message: "请稍候。"
                        symbol: "bubble.left.and.bubble.right"
                        isLoading: true
                    }
                }
            }

            HostListFailure {
                Layout.fillWidth: true
                title: "无法读取设备列表"
                message: "Gateway 返回了无效响应。请确认 Gateway 正在运行，然后重试。这条信息可以被选中并复制。"
                retry: function () {}
            }
            HostListFailure {
                Layout.fillWidth: true
                title: "无法读取项目"
                message: "未找到本机管理凭据。请先启动 Gateway 后再重试。"
                retry: function () {}
                isRetrying: true
            }

            RowLayout {
                spacing: 12
                Repeater {
                    model: ["gearshape", "iphone", "exclamationmark.triangle", "square.grid.2x2", "bubble.left.and.bubble.right",
                        "qrcode", "iphone.gen3", "folder", "chevron.left.forwardslash.chevron.right", "desktopcomputer",
                        "pause.circle", "bolt.horizontal.circle.fill", "arrow.down.to.line", "checkmark.shield", "wifi",
                        "globe", "lock", "ellipsis", "archivebox", "info.circle"]
                    delegate: HostListIcon {
                        required property string modelData
                        implicitWidth: 40
                        implicitHeight: 40
                        symbol: modelData
                        color: HostPalette.accent
                    }
                }
            }
        }
    }

    HostDialog {
        id: dialog
        visible: gallery.showDialog
        title: "撤销“张三的 iPhone”的访问权限？"
        message: "撤销后这台 iPhone 需要重新配对才能连接。它正在进行的会话会被中断。"
        style: DialogStyle.Destructive
        isWorking: true

        HostDialogDetail {
            Text { text: "设备名称：张三的 iPhone"; textFormat: Text.PlainText; color: HostPalette.primaryText; font.pixelSize: 13 }
            Text { text: "最近连接：今天 09:41"; textFormat: Text.PlainText; color: HostPalette.secondaryText; font.pixelSize: 12 }
        }
        cancelAction: HostActionButton { text: "取消" }
        actions: [
            HostActionButton { text: "撤销"; prominent: true; destructive: true }
        ]
    }
}
