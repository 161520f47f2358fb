pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Management

// The overview page: whether an iPhone can connect to this computer, the background service's
// controls, first steps, technical details and diagnostics. The shell gives it its models
// through `root` (the main window's root view model).
Item {
    id: view

    property string title
    // The main window's root view model: its three models and its navigation.
    property QtObject root: null
    readonly property bool compact: page.isCompact(width)

    objectName: "page_overview"

    // The two dialogs are made the first time they are asked for: most visits neither export
    // nor switch the service off, and the page opens sooner without them.
    property QtObject saveDialog: null
    property QtObject disableDialog: null

    function madeSaveDialog() {
        if (!saveDialog)
            saveDialog = Qt.createComponent("OverviewSaveDialog.qml").createObject(view, {page: page})
        return saveDialog
    }

    OverviewPageModel {
        id: page
        objectName: "overviewPage"
        statusModel: view.root ? view.root.statusModel : null
        lifecycleModel: view.root ? view.root.lifecycleModel : null
        managementModel: view.root ? view.root.managementModel : null
        appPath: view.root ? view.root.appPath : ""
        active: view.visible && view.root !== null
        onPairingRequested: view.root.navigate("pairing")
        onProjectsRequested: view.root.navigate("projects")
        onCodexRequested: view.root.navigate("codex")
        onSettingsRequested: view.root.openSettingsForServiceIssue()
        // The proposed file once the dialog is open: the platform's dialog takes a selection
        // only then.
        onSaveLocationRequested: {
            const dialog = view.madeSaveDialog()
            dialog.open()
            dialog.currentFile = page.proposedFile()
        }
    }

    Shortcut {
        sequence: "Ctrl+R"
        enabled: page.refreshEnabled
        onActivated: page.refreshStatus()
    }

    HostCollectionPage {
        id: collection
        anchors.fill: parent
        title: view.title
        subtitle: "查看这台 Mac 的连接与服务状态。"

        toolbar: HostToolbarActions {
            HostToolbarButton {
                objectName: "refreshButton"
                text: "刷新状态"
                symbol: "arrow.clockwise"
                enabled: page.refreshEnabled
                onClicked: page.refreshStatus()
            }
        }

        // Readiness card
        Item {
            objectName: "heroCard"
            Layout.fillWidth: true
            implicitHeight: heroColumn.implicitHeight

            HostSurface {
                anchors.fill: parent

                ColumnLayout {
                    id: heroColumn
                    anchors.fill: parent
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: view.compact ? 20 : 24
                        Layout.minimumHeight: (view.compact ? 112 : 124) - 2 * (view.compact ? 20 : 24)
                        spacing: 14

                        Rectangle {
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: 58
                            implicitHeight: 58
                            radius: 16
                            readonly property color tint: HostPalette.valueOf(page.heroAccent, HostPalette.dark)
                            color: Qt.rgba(tint.r, tint.g, tint.b, 0.09)
                            Accessible.ignored: true

                            HostSymbol {
                                objectName: "heroSymbol"
                                anchors.centerIn: parent
                                symbol: page.heroSymbol
                                size: 28
                                color: parent.tint
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 8

                            Text {
                                objectName: "heroDeviceName"
                                Layout.fillWidth: true
                                text: page.deviceName
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                color: HostPalette.secondaryText
                                font.pixelSize: 11
                                font.weight: Font.DemiBold
                            }
                            Text {
                                objectName: "heroTitle"
                                Layout.fillWidth: true
                                text: page.heroTitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: HostPalette.primaryText
                                font.pixelSize: view.compact ? 20 : 23
                                font.weight: Font.DemiBold
                                Accessible.role: Accessible.Heading
                            }
                            Text {
                                objectName: "heroSubtitle"
                                Layout.fillWidth: true
                                text: page.heroSubtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: HostPalette.secondaryText
                                font.pixelSize: 13
                            }
                        }
                        HostSpinner {
                            objectName: "heroProgress"
                            Layout.alignment: Qt.AlignVCenter
                            visible: page.showsHeroProgress
                            size: 16
                            Accessible.name: "正在检查"
                        }
                        HostActionButton {
                            objectName: "pairButton"
                            Layout.alignment: Qt.AlignVCenter
                            text: "配对 iPhone"
                            symbol: "qrcode"
                            prominent: page.pairProminent
                            enabled: page.pairEnabled
                            font.pixelSize: 13
                            topPadding: 9
                            bottomPadding: 9
                            onClicked: page.pairingRequested()
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: HostPalette.border
                    }
                    RowLayout {
                        objectName: "connectionSummary"
                        Layout.fillWidth: true
                        Layout.margins: view.compact ? 16 : 20
                        spacing: 20

                        OverviewSummaryItem {
                            objectName: "summaryLocal"
                            title: "本机 Gateway"
                            symbol: "desktopcomputer"
                            value: page.localGatewayValue
                            detail: page.localGatewayDetail
                        }
                        Rectangle {
                            Layout.fillHeight: true
                            implicitWidth: 1
                            color: HostPalette.border
                        }
                        OverviewSummaryItem {
                            objectName: "summaryRelay"
                            title: "远程连接"
                            symbol: "globe"
                            value: page.relayValue
                            detail: page.relayDetail
                        }
                        Rectangle {
                            Layout.fillHeight: true
                            implicitWidth: 1
                            color: HostPalette.border
                        }
                        OverviewSummaryItem {
                            objectName: "summaryCodex"
                            title: "Codex"
                            symbol: "chevron.left.forwardslash.chevron.right"
                            value: page.codexValue
                            detail: "App Server"
                        }
                    }
                    HostActionButton {
                        objectName: "heroAction"
                        visible: page.heroActionLabel !== ""
                        Layout.leftMargin: view.compact ? 16 : 20
                        Layout.rightMargin: view.compact ? 16 : 20
                        Layout.bottomMargin: 16
                        text: page.heroActionLabel
                        onClicked: page.performHeroAction()
                    }
                }
            }
        }

        // Getting started, while the Mac is not yet in use
        HostCard {
            objectName: "gettingStartedCard"
            visible: page.showsGettingStarted
            spacing: 20

            OverviewGettingStarted {
                page: page
            }
        }
        HostLinkButton {
            hoverEnabled: false
            font.weight: Font.Medium
            symbolSize: 14
            leftPadding: 4
            rightPadding: 4
            topPadding: 6
            bottomPadding: 6
            objectName: "serviceDetailsToggle"
            visible: page.showsGettingStarted
            Layout.alignment: Qt.AlignRight
            text: page.isShowingServiceDetails ? "收起后台服务详情" : "后台服务详情"
            onClicked: page.toggleServiceDetails()
        }

        // The service section
        HostCard {
            objectName: "serviceCard"
            visible: page.showsServiceSection
            padding: view.compact ? 16 : 20
            spacing: 16

            OverviewServiceCard {
                page: page
            }
        }
        GridLayout {
            objectName: "troubleshootingCards"
            visible: page.showsServiceSection
            Layout.fillWidth: true
            columns: page.hasDiagnosticIssues ? 1 : 2
            columnSpacing: 16
            rowSpacing: 16

            HostCard {
                objectName: "diagnosticsCard"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 1
                padding: view.compact ? 16 : 20
                spacing: 20

                OverviewDiagnostics {
                    page: page
                }
            }
            HostCard {
                objectName: "technicalCard"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 1
                padding: view.compact ? 16 : 20
                spacing: 20

                HostSectionHeader {
                    title: "技术详情"
                    subtitle: "仅在排查问题时需要。"
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumHeight: 32
                    spacing: 8

                    Text {
                        objectName: "lastCheckLine"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 8
                        text: page.lastCheckLine
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HostPalette.secondaryText
                        font.pixelSize: 11
                    }
                    HostLinkButton {
                        hoverEnabled: false
                        font.weight: Font.Medium
                        symbolSize: 14
                        leftPadding: 4
                        rightPadding: 4
                        topPadding: 6
                        bottomPadding: 6
                        objectName: "technicalToggle"
                        text: page.isShowingTechnicalDetails ? "收起详情" : "查看详情"
                        symbol: page.isShowingTechnicalDetails ? "chevron.up" : "chevron.right"
                        font.pixelSize: 13
                        Accessible.description: page.isShowingTechnicalDetails ? "已展开" : "已收起"
                        onClicked: page.toggleTechnicalDetails()
                    }
                }
            }
        }
        HostCard {
            id: technicalDetails
            readonly property bool shown: page.showsServiceSection && page.isShowingTechnicalDetails
            objectName: "technicalDetailsCard"
            visible: shown
            spacing: 20

            HostSectionHeader {
                title: "版本和连接信息"
                subtitle: "用于排查本机服务与连接问题。"
            }
            Column {
                Layout.fillWidth: true
                spacing: 12

                Repeater {
                    // Rows only while the card shows: their selectable values are heavy, and
                    // most visits never open the details.
                    model: technicalDetails.shown ? page.technicalRows : null

                    Item {
                        id: detailRow
                        required property string label
                        required property string value
                        required property int index
                        width: parent.width
                        implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)

                        Text {
                            id: labelText
                            objectName: "technicalLabel_" + detailRow.index
                            width: 72
                            text: detailRow.label
                            textFormat: Text.PlainText
                            color: HostPalette.secondaryText
                            font.pixelSize: 12
                        }
                        HostSelectableText {
                            id: valueText
                            objectName: "technicalValue_" + detailRow.index
                            x: labelText.width + 24
                            width: detailRow.width - x
                            text: detailRow.value
                            color: HostPalette.primaryText
                            wrapMode: TextEdit.WrapAnywhere
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "footnote"
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 6

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                symbol: "info.circle"
                size: 13
                color: HostPalette.secondaryText
            }
            Text {
                Layout.fillWidth: true
                text: HostDesign.keepLastCharactersTogether("关闭窗口不会中断后台服务。需要停止服务时，请在这里选择“停用”。")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
        }
    }


    Component {
        id: disableDialogComponent

        HostDialog {
            objectName: "disableDialog"
            title: "停用后台服务？"
            message: "停用后，iPhone 将无法连接这台 Mac；已保存的项目和设备不会被删除。"
            style: DialogStyle.Destructive
            onClosed: page.cancelDisable()

            Text {
                Layout.fillWidth: true
                text: "停止的是后台 Gateway，不只是管理窗口。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.primaryText
                font.pixelSize: 13
            }

            actions: [
                HostActionButton {
                    objectName: "cancelDisableButton"
                    text: "取消"
                    onClicked: page.cancelDisable()
                },
                HostActionButton {
                    objectName: "confirmDisableButton"
                    text: "停用服务"
                    prominent: true
                    destructive: true
                    onClicked: page.confirmDisable()
                }
            ]
        }
    }

    Connections {
        target: page
        function onPageStateChanged() {
            if (page.isShowingDisableConfirmation) {
                if (!view.disableDialog)
                    view.disableDialog = disableDialogComponent.createObject(view)
                view.disableDialog.open()
            } else if (view.disableDialog) {
                view.disableDialog.close()
            }
        }
    }
}
