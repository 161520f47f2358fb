pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Projects

// The sessions page: current or archived sessions of one project or all, and where the four
// session changes start. Every rule is the page model's; this file lays out and forwards.
HostCollectionPage {
    id: page

    property SessionsPageModel pageModel
    readonly property QtObject sessions: pageModel ? pageModel.sessions : null

    objectName: "page_sessions"
    title: "会话"
    subtitle: "管理 Pylora 会话，按项目整理，归档后可随时恢复。"
    toolbar: HostToolbarActions {
        HostToolbarButton {
            objectName: "refreshSessions"
            symbol: "arrow.clockwise"
            text: "刷新会话"
            enabled: page.pageModel !== null && !page.pageModel.refreshDisabled
            onClicked: page.pageModel.refresh()
        }
        HostToolbarButton {
            objectName: "sessions.create"
            prominent: true
            symbol: "plus"
            text: "新建会话"
            enabled: page.pageModel !== null && !page.pageModel.createDisabled
            onClicked: page.pageModel.openCreate()
        }
    }

    Binding {
        target: page.pageModel ? page.pageModel.appearWork : null
        property: "active"
        value: page.visible && page.pageModel !== null
    }
    Binding {
        target: page.pageModel ? page.pageModel.scopeWork : null
        property: "active"
        value: page.visible && page.pageModel !== null
    }
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (page.pageModel && page.visible && Qt.application.state === Qt.ApplicationActive)
                page.pageModel.windowActivated()
        }
    }
    Shortcut {
        sequence: "Ctrl+R"
        enabled: page.pageModel !== null && page.visible && !page.pageModel.refreshDisabled
        onActivated: page.pageModel.refresh()
    }

    RowLayout {
        objectName: "sessionsHeaderRow"
        Layout.fillWidth: true
        visible: page.pageModel !== null
        spacing: 8

        ComboBox {
            id: picker
            objectName: "projectPicker"
            Layout.maximumWidth: 320
            Layout.preferredWidth: 240
            Accessible.name: "项目"
            contentItem: Text {
                leftPadding: 10
                rightPadding: 28
                text: picker.displayText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: HostPalette.primaryText
            }
            background: Rectangle {
                implicitHeight: 32
                radius: 7
                color: HostPalette.surfaceBackground
                border.width: 1
                border.color: HostPalette.border
            }
            // A symbol rather than the style's arrow image (which Qt keeps cached until exit).
            indicator: HostSymbol {
                x: parent.width - width - 10
                y: (parent.height - height) / 2
                symbol: "chevron.down"
                size: 12
                color: HostPalette.secondaryText
            }
            textRole: "name"
            model: page.pageModel ? page.pageModel.pickerEntries : null
            currentIndex: page.pageModel ? page.pageModel.pickerIndex : -1
            displayText: currentIndex < 0 ? "项目不可用" : currentText
            delegate: ItemDelegate {
                id: pickerEntry
                required property int index
                required property string kind
                required property string projectId
                required property string name
                required property bool selectable

                objectName: "pickerEntry_" + (kind === "project" ? projectId : kind)
                width: ListView.view ? ListView.view.width : implicitWidth
                text: name
                enabled: selectable
                highlighted: picker.highlightedIndex === index
                hoverEnabled: picker.hoverEnabled
                contentItem: Text {
                    text: pickerEntry.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: pickerEntry.enabled ? HostPalette.primaryText : HostPalette.secondaryText
                }
            }
            onActivated: function (index) {
                if (page.pageModel)
                    page.pageModel.activatePickerEntry(index)
                // "载入更多" runs a command and chooses nothing: the picker shows the scope again.
                currentIndex = Qt.binding(function () { return page.pageModel ? page.pageModel.pickerIndex : -1 })
            }
        }
        Item {
            Layout.fillWidth: true
        }
        HostSpinner {
            objectName: "sessionsSpinner"
            visible: page.sessions !== null && page.sessions.isLoading
            size: 16
            Accessible.name: "正在读取会话"
        }
    }
    HostPageTabs {
        objectName: "sessionTabs"
        visible: page.pageModel !== null
        items: [false, true]
        selection: page.sessions ? page.sessions.showingArchived : false
        title: function (item) { return item ? "已归档" : "当前" }
        accessibilityLabel: "会话列表"
        onSelected: function (item) { page.sessions.showingArchived = item }
    }
    HostListFailure {
        objectName: "projectsFailure"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.hasProjectsError
        title: "无法读取项目"
        message: page.pageModel ? page.pageModel.projectsError : ""
        retry: function () { page.pageModel.retryProjects() }
        isRetrying: page.pageModel !== null && page.pageModel.isLoadingProjects
    }
    HostListFailure {
        objectName: "sessionsFailure"
        Layout.fillWidth: true
        visible: page.sessions !== null && page.sessions.hasLoadError
        title: page.pageModel ? page.pageModel.failureTitle : ""
        message: page.sessions ? page.sessions.loadError : ""
        retry: function () { page.pageModel.retrySessions() }
        isRetrying: page.sessions !== null && page.sessions.isLoading
    }
    HostNotice {
        objectName: "sessionsNotice"
        Layout.fillWidth: true
        visible: page.sessions !== null && page.sessions.hasNotice
        title: page.sessions ? page.sessions.notice : ""
        style: NoticeStyle.Success
    }
    HostListSection {
        objectName: "currentSessions"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.listContent === SessionsPageModel.CurrentList
        title: "当前会话"
        subtitle: page.pageModel ? page.pageModel.countText : ""

        Repeater {
            id: currentRows
            model: page.sessions ? page.sessions.visibleSessions : null
            delegate: SessionRow {
                sessionsPage: page.pageModel
                showsDivider: index < currentRows.count - 1
            }
        }
    }
    HostListSection {
        objectName: "archivedSessions"
        Layout.fillWidth: true
        visible: page.pageModel !== null && page.pageModel.listContent === SessionsPageModel.ArchivedList
        title: "已归档"
        subtitle: page.pageModel ? page.pageModel.countText : ""

        Repeater {
            id: archivedRows
            model: page.sessions ? page.sessions.archivedSessions : null
            delegate: ArchivedSessionRow {
                sessionsPage: page.pageModel
                showsDivider: index < archivedRows.count - 1
            }
        }
    }
    HostSurface {
        objectName: "sessionsPlaceholder"
        Layout.fillWidth: true
        implicitHeight: placeholder.implicitHeight
        visible: page.pageModel !== null && page.pageModel.listContent !== SessionsPageModel.CurrentList
            && page.pageModel.listContent !== SessionsPageModel.ArchivedList

        HostListPlaceholder {
            id: placeholder
            anchors.fill: parent
            title: page.pageModel ? page.pageModel.placeholderTitle : ""
            message: page.pageModel ? page.pageModel.placeholderMessage : ""
            symbol: "bubble.left.and.bubble.right"
            isLoading: page.sessions !== null && page.sessions.isLoading

            HostActionButton {
                objectName: "addProjectButton"
                visible: page.pageModel !== null && page.pageModel.offersAddProject
                prominent: true
                text: "添加项目"
                onClicked: page.pageModel.openProjects()
            }
        }
    }
    Text {
        objectName: "sessionsExplanation"
        Layout.fillWidth: true
        visible: page.pageModel !== null
        text: page.pageModel ? page.pageModel.explanation : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 12
    }

    SessionManagementDialog {
        id: sessionDialog
        dialogModel: page.pageModel ? page.pageModel.dialog : null
        onDismissed: if (page.pageModel) page.pageModel.closeDialog()
    }
    Connections {
        target: page.pageModel
        function onDialogChanged() {
            if (page.pageModel.dialog)
                sessionDialog.open()
            else
                sessionDialog.close()
        }
    }
}
