pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// What an iPhone may reach: everything, or the sessions of chosen projects. It holds no state;
// `owner` (the pairing page or the grant editor) keeps the scope and the chosen ids.
ColumnLayout {
    id: root

    required property var owner

    spacing: 12

    HostSegmentedPicker {
        objectName: "scopeSegments"
        implicitWidth: 240
        titles: ["全部授权", "指定项目"]
        currentIndex: root.owner.fullAccess ? 0 : 1
        accessibleName: "授权范围"
        onActivated: function (index) { root.owner.fullAccess = index === 0 }
    }
    Text {
        objectName: "scopeDescription"
        Layout.fillWidth: true
        text: root.owner.scopeDescription
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 12
    }
    Text {
        Layout.fillWidth: true
        text: "此范围限制 App 的直接访问；模型和工具执行仍遵循 Codex 的沙盒与审批。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 12
    }
    Flickable {
        objectName: "scopeProjects"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(rows.implicitHeight, 200)
        visible: !root.owner.fullAccess && root.owner.scopeRows.count > 0
        contentHeight: rows.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: HostScrollBar {}

        ColumnLayout {
            id: rows
            width: parent.width
            spacing: 10

            // Keyed rows: a changed choice or list updates them in place, and the focus stays.
            Repeater {
                model: root.owner.scopeRows

                delegate: RowLayout {
                    id: projectRow

                    required property string projectId
                    required property string label
                    required property bool chosen

                    Layout.fillWidth: true
                    spacing: 10

                    HostSwitch {
                        Layout.preferredWidth: 38
                        Layout.preferredHeight: 22
                        objectName: "scopeToggle_" + projectRow.projectId
                        checked: projectRow.chosen
                        Accessible.name: projectRow.label
                        onToggled: {
                            root.owner.setProjectChosen(projectRow.projectId, checked)
                            checked = Qt.binding(function () { return projectRow.chosen })
                        }
                    }
                    Text {
                        objectName: "scopeLabel_" + projectRow.projectId
                        Layout.fillWidth: true
                        text: projectRow.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: HostPalette.primaryText
                        font.pixelSize: 13
                    }
                }
            }
        }
    }
    // Outside the scrolling list, which has no height of its own when it is empty.
    Text {
        objectName: "scopeNoProjects"
        Layout.fillWidth: true
        visible: !root.owner.fullAccess && root.owner.scopeRows.count === 0
        text: "尚无项目可选。可先在项目页添加项目。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.secondaryText
        font.pixelSize: 13
    }
}
