pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// The migration tab: detection, import and history of external agents, and feedback.
GridLayout {
    id: root

    property CodexPageModel page
    property bool wide: true
    readonly property var migration: page ? page.migration : ({})

    columns: wide ? 2 : 1
    columnSpacing: 16
    rowSpacing: 16
    Layout.fillWidth: true

    HostCard {

        Layout.fillHeight: true

        Layout.preferredWidth: 100 // equal shares beside each other
        objectName: "migrationCard"
        HostSectionHeader {
            titleSize: 15
            titleWraps: false
            spacing: 8
            title: "外部 Agent 迁移"
            subtitle: "先检测，再确认导入检测结果"
        }
        RowLayout {
            Layout.fillWidth: true

            Text {
                objectName: "detectionSummary"
                visible: (root.migration.hasSummary ?? false)
                text: (root.migration.summary ?? "")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: root.migration.summaryAccent ? HostPalette.accent : HostPalette.secondaryText
            }
            Item {
                Layout.fillWidth: true
            }
            CodexOperationButton {
                objectName: "detectMigration"
                page: root.page
                operation: root.page ? root.page.detection : null
                text: (root.migration.detectTitle ?? "")
                onClicked: root.page.detectMigration()
            }
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.detection : null }
        CodexJsonBlock {
            page: root.page
            operation: root.page ? root.page.detection : null
            placeholder: "点击“检测”查找可迁移内容。"
            label: "检测结果"
        }
        CodexOperationButton {
            objectName: "importMigration"
            page: root.page
            operation: root.page ? root.page.import : null
            prominent: true
            text: (root.migration.importTitle ?? "")
            extraDisabled: !(root.migration.importEnabled ?? false)
            onClicked: root.page.importMigration()
        }
        CodexStatusLine { page: root.page; operation: root.page ? root.page.import : null }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        RowLayout {
            Layout.fillWidth: true

            AbstractButton {
                objectName: "historyDisclosure"
                implicitWidth: disclosureRow.implicitWidth
                implicitHeight: disclosureRow.implicitHeight
                Accessible.name: "导入历史"
                onClicked: root.page.isHistoryExpanded = !root.page.isHistoryExpanded
                contentItem: Row {
                    id: disclosureRow
                    spacing: 6
                    HostSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: !!root.page && root.page.isHistoryExpanded ? "chevron.down" : "chevron.right"
                        size: 12
                        color: HostPalette.secondaryText
                    }
                    Text {
                        text: "导入历史"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: HostPalette.primaryText
                    }
                }
            }
            Item {
                Layout.fillWidth: true
            }
            CodexOperationButton {
                objectName: "readHistory"
                page: root.page
                operation: root.page ? root.page.history : null
                text: "读取导入历史"
                onClicked: root.page.readHistory()
            }
        }
        ColumnLayout {
            objectName: "historyContent"
            Layout.fillWidth: true
            Layout.topMargin: 12
            visible: !!root.page && root.page.isHistoryExpanded
            spacing: 14

            CodexStatusLine { page: root.page; operation: root.page ? root.page.history : null }
            CodexJsonBlock {
                visible: (root.migration.hasHistory ?? false)
                page: root.page
                operation: root.page ? root.page.history : null
                placeholder: "尚未读取导入历史。"
                label: "导入历史"
            }
            Text {
                visible: !(root.migration.hasHistory ?? false)
                text: "尚未读取导入历史。"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: HostPalette.secondaryText
            }
        }
    }
    CodexFeedbackCard {
        page: root.page
    }
}
