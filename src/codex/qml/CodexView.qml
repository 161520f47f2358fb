pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The Codex page: the App Server's administration through the management model. The shell
// hands it the Codex operations, the status and lifecycle models and the upgrade.
HostCollectionPage {
    id: view

    // Set by the shell; the models below follow it.
    property QtObject root: null
    property QtObject codexModel: root && root.managementModel ? root.managementModel.codex : null
    property QtObject statusModel: root ? root.statusModel : null
    property QtObject lifecycleModel: root ? root.lifecycleModel : null
    property QtObject upgradeModel: root ? root.codexUpgrade : null
    signal overviewRequested()
    onOverviewRequested: if (view.root) view.root.selectSection("overview")

    readonly property bool wide: width >= 780
    readonly property var frame: view.pageModel ? view.pageModel.frame : ({})

    objectName: "page_codex"
    title: "Codex"
    subtitle: "管理本机 App Server；高级数据保留原始 JSON。"

    readonly property CodexPageModel pageModel: CodexPageModel {
        codex: view.codexModel
        status: view.statusModel
        lifecycle: view.lifecycleModel
        upgrade: view.upgradeModel
    }
    Binding {
        target: view.pageModel.firstRead
        property: "active"
        value: view.visible && view.codexModel !== null
    }
    Binding {
        target: view.pageModel.firstRead
        property: "key"
        value: view.statusModel ? view.statusModel.port : 0
    }

    HostPageTabs {
        objectName: "codexTabs"
        items: [0, 1, 2, 3]
        selection: view.pageModel.group
        title: function (item) { return ["状态与能力", "配置与策略", "扩展与通知", "迁移与反馈"][item] }
        accessibilityLabel: "Codex 分组"
        onSelected: item => view.pageModel.group = item
    }
    CodexVersionGate {
        page: view.pageModel
        onOverviewRequested: view.overviewRequested()
    }
    ColumnLayout {
        objectName: "statusGroup"
        Layout.fillWidth: true
        visible: view.pageModel.group === 0
        spacing: 16

        CodexStatusSections {
            page: view.pageModel
            wide: view.wide
        }
        HostNotice {
            Layout.fillWidth: true
            form: NoticeForm.Tinted
            objectName: "onDemandNotice"
            visible: (view.frame.showOnDemandNotice ?? false)
            title: "高级数据按需读取"
            message: "能力会在进入时读取。点击各项读取按钮，查看所需配置和资源。"
        }
    }
    CodexConfigurationSections {
        objectName: "configurationGroup"
        visible: view.pageModel.group === 1
        page: view.pageModel
        wide: view.wide
    }
    CodexExtensionSections {
        objectName: "extensionsGroup"
        visible: view.pageModel.group === 2
        page: view.pageModel
        wide: view.wide
    }
    CodexMigrationSections {
        objectName: "migrationGroup"
        visible: view.pageModel.group === 3
        page: view.pageModel
        wide: view.wide
    }
    HostSurface {
        objectName: "versionFooter"
        Layout.fillWidth: true
        visible: (view.frame.showFooter ?? false)
        implicitHeight: footer.implicitHeight + 40

        RowLayout {
            id: footer
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 20

            Text {
                Layout.fillWidth: true
                text: (view.frame.footerCurrent ?? "")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
            Text {
                text: (view.frame.footerRequired ?? "")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
        }
    }
}
