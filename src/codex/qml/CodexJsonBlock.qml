pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import Pylora.Design
import Pylora.Codex

// The raw JSON of one operation: a preview card with its read time, or a waiting box.
// Only the preview is laid out; the copy takes the whole reply.
ColumnLayout {
    id: root

    property CodexPageModel page
    property CodexOperationState operation
    property string placeholder
    property string label
    readonly property var block: operation ?? ({})

    Binding {
        target: root.operation
        when: root.operation !== null
        property: "placeholder"
        value: root.placeholder
    }

    Layout.fillWidth: true
    spacing: 10

    Rectangle {
        objectName: "jsonCard"
        Layout.fillWidth: true
        visible: !(root.block.empty ?? false)
        implicitHeight: card.implicitHeight + 28
        radius: 8
        color: HostPalette.windowBackground
        border.width: 1
        border.color: HostPalette.border

        ColumnLayout {
            id: card
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12

            RowLayout {
                Layout.fillWidth: true

                Text {
                    Layout.fillWidth: true
                    text: root.label
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: HostPalette.secondaryText
                }
                AbstractButton {
                    objectName: "copyJson"
                    implicitWidth: 28
                    implicitHeight: 26
                    hoverEnabled: true
                    Accessible.name: "复制完整 JSON：" + root.label
                    ToolTip.visible: hovered
                    ToolTip.text: "复制完整 JSON"
                    contentItem: HostSymbol {
                        symbol: "square.on.square"
                        size: 14
                        color: HostPalette.secondaryText
                    }
                    onClicked: CodexViewSupport.copyText(root.operation.fullText)
                }
            }
            Flickable {
                id: preview
                objectName: "jsonPreview"
                Layout.fillWidth: true
                Layout.preferredHeight: root.block.height ?? 80
                contentWidth: Math.max(width, previewText.implicitWidth)
                contentHeight: previewText.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: HostScrollBar { objectName: "jsonVerticalBar" }
                ScrollBar.horizontal: HostScrollBar { objectName: "jsonHorizontalBar" }

                TextEdit {
                    id: previewText
                    objectName: "jsonPreviewText"
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    text: root.block.preview ?? ""
                    font: CodexViewSupport.fixedFont
                    color: HostPalette.primaryText
                    selectionColor: HostPalette.accent
                }
            }
            Text {
                objectName: "jsonTruncated"
                Layout.fillWidth: true
                visible: root.block.truncated ?? false
                text: "仅预览开头（最多 120 行 / 8,000 字符）；复制包含完整响应。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: HostPalette.secondaryText
            }
        }
    }
    Text {
        objectName: "jsonReadTime"
        visible: !root.block.empty && (root.block.readTime ?? "") !== ""
        text: root.block.readTime ?? ""
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: HostPalette.secondaryText
    }
    Item {
        objectName: "jsonWaiting"
        Layout.fillWidth: true
        visible: (root.block.empty ?? false)
        implicitHeight: Math.max(96, waiting.implicitHeight + 32)

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: HostPalette.windowBackground
        }
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: HostPalette.border
                strokeWidth: 1
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                dashPattern: [4, 3]
                startX: 8; startY: 0.5
                PathLine { x: waitingBox.width - 8; y: 0.5 }
                PathArc { x: waitingBox.width - 0.5; y: 8; radiusX: 7.5; radiusY: 7.5 }
                PathLine { x: waitingBox.width - 0.5; y: waitingBox.height - 8 }
                PathArc { x: waitingBox.width - 8; y: waitingBox.height - 0.5; radiusX: 7.5; radiusY: 7.5 }
                PathLine { x: 8; y: waitingBox.height - 0.5 }
                PathArc { x: 0.5; y: waitingBox.height - 8; radiusX: 7.5; radiusY: 7.5 }
                PathLine { x: 0.5; y: 8 }
                PathArc { x: 8; y: 0.5; radiusX: 7.5; radiusY: 7.5 }
            }
        }
        Item {
            id: waitingBox
            anchors.fill: parent
        }
        Text {
            id: waiting
            objectName: "jsonWaitingText"
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            text: root.block.waitingText ?? ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: HostPalette.secondaryText
        }
    }
}
