pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Pylora.Design

// The kit's dialog card, shown modally over the window. The caller supplies the content
// (default property), its cancel button (`cancelAction`, optional) and the other action buttons
// (`actions`). While `isWorking` a spinner shows and the actions are disabled; the cancel
// button and Escape still close the dialog (what it started runs on in its model). A dialog
// without a cancel button cannot be closed with Escape while it works. Sheets whose actions
// refuse their own work while it runs keep them enabled (`actionsStayEnabled`).
Popup {
    id: root

    property string title
    property string message
    property int style: DialogStyle.Standard
    property bool isWorking: false
    default property alias content: contentColumn.data
    property alias actions: actionRow.data
    // Laid out before the actions and never disabled by the busy state.
    property alias cancelAction: cancelSlot.data
    property bool actionsStayEnabled: false
    readonly property color tint: HostDesign.dialogTint(style, HostPalette.dark)

    parent: T.Overlay.overlay
    // Centred by the popup itself: a binding on the popup's own height loops when the window
    // is resized in the same turn as the dialog opens.
    anchors.centerIn: parent
    width: 460
    padding: 28
    modal: true
    focus: true
    closePolicy: isWorking && cancelSlot.children.length === 0 ? Popup.NoAutoClose : Popup.CloseOnEscape
    font.pixelSize: 13

    // A dark window needs a deeper shade for the dimming to show.
    T.Overlay.modal: Rectangle {
        objectName: "dialogDim"
        color: Qt.rgba(0, 0, 0, HostPalette.dark ? 0.5 : 0.25)
    }

    background: Rectangle {
        color: HostPalette.surfaceBackground
        radius: 12
        border.width: 1
        border.color: HostPalette.border
    }

    contentItem: ColumnLayout {
        spacing: 20

        Rectangle {
            objectName: "dialogIcon"
            implicitWidth: 44
            implicitHeight: 44
            radius: 12
            color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.1)
            Accessible.ignored: true

            HostSymbol {
                objectName: "dialogSymbol"
                anchors.centerIn: parent
                symbol: HostDesign.dialogSymbol(root.style)
                size: 22
                color: root.tint
            }
        }
        Text {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            text: HostDesign.keepLastCharactersTogether(root.title)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.primaryText
            font.pixelSize: 21
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        Text {
            objectName: "dialogMessage"
            Layout.fillWidth: true
            text: HostDesign.keepLastCharactersTogether(root.message)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
        ColumnLayout {
            id: contentColumn
            objectName: "dialogContent"
            Layout.fillWidth: true
            visible: children.length > 0
            spacing: 20
        }
        RowLayout {
            objectName: "dialogActionRow"
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8

            HostSpinner {
                objectName: "dialogSpinner"
                visible: root.isWorking
                size: 16
                Accessible.name: "正在处理"
            }
            Item {
                Layout.fillWidth: true
            }
            Row {
                id: cancelSlot
                objectName: "dialogCancelSlot"
                visible: children.length > 0
            }
            Row {
                id: actionRow
                objectName: "dialogActions"
                spacing: 8
                enabled: !root.isWorking || root.actionsStayEnabled
            }
        }
    }
}
