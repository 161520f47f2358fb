pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// One column of the connection summary: a labelled value over a one-line detail.
ColumnLayout {
    id: root

    property string title
    property string symbol
    property string value
    property string detail

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.alignment: Qt.AlignTop
    spacing: 8

    Row {
        spacing: 4

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 11
        }
        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.symbol
            size: 12
            color: HostPalette.secondaryText
        }
    }
    Text {
        objectName: "summaryValue"
        Layout.fillWidth: true
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.primaryText
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }
    TextMetrics {
        id: detailMetrics
        font: detail.font
        text: root.detail
        elide: Qt.ElideMiddle
        elideWidth: Math.max(detail.width, 1)
    }
    // One line, shortened in the middle; the whole detail is its hover help. It can be selected
    // and copied: while the user selects in it, it holds the whole detail (scrolling within the
    // line), so what is copied is never the shortened form.
    TextInput {
        id: detail
        objectName: "summaryDetail"
        Layout.fillWidth: true
        text: activeFocus ? root.detail : detailMetrics.elidedText
        readOnly: true
        selectByMouse: true
        clip: true
        color: HostPalette.secondaryText
        selectionColor: HostPalette.accent
        selectedTextColor: HostPalette.surfaceBackground
        font.pixelSize: 11
        Accessible.name: root.detail
        onActiveFocusChanged: if (!activeFocus) deselect()

        HoverHandler {
            id: hover
            cursorShape: Qt.IBeamCursor
        }
        ToolTip.visible: hover.hovered
        ToolTip.text: root.detail
        ToolTip.delay: 600
    }
}
