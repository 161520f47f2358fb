pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The configuration tab: the effective configuration with its write form, and the
// organisation's requirements (read only).
GridLayout {
    id: root

    property CodexPageModel page
    property bool wide: true
    readonly property var form: page ? page.configuration : ({})

    columns: wide ? 2 : 1
    columnSpacing: 16
    rowSpacing: 16
    Layout.fillWidth: true

    HostCard {

        Layout.fillHeight: true

        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "configurationCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "有效配置"
            subtitle: "显示已脱敏的当前配置"
            CodexOperationButton {
                objectName: "readConfiguration"
                page: root.page
                operation: root.page ? root.page.configurationRead : null
                text: "读取配置"
                onClicked: root.page.readConfiguration()
            }
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.configurationRead : null }
        CodexJsonBlock {
            page: root.page
            operation: root.page ? root.page.configurationRead : null
            placeholder: "点击“读取配置”查看当前配置。"
            label: "当前配置"
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        Text {
            text: "写入单个配置项"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: HostPalette.secondaryText
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10

            Text {
                objectName: "configKeyLabel"
                text: "配置项 key.path"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
            CodexTextField {
                objectName: "configKey"
                placeholderText: "key.path"
                Accessible.name: "配置项 key.path"
                enabled: (root.form.fieldsEnabled ?? false)
                text: root.page ? root.page.configKey : ""
                onTextEdited: root.page.configKey = text
            }
            Text {
                objectName: "configValueLabel"
                text: "配置 JSON 值"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
            CodexTextField {
                objectName: "configValue"
                placeholderText: "JSON 值"
                Accessible.name: "配置 JSON 值"
                enabled: (root.form.fieldsEnabled ?? false)
                text: root.page ? root.page.configValue : ""
                onTextEdited: root.page.configValue = text
            }
        }
        RowLayout {
            objectName: "configValidation"
            Layout.fillWidth: true
            visible: (root.form.hasValidation ?? false)
            spacing: 6

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                symbol: "exclamationmark.circle"
                size: 13
                color: HostPalette.error
            }
            Text {
                Layout.fillWidth: true
                text: (root.form.validation ?? "")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: HostPalette.error
            }
        }
        RowLayout {
            Layout.fillWidth: true

            Text {
                Layout.fillWidth: true
                text: "值必须是合法 JSON。"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
            CodexOperationButton {
                objectName: "writeConfiguration"
                page: root.page
                operation: root.page ? root.page.configurationWrite : null
                prominent: true
                text: "写入"
                extraDisabled: !(root.form.writeEnabled ?? false)
                onClicked: root.page.writeConfiguration()
            }
        }
        CodexStatusLine {
            objectName: "writeStatus"
            visible: shown && (root.form.showsWriteOutcome ?? true)
            page: root.page
            operation: root.page ? root.page.configurationWrite : null
        }
    }
    HostCard {
        Layout.fillHeight: true
        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "requirementsCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "组织要求"
            subtitle: "requirements.toml 与 MDM 的有效约束"
            CodexOperationButton {
                objectName: "readRequirements"
                page: root.page
                operation: root.page ? root.page.requirements : null
                text: "读取组织要求"
                onClicked: root.page.readRequirements()
            }
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.requirements : null }
        CodexJsonBlock {
            page: root.page
            operation: root.page ? root.page.requirements : null
            placeholder: "点击“读取组织要求”查看当前约束。"
            label: "有效约束"
        }
        HostNotice {
            Layout.fillWidth: true
            form: NoticeForm.Tinted
            title: "此处只读"
            message: "组织要求用于解释有效约束，不提供覆盖或绕过入口。"
        }
    }
}
