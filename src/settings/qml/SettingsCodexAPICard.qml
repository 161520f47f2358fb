import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The Codex network API card of the extensions group: the switch, the listen address and port,
// the saved connection addresses and key, and the actions.
HostCard {
    id: root

    required property QtObject page
    property bool shown: true
    readonly property QtObject settings: page.settings
    readonly property QtObject cards: page.apiCards

    objectName: "codexAPICard"
    enabled: !page.codexAPIDisabled

    SettingsCardWork {
        work: root.page.codexAPIWork
        shown: root.shown
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "Codex 网络 API"
            detail: "让自己的其他设备连接这台 Mac 的同一个 Codex 服务。"
        }
        Text {
            objectName: "codexAPIStatus"
            text: root.settings.codexAPIStatusText
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
    }
    SettingsAPISwitchRow {
        text: "允许通过网络访问 Codex API"
        switchName: "codexAPIToggle"
        value: root.settings.codexAPIEnabled
        onChangeRequested: function (wanted) { root.settings.codexAPIEnabled = wanted }
    }
    SettingsAPINote {
        text: "实验性 WebSocket 接口。访问密钥授予完整 Codex 权限，包括读写文件和执行命令。连接不加密，仅用于可信局域网或 VPN。"
    }
    ColumnLayout {
        objectName: "codexAPIFields"
        Layout.fillWidth: true
        visible: root.cards.codexFieldsVisible
        spacing: 14

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 24
            rowSpacing: 14

            Text {
                Layout.preferredWidth: 130
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
                text: "监听地址"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                HostTextField {
                    objectName: "codexAPIHostField"
                    Layout.fillWidth: true
                    text: root.settings.codexAPIHost
                    placeholderText: "0.0.0.0"
                    Accessible.name: "API 监听地址"
                    onTextEdited: root.settings.codexAPIHost = text
                }
                SettingsAPINote {
                    text: "0.0.0.0 监听全部 IPv4 接口；也可填写这台 Mac 的局域网或 VPN 地址。"
                }
            }
            Text {
                Layout.preferredWidth: 130
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 6
                text: "API 端口"
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 13
            }
            HostTextField {
                objectName: "codexAPIPortField"
                Layout.fillWidth: true
                Layout.maximumWidth: 160
                text: root.settings.codexAPIPort
                placeholderText: "4500"
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: "Codex API 端口"
                onTextEdited: root.settings.codexAPIPort = text
            }
        }
        Text {
            objectName: "codexAPIValidation"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.settings.codexAPIValidationMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.error
            font.pixelSize: 12
        }
    }
    ColumnLayout {
        objectName: "codexAPISavedBlock"
        Layout.fillWidth: true
        visible: root.cards.codexSavedBlockVisible
        spacing: 18

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        Text {
            text: "已保存的连接地址"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        SettingsAPINote {
            objectName: "codexAPINoAddressHint"
            visible: root.cards.codexNoAddressHintVisible
            text: "暂未发现可用 IPv4 地址。连接局域网或 VPN 后刷新状态。"
            font.pixelSize: 13
        }
        ColumnLayout {
            objectName: "codexAPIAddresses"
            Layout.fillWidth: true
            visible: !root.cards.codexNoAddressHintVisible
            spacing: 8
            Repeater {
                model: root.cards.codexAddresses
                SettingsAddressRow {
                    required property string modelData
                    address: modelData
                }
            }
        }
        SettingsKeyRow {
            objectName: "codexAPIKeyRow"
            title: "访问密钥"
            buttonText: "复制密钥"
            copyEnabled: root.cards.codexCopyKeyEnabled
            onCopyRequested: SettingsViewRules.copyCodexAPIKey(root.settings)
        }
        SettingsAPINote {
            text: "客户端在 WebSocket 握手中发送 Authorization: Bearer <密钥>，连接后按官方协议初始化。请勿把密钥放入 URL。"
        }
        Text {
            objectName: "codexAPIDocumentationLink"
            text: "查看官方 API 文档"
            textFormat: Text.PlainText
            color: HostPalette.accent
            font.pixelSize: 13
            font.underline: linkHover.hovered
            Accessible.role: Accessible.Link
            Accessible.name: text

            HoverHandler {
                id: linkHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: Qt.openUrlExternally(root.cards.codexDocumentationURL)
            }
        }
    }
    SettingsAPIActionRow {
        objectName: "codexAPIActions"
        actions: root.cards.codexActions
        resetKeyText: "重置访问密钥"
        resetKeyEnabled: root.cards.codexResetKeyEnabled
        onResetKeyRequested: root.settings.startRequestCodexAPIApply(true)
        onRefreshRequested: root.cards.refreshCodex()
        onCancelRequested: root.settings.syncCodexAPIFields()
        onApplyRequested: root.settings.startRequestCodexAPIApply(false)
    }
    Loader {
        Layout.fillWidth: true
        active: root.settings.codexAPINotice !== undefined
        visible: active
        sourceComponent: HostNotice {
            objectName: "codexAPINotice"
            form: NoticeForm.Tinted
            style: root.settings.codexAPINotice?.style ?? NoticeStyle.Error
            title: root.settings.codexAPINotice?.title ?? ""
            message: root.settings.codexAPINotice?.message ?? ""
        }
    }
}
