pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Qt.labs.platform as Platform
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// The projects page: the approved folders and the suggested ones on two tabs, the folder
// chooser and the three project sheets. Every rule is the page model's.
HostCollectionPage {
    id: page

    property ProjectsPageModel pageModel

    objectName: "page_projects"
    title: "项目"
    subtitle: "新增项目会关联 Codex；iPhone 访问仍由这里的目录允许列表和设备授权控制。"
    toolbar: HostToolbarActions {
        HostToolbarButton {
            objectName: "refreshProjects"
            symbol: "arrow.clockwise"
            text: "刷新项目"
            enabled: page.pageModel !== null && !page.pageModel.refreshDisabled
            onClicked: page.pageModel.refresh()
        }
        HostToolbarButton {
            objectName: "addProject"
            prominent: true
            symbol: "plus"
            text: "添加项目"
            enabled: page.pageModel !== null && !page.pageModel.addDisabled
            onClicked: folderChooser.open()
        }
    }

    Binding {
        target: page.pageModel ? page.pageModel.refreshWork : null
        property: "active"
        value: page.visible && page.pageModel !== null
    }
    Binding {
        target: page.pageModel
        property: "windowActive"
        value: Qt.application.state === Qt.ApplicationActive
        when: page.pageModel !== null
    }
    Shortcut {
        sequence: "Ctrl+R"
        enabled: page.pageModel !== null && page.visible && !page.pageModel.refreshDisabled
        onActivated: page.pageModel.refresh()
    }

    // The platform's chooser where the desktop offers one; else Qt's widget dialog, which
    // speaks Chinese and follows the app's palette.
    Platform.FolderDialog {
        id: folderChooser
        objectName: "folderChooser"
        title: "添加项目"
        acceptLabel: "添加项目"
        onAccepted: page.pageModel.addFolder(folder)
    }

    RowLayout {
        Layout.fillWidth: true
        visible: page.pageModel !== null
        spacing: 8

        HostPageTabs {
            objectName: "projects.tabs"
            items: [0, 1]
            selection: page.pageModel ? page.pageModel.selectedTab : 0
            title: function (item) {
                if (!page.pageModel)
                    return ""
                return item === 0 ? page.pageModel.allowedTabTitle : page.pageModel.suggestedTabTitle
            }
            accessibilityLabel: "项目列表"
            onSelected: function (item) { page.pageModel.selectedTab = item }
        }
        Item {
            Layout.fillWidth: true
        }
    }
    HostListFailure {
        objectName: "projectsBannerFailure"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.showsFailureBanner
        title: page.pageModel ? page.pageModel.bannerTitle : ""
        message: page.pageModel ? page.pageModel.bannerMessage : ""
    }
    HostNotice {
        objectName: "projectsBannerSuccess"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.showsSuccessBanner
        title: page.pageModel ? page.pageModel.bannerTitle : ""
        style: NoticeStyle.Success
    }

    // ---- allowed
    HostListFailure {
        objectName: "projectsFailure"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.selectedTab === 0 && page.pageModel.hasProjectsError
        title: page.pageModel ? page.pageModel.projectsFailureTitle : ""
        message: page.pageModel ? page.pageModel.projectsFailureMessage : ""
        retry: function () { page.pageModel.retryProjects() }
        isRetrying: page.pageModel !== null && page.pageModel.isLoadingProjects
    }
    HostListSection {
        objectName: "projects.list"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.selectedTab === 0 && page.pageModel.allowedContent !== 1
        title: "允许访问的项目"
        subtitle: !page.pageModel ? "" : page.pageModel.allowedContent === 0 ? "等待读取项目允许列表" : page.pageModel.allowedSummary
        isRefreshing: page.pageModel !== null && page.pageModel.allowedContent === 2 && page.pageModel.isLoadingProjects

        HostListPlaceholder {
            Layout.fillWidth: true
            visible: page.pageModel !== null && page.pageModel.allowedContent === 0
            title: page.pageModel ? page.pageModel.allowedPlaceholderTitle : ""
            message: page.pageModel ? page.pageModel.allowedPlaceholderMessage : ""
            symbol: "folder"
            isLoading: page.pageModel !== null && !page.pageModel.hasProjectsError
        }
        Repeater {
            id: projectRows
            model: page.pageModel && page.pageModel.allowedContent === 2 ? page.pageModel.projectRows : null
            delegate: ProjectRow {
                projectsPage: page.pageModel
                showsDivider: index < projectRows.count - 1
            }
        }
    }
    HostSurface {
        objectName: "projectsEmpty"
        Layout.fillWidth: true
        implicitHeight: emptyProjects.implicitHeight
        visible: page.pageModel !== null && page.pageModel.selectedTab === 0 && page.pageModel.allowedContent === 1

        HostListPlaceholder {
            id: emptyProjects
            anchors.fill: parent
            title: page.pageModel ? page.pageModel.allowedPlaceholderTitle : ""
            message: page.pageModel ? page.pageModel.allowedPlaceholderMessage : ""
            symbol: "folder"

            Column {
                spacing: 12
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.pageModel !== null && page.pageModel.isLoadingProjects
                    spacing: 8
                    HostSpinner { size: 14 }
                    Text {
                        text: "正在刷新项目…"
                        textFormat: Text.PlainText
                        color: HostPalette.secondaryText
                    }
                }
                Row {
                    spacing: 12
                    HostActionButton {
                        text: "查看建议"
                        onClicked: page.pageModel.selectedTab = 1
                    }
                    HostActionButton {
                        objectName: "chooseFolder"
                        prominent: true
                        symbol: "folder"
                        text: "选择项目目录"
                        enabled: page.pageModel !== null && !page.pageModel.isAddingProject
                        onClicked: folderChooser.open()
                    }
                }
            }
        }
    }

    // ---- suggested
    HostListFailure {
        objectName: "candidatesFailure"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.selectedTab === 1 && page.pageModel.hasCandidatesError
        title: "无法读取建议目录"
        message: page.pageModel ? page.pageModel.candidatesFailureMessage : ""
        retry: function () { page.pageModel.retryCandidates() }
        isRetrying: page.pageModel !== null && page.pageModel.isLoadingCandidates
    }
    HostListSection {
        objectName: "candidatesList"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.selectedTab === 1 && page.pageModel.hasCandidates
        title: "建议添加"
        subtitle: "Codex 中的项目和最近使用目录，尚未加入允许列表"
        isRefreshing: page.pageModel !== null && page.pageModel.isLoadingCandidates

        Repeater {
            id: candidateRows
            model: page.pageModel ? page.pageModel.candidateRows : null
            delegate: CandidateRow {
                projectsPage: page.pageModel
                showsDivider: index < candidateRows.count - 1
            }
        }
    }
    HostSurface {
        objectName: "candidatesEmpty"
        Layout.fillWidth: true
        implicitHeight: emptyCandidates.implicitHeight
        visible: page.pageModel !== null && page.pageModel.selectedTab === 1 && !page.pageModel.hasCandidates

        HostListPlaceholder {
            id: emptyCandidates
            anchors.fill: parent
            title: page.pageModel ? page.pageModel.suggestedPlaceholderTitle : ""
            message: page.pageModel ? page.pageModel.suggestedPlaceholderMessage : ""
            symbol: "folder"
            isLoading: page.pageModel !== null && page.pageModel.isLoadingCandidates

            HostActionButton {
                visible: page.pageModel !== null && page.pageModel.hasLoadedCandidates
                prominent: true
                symbol: "folder"
                text: "选择项目目录"
                enabled: page.pageModel !== null && !page.pageModel.isAddingProject
                onClicked: folderChooser.open()
            }
        }
    }

    RowLayout {
        objectName: "projectsFootnote"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.selectedTab === 0
        spacing: 6
        HostSymbol {
            Layout.alignment: Qt.AlignTop
            symbol: "info.circle"
            size: 12
            color: HostPalette.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: "移出允许列表不会删除磁盘目录；存在已载入会话时，移除可能被拒绝。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: HostPalette.secondaryText
        }
    }

    ProjectNameEditor {
        id: nameEditor
        sheetModel: page.pageModel && page.pageModel.sheet && page.pageModel.sheet.kind === ProjectSheetModel.Rename
            ? page.pageModel.sheet : null
        onDismissed: if (page.pageModel) page.pageModel.closeSheet()
    }
    ProjectRemovalConfirmation {
        id: removal
        sheetModel: page.pageModel && page.pageModel.sheet && page.pageModel.sheet.kind === ProjectSheetModel.Remove
            ? page.pageModel.sheet : null
        onDismissed: if (page.pageModel) page.pageModel.closeSheet()
    }
    ProjectRootIssuesDialog {
        id: issues
        sheetModel: page.pageModel && page.pageModel.sheet && page.pageModel.sheet.kind === ProjectSheetModel.Issues
            ? page.pageModel.sheet : null
        onDismissed: if (page.pageModel) page.pageModel.closeSheet()
    }
    Connections {
        target: page.pageModel
        // Decided from the page model itself: the sheets' own bindings may not have caught up yet.
        function onSheetChanged() {
            const current = page.pageModel.sheet
            const sheets = [[nameEditor, ProjectSheetModel.Rename], [removal, ProjectSheetModel.Remove],
                            [issues, ProjectSheetModel.Issues]]
            for (const [sheet, kind] of sheets) {
                if (current !== null && current.kind === kind)
                    sheet.open()
                else if (sheet.opened)
                    sheet.close()
            }
        }
    }
}
