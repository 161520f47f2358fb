pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Codex

// Feedback about the local Codex use; the form keeps what was sent until it is changed.
HostCard {
    id: root

    Layout.fillHeight: true
    Layout.preferredWidth: 100 // equal shares beside each other

    property CodexPageModel page
    readonly property var form: page ? page.feedback : ({})
    readonly property var classifications: [
        { "title": "问题", "value": "bug" },
        { "title": "体验", "value": "feedback" },
        { "title": "其他", "value": "other" }
    ]

    objectName: "feedbackCard"

    HostSectionHeader {
        titleSize: 15
        titleWraps: false
        spacing: 8
        title: "反馈"
        subtitle: "发送关于本机 Codex 使用的问题与建议"
    }
    Row {
        objectName: "feedbackClassification"
        spacing: 16
        Accessible.role: Accessible.Grouping
        Accessible.name: "反馈分类"

        Repeater {
            model: root.classifications
            delegate: RadioButton {
                id: option
                required property var modelData
                text: modelData.title
                enabled: (root.form.controlsEnabled ?? false)
                checked: !!root.page && root.page.feedbackClassification === modelData.value
                onToggled: root.page.feedbackClassification = modelData.value
                font.pixelSize: 12
                padding: 0
                indicator: Rectangle {
                    x: option.leftPadding
                    y: (option.height - height) / 2
                    implicitWidth: 14
                    implicitHeight: 14
                    radius: 7
                    color: HostPalette.surfaceBackground
                    border.width: 1
                    border.color: option.checked ? HostPalette.accent : HostPalette.secondaryText

                    Rectangle {
                        anchors.centerIn: parent
                        width: 6
                        height: 6
                        radius: 3
                        color: HostPalette.accent
                        visible: option.checked
                    }
                }
                contentItem: Text {
                    leftPadding: option.indicator.width + 6
                    verticalAlignment: Text.AlignVCenter
                    text: option.text
                    textFormat: Text.PlainText
                    font: option.font
                    color: HostPalette.primaryText
                }
            }
        }
    }
    ScrollView {
        objectName: "feedbackReason"
        Layout.fillWidth: true
        Layout.preferredHeight: 130
        enabled: (root.form.controlsEnabled ?? false)
        background: Rectangle {
            radius: 6
            color: HostPalette.surfaceBackground
            border.width: 1
            border.color: HostPalette.border
        }

        TextArea {
            Accessible.name: "反馈内容"
            padding: 8
            wrapMode: TextArea.Wrap
            font.pixelSize: 13
            color: HostPalette.primaryText
            selectByMouse: true
            background: null
            text: root.page ? root.page.feedbackReason : ""
            onTextChanged: if (text !== root.page.feedbackReason) root.page.feedbackReason = text
        }
    }
    RowLayout {
        spacing: 8
        HostSwitch {
            implicitWidth: 38
            implicitHeight: 22
            objectName: "includeLogs"
            enabled: (root.form.controlsEnabled ?? false)
            checked: !!root.page && root.page.includeLogs
            onToggled: root.page.includeLogs = checked
        }
        Text {
            text: "附带脱敏日志"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: HostPalette.primaryText
        }
    }
    Text {
        Layout.fillWidth: true
        text: "默认不附带日志。请勿包含密钥或私人代码。"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: HostPalette.secondaryText
    }
    RowLayout {
        spacing: 8
        CodexOperationButton {
            objectName: "sendFeedback"
            page: root.page
            operation: root.page ? root.page.feedbackSend : null
            prominent: true
            text: (root.form.sendTitle ?? "")
            extraDisabled: !(root.form.sendEnabled ?? false)
            onClicked: root.page.sendFeedback()
        }
        HostActionButton {
            objectName: "clearFeedback"
            visible: (root.form.clearVisible ?? false)
            enabled: (root.form.controlsEnabled ?? false)
            text: "清空内容"
            onClicked: root.page.clearFeedback()
        }
    }
    CodexStatusLine {
        page: root.page
        operation: root.page ? root.page.feedbackSend : null
        visible: (root.form.statusVisible ?? false) && shown
    }
}
