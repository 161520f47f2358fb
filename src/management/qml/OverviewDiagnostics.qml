pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Management

// Diagnostics and recovery: the App Server's state, recent errors, its restart and the export.
ColumnLayout {
    id: root

    required property OverviewPageModel page

    Layout.fillWidth: true
    spacing: 20

    HostSectionHeader {
        title: "诊断与恢复"
        subtitle: root.page.diagnosticsSubtitle
    }
    Column {
        Layout.fillWidth: true
        visible: appServerNoticeRepeater.count > 0
        spacing: 12

        Repeater {
            id: appServerNoticeRepeater
            model: root.page.appServerNotices

            HostNotice {
                required title
                required message
                required style
                objectName: "appServerNotice"
                width: parent.width
            }
        }
    }
    // The recent errors beside the actions, bottoms aligned; the actions alone without them. One
    // row whatever the width: a grid whose columns followed its own width rearranged itself in
    // a loop and kept the room of errors that had gone.
    RowLayout {
        Layout.fillWidth: true
        spacing: 20

        ColumnLayout {
            id: errors
            objectName: "recentErrors"
            visible: root.page.hasDiagnosticIssues && root.page.recentErrors.count > 0
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignBottom
            spacing: 8

            Text {
                text: "最近错误"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            Column {
                Layout.fillWidth: true
                spacing: 8

                Repeater {
                    model: root.page.recentErrors

                    Column {
                        id: error
                        required property string event
                        required property string message
                        objectName: "recentError"
                        width: parent.width
                        spacing: 3

                        HostSelectableText {
                            width: parent.width
                            text: error.event
                            wrapMode: TextEdit.WrapAnywhere
                            font.family: "monospace"
                            font.pixelSize: 11
                            font.weight: Font.Medium
                        }
                        HostSelectableText {
                            width: parent.width
                            text: error.message
                        }
                    }
                }
            }
        }
        RowLayout {
            objectName: "diagnosticsActions"
            Layout.alignment: Qt.AlignLeft | Qt.AlignBottom
            Layout.minimumHeight: 32
            spacing: 10

            HostActionButton {
                objectName: "exportButton"
                Layout.alignment: Qt.AlignVCenter
                text: "导出诊断日志"
                symbol: "square.and.arrow.down"
                enabled: root.page.exportEnabled
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "日志导出前会自动隐藏凭据和用户目录"
                onClicked: root.page.exportDiagnostics()
            }
            HostActionButton {
                objectName: "restartAppServerButton"
                Layout.alignment: Qt.AlignVCenter
                visible: root.page.restartAppServerProminent
                text: "重启 App Server"
                prominent: true
                enabled: root.page.restartAppServerEnabled
                onClicked: root.page.restartAppServer()
            }
            HostLinkButton {
                hoverEnabled: false
                font.weight: Font.Medium
                symbolSize: 14
                leftPadding: 4
                rightPadding: 4
                topPadding: 6
                bottomPadding: 6
                objectName: "restartAppServerLink"
                Layout.alignment: Qt.AlignVCenter
                visible: !root.page.restartAppServerProminent
                text: "重启 App Server"
                enabled: root.page.restartAppServerEnabled
                onClicked: root.page.restartAppServer()
            }
            HostSpinner {
                objectName: "diagnosticsProgress"
                Layout.alignment: Qt.AlignVCenter
                visible: root.page.showsDiagnosticsProgress
                size: 14
                Accessible.name: "正在处理"
            }
        }
    }
    Column {
        Layout.fillWidth: true
        visible: resultNoticeRepeater.count > 0
        spacing: 12

        Repeater {
            id: resultNoticeRepeater
            model: root.page.resultNotices

            HostNotice {
                required title
                required message
                required style
                objectName: "resultNotice"
                width: parent.width
            }
        }
    }
}
