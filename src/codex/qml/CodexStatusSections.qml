pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The status tab: capabilities and the catalog of the first allowed project.
GridLayout {
    id: root

    property CodexPageModel page
    property bool wide: true
    readonly property var catalog: page ? page.catalog : ({})

    columns: wide ? 2 : 1
    columnSpacing: 16
    rowSpacing: 16
    Layout.fillWidth: true

    HostCard {

        Layout.fillHeight: true

        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "capabilitiesCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "Capabilities"
            subtitle: "App Server 能力与安全策略"
            CodexOperationButton {
                objectName: "readCapabilities"
                page: root.page
                operation: root.page ? root.page.capabilities : null
                text: "刷新能力"
                onClicked: root.page.readCapabilities()
            }
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.capabilities : null }
        CodexJsonBlock {
            page: root.page
            operation: root.page ? root.page.capabilities : null
            placeholder: "点击“刷新能力”读取当前能力。"
            label: "App Server"
        }
    }
    HostCard {
        Layout.fillHeight: true
        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "catalogCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "Catalog"
            subtitle: "模型、Skills、Apps 和 MCP"
        }
        HostStatusBadge {
            objectName: "catalogBadge"
            visible: (root.catalog.hasBadge ?? false)
            title: (root.catalog.badgeTitle ?? "")
            symbol: "circle.fill"
            color: HostPalette.accent
            ToolTip.visible: badgeHover.hovered
            ToolTip.text: (root.catalog.badgeHelp ?? "")

            HoverHandler {
                id: badgeHover
            }
        }
        Text {
            Layout.fillWidth: true
            text: "按允许列表中的第一个项目读取。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: HostPalette.secondaryText
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.catalogRead : null }
        CodexJsonBlock {
            page: root.page
            operation: root.page ? root.page.catalogRead : null
            placeholder: "点击“读取 Catalog”查看当前项目资源。"
            label: "项目资源"
        }
        CodexOperationButton {
            objectName: "readCatalog"
            page: root.page
            operation: root.page ? root.page.catalogRead : null
            text: "读取 Catalog"
            onClicked: root.page.readCatalog()
        }
    }
}
