pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The privacy and window group: what closing the window does, and how data is used.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true

    spacing: 16

    SettingsGeneralView {
        id: cards
        settings: root.page.settings
    }
    FontMetrics {
        id: body
        font.pixelSize: 13
    }

    HostCard {
        objectName: "windowCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "窗口与菜单栏"
            detail: "关闭窗口不会中断正在运行的 Gateway。"
        }
        RowLayout {
            objectName: "windowNote"
            Layout.fillWidth: true
            spacing: 14

            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 44
                implicitHeight: 44
                radius: 12
                color: HostPalette.accentBackground

                HostSymbol {
                    anchors.centerIn: parent
                    symbol: "desktopcomputer"
                    size: 23
                    color: HostPalette.accent
                }
            }
            Text {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: "关闭管理窗口后，Pylora 留在菜单栏。\n退出管理 App 只结束管理界面；停止 Gateway 请到概览选择“停用”。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 13
                lineHeightMode: Text.FixedHeight
                lineHeight: body.height + 5
            }
        }
    }
    HostCard {
        objectName: "privacyCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "隐私与数据"
            detail: "了解设备连接和 AI 服务的数据使用"
        }
        SettingsPrivacyItem {
            title: "AI 服务与工具"
            text: "iPhone 发来的内容由这台 Mac 上的 Codex 处理，并可能发送给你配置的 OpenAI 或其他模型服务、MCP 工具和 Apps。请核对服务的隐私设置与项目权限。"
        }
        SettingsPrivacyItem {
            title: "连接保护"
            text: "Relay 默认使用端到端加密；如果在 iPhone 上明确关闭该保护，Relay 及终止 TLS 的基础设施可以读取会话内容。局域网 ws:// 直连没有传输加密，wss:// 和 VPN 的保护范围取决于各自配置。"
        }
        SettingsPrivacyItem {
            title: "邮件与诊断日志"
            text: "支持邮件和主动导出的日志不在设备间加密通道内，请勿包含凭据或不必要的私人代码。可在 iPhone 的“隐私与数据”查看完整说明。"
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        Item {
            id: links
            objectName: "privacyLinks"
            readonly property bool sideBySide: SettingsViewRules.fitsSideBySide(policy.implicitWidth, support.implicitWidth, 20, links.width)

            Layout.fillWidth: true
            implicitHeight: sideBySide ? Math.max(policy.implicitHeight, support.implicitHeight)
                                       : policy.implicitHeight + 12 + support.implicitHeight

            HostLinkButton {
                symbol: "arrow.up.right.square"
                symbolSize: 14
                spacing: 5
                font.pixelSize: 13
                hoverEnabled: true
                underlinesOnHover: true
                Accessible.role: Accessible.Link
                id: policy
                objectName: "privacyPolicyLink"
                text: "完整隐私政策"
                onClicked: cards.openLink(cards.privacyPolicyAddress)
            }
            HostLinkButton {
                symbol: "arrow.up.right.square"
                symbolSize: 14
                spacing: 5
                font.pixelSize: 13
                hoverEnabled: true
                underlinesOnHover: true
                Accessible.role: Accessible.Link
                id: support
                objectName: "supportLink"
                x: links.sideBySide ? policy.implicitWidth + 20 : 0
                y: links.sideBySide ? 0 : policy.implicitHeight + 12
                text: "联系支持或提出数据请求"
                onClicked: cards.openLink(cards.supportMailAddress)
            }
        }
        // No handler answered: the address, to be copied by hand.
        TextEdit {
            objectName: "unopenedLink"
            Layout.fillWidth: true
            visible: cards.unopenedLink !== ""
            text: cards.unopenedLink
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            color: HostPalette.secondaryText
            selectionColor: HostPalette.accent
            font.pixelSize: 12
        }
    }
}
