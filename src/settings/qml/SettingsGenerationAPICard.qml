import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The HTTP generation API card of the extensions group: the switch, the addresses and key of
// the saved configuration, the request contract and the actions.
HostCard {
    id: root

    required property QtObject page
    property bool shown: true
    readonly property QtObject settings: page.settings
    readonly property QtObject cards: page.apiCards

    objectName: "generationAPICard"
    enabled: !page.generationAPIDisabled

    SettingsCardWork {
        work: root.page.generationAPIWork
        shown: root.shown
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "Corvane 回复推荐"
            detail: "为 Chrome 扩展 Corvane 提供回复建议。"
        }
        Text {
            objectName: "generationAPIStatus"
            text: root.settings.generationAPIStatusText
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
    }
    SettingsAPISwitchRow {
        text: "允许通过网络生成回复"
        switchName: "generationAPIToggle"
        value: root.settings.generationAPIEnabled
        onChangeRequested: function (wanted) { root.settings.generationAPIEnabled = wanted }
    }
    SettingsAPINote {
        text: "使用独立生成密钥和当前 Codex 登录。仅用于可信局域网或 VPN；HTTP 连接不加密。无需打开下方的原生 API。"
    }
    SettingsAPINote {
        text: "图片由扩展下载并随请求上传，Mac 负责校验和处理。"
    }
    ColumnLayout {
        objectName: "generationAPIAddressBlock"
        Layout.fillWidth: true
        visible: root.cards.generationAddressBlockVisible
        spacing: 18

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        Text {
            objectName: "generationAPIPortLine"
            text: root.cards.generationPortLine
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        SettingsAPINote {
            objectName: "generationAPILoopbackHint"
            visible: root.cards.generationLoopbackHintVisible
            text: "暂未发现局域网或 VPN 地址；127.0.0.1 仅供本机访问。"
            font.pixelSize: 13
        }
        ColumnLayout {
            objectName: "generationAPIAddresses"
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: root.cards.generationAddresses
                SettingsAddressRow {
                    required property string modelData
                    address: modelData
                }
            }
        }
        SettingsKeyRow {
            objectName: "generationAPIKeyRow"
            title: "生成密钥"
            buttonText: "复制生成密钥"
            copyEnabled: root.cards.generationCopyKeyEnabled
            onCopyRequested: SettingsViewRules.copyGenerationAPIKey(root.settings)
        }
        SettingsAPINote {
            text: "扩展选择 JSON POST、Bearer 认证。模型留空、推理强度省略时使用默认配置；请求字段为 model、effort、prompt、images、count。"
        }
        TextEdit {
            Layout.fillWidth: true
            text: "响应内容：data.output    列表：replies    文字：text    分类：category"
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: HostPalette.primaryText
            selectionColor: HostPalette.accent
            font.family: "monospace"
            font.pixelSize: 12
        }
    }
    SettingsAPINote {
        text: "相同输入在 10 分钟内复用结果；最多同时生成 2 次，超时 120 秒。回复风格由你的提示词决定。"
    }
    SettingsAPIActionRow {
        objectName: "generationAPIActions"
        actions: root.cards.generationActions
        resetKeyText: "重置生成密钥"
        onResetKeyRequested: root.settings.startRequestGenerationAPIApply(true)
        onRefreshRequested: root.cards.refreshGeneration()
        onCancelRequested: root.settings.syncGenerationAPIFields()
        onApplyRequested: root.settings.startRequestGenerationAPIApply(false)
    }
    Loader {
        Layout.fillWidth: true
        active: root.settings.generationAPINotice !== undefined
        visible: active
        sourceComponent: HostNotice {
            objectName: "generationAPINotice"
            form: NoticeForm.Tinted
            style: root.settings.generationAPINotice?.style ?? NoticeStyle.Error
            title: root.settings.generationAPINotice?.title ?? ""
            message: root.settings.generationAPINotice?.message ?? ""
        }
    }
}
