pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The extensions tab: experimental features and MCP, and the App Server's management events.
GridLayout {
    id: root

    property CodexPageModel page
    property bool wide: true
    readonly property var features: page ? page.features : ({})

    columns: wide ? 2 : 1
    columnSpacing: 16
    rowSpacing: 16
    Layout.fillWidth: true

    HostCard {

        Layout.fillHeight: true

        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "featuresCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "实验特性与 MCP"
            subtitle: "仅在确认作用后更改实验特性"
        }
        Text {
            text: "实验特性名称"
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: HostPalette.secondaryText
        }
        CodexTextField {
            objectName: "featureName"
            placeholderText: "feature_name"
            Accessible.name: "实验特性名称"
            enabled: (root.features.fieldsEnabled ?? false)
            text: root.page ? root.page.featureName : ""
            onTextEdited: root.page.featureName = text
        }
        RowLayout {
            Layout.fillWidth: true

            HostSwitch {
                implicitWidth: 38
                implicitHeight: 22
                objectName: "featureEnabled"
                enabled: (root.features.fieldsEnabled ?? false)
                checked: !!root.page && root.page.featureEnabled
                onToggled: root.page.featureEnabled = checked
            }
            Text {
                Layout.fillWidth: true
                text: "启用"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.primaryText
            }
            CodexOperationButton {
                objectName: "applyFeature"
                page: root.page
                operation: root.page ? root.page.experimentalFeature : null
                prominent: true
                text: "应用"
                extraDisabled: !(root.features.applyEnabled ?? false)
                onClicked: root.page.applyFeature()
            }
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.experimentalFeature : null }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "MCP"
            subtitle: "重新读取 MCP 配置并加载服务。"
        }
        CodexOperationButton {
            objectName: "reloadMcp"
            page: root.page
            operation: root.page ? root.page.mcpReload : null
            text: "重新加载 MCP"
            onClicked: root.page.reloadMcp()
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.mcpReload : null }
    }
    HostCard {
        Layout.fillHeight: true
        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "eventsCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "App Server 进度"
            subtitle: "Skills、Apps、MCP 与迁移管理通知"
            CodexOperationButton {
                objectName: "readEvents"
                page: root.page
                operation: root.page ? root.page.events : null
                text: "刷新通知"
                onClicked: root.page.readEvents()
            }
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.events : null }
        CodexJsonBlock {
            page: root.page
            operation: root.page ? root.page.events : null
            placeholder: "点击“刷新通知”读取管理通知。"
            label: "管理通知"
        }
    }
}
