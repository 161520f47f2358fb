import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The Gateway port card: the health badge, the port field, the connection details and the
// save, restore and cancel row while a change is pending.
HostCard {
    id: root

    required property QtObject page
    readonly property QtObject settings: root.page.settings

    objectName: "portCard"

    SettingsPortCardModel {
        id: card
        page: root.page
    }

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: "本地网络"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        Item { Layout.fillWidth: true }
        HostStatusBadge {
            objectName: "portBadge"
            title: card.badgeTitle
            symbol: card.badgeSymbol
            color: HostPalette.valueOf(card.badgeColor, HostPalette.dark)
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 24

        Text {
            Layout.preferredWidth: 130
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 5
            text: "Gateway 端口"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
        }
        ColumnLayout {
            id: portCell
            Layout.fillWidth: true
            spacing: 6

            GridLayout {
                // Side by side while both fit, else the label under the field. The grid fills
                // the cell, so that the cell's width is the row's room and not the grid's own.
                Layout.fillWidth: true
                columns: field.Layout.preferredWidth + columnSpacing + saved.implicitWidth <= portCell.width ? 2 : 1
                columnSpacing: 14
                rowSpacing: 6

                HostTextField {
                    id: field
                    objectName: "portField"
                    Layout.preferredWidth: 140
                    placeholderText: "8787"
                    text: root.settings.portText
                    enabled: !card.busy
                    inputMethodHints: Qt.ImhDigitsOnly
                    Accessible.name: "Gateway 端口"
                    onTextEdited: root.settings.portText = text
                }
                Text {
                    id: saved
                    objectName: "portSavedLabel"
                    // Takes the rest of the row, its text at the leading edge: the grid has room
                    // left over, and no other cell may take it.
                    Layout.fillWidth: true
                    text: card.savedLabel
                    textFormat: Text.PlainText
                    color: HostPalette.secondaryText
                    font.pixelSize: 12
                }
            }
            Text {
                objectName: "portRangeMessage"
                Layout.fillWidth: true
                visible: card.rangeMessage !== ""
                text: card.rangeMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.error
                font.pixelSize: 12
            }
        }
    }

    HostDisclosureGroup {
        objectName: "connectionDetails"
        Layout.fillWidth: true
        title: "连接详情"
        expanded: root.page.isShowingConnectionDetails
        onToggled: (expanded) => root.page.isShowingConnectionDetails = expanded

        GridLayout {
            Layout.fillWidth: true
            Layout.topMargin: 14
            columns: 2
            columnSpacing: 24
            rowSpacing: 14

            SettingsGridLabel { text: "监听范围" }
            Text {
                Layout.fillWidth: true
                text: card.listenRange
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
            SettingsGridLabel {
                objectName: "addressLabel"
                text: card.addressLabel
            }
            HostSelectableText {
                Layout.fillWidth: true
                wrapMode: TextEdit.WrapAnywhere
                color: HostPalette.primaryText
                selectionColor: HostPalette.accentBackground
                selectedTextColor: HostPalette.primaryText
                font.family: "monospace"
                objectName: "addressValue"
                text: card.addressValue
            }
            SettingsGridLabel { text: "iPhone 会话路径" }
            HostSelectableText {
                Layout.fillWidth: true
                wrapMode: TextEdit.WrapAnywhere
                color: HostPalette.primaryText
                selectionColor: HostPalette.accentBackground
                selectedTextColor: HostPalette.primaryText
                font.family: "monospace"
                objectName: "sessionPath"
                text: card.sessionPath
            }
        }
    }

    ColumnLayout {
        objectName: "portPending"
        Layout.fillWidth: true
        visible: card.pending
        spacing: 18

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: HostPalette.border
        }
        Text {
            objectName: "portPendingExplanation"
            Layout.fillWidth: true
            text: card.pendingExplanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
        RowLayout {
            Layout.fillWidth: true

            HostSpinner {
                objectName: "portProgress"
                visible: card.progressShown
                size: 14
            }
            Item { Layout.fillWidth: true }
            HostActionButton {
                objectName: "portRestoreButton"
                visible: card.restoreShown
                enabled: !card.busy
                text: card.restoreLabel
                onClicked: root.settings.startCheckPort(true)
            }
            HostActionButton {
                objectName: "portCancelButton"
                visible: card.cancelShown
                enabled: !card.busy
                text: "取消"
                onClicked: root.settings.resetPort()
            }
            HostActionButton {
                objectName: "portSaveButton"
                prominent: true
                enabled: card.saveEnabled
                text: card.saveLabel
                onClicked: root.settings.startCheckPort(false)
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        active: root.settings.portNotice !== undefined
        visible: active
        sourceComponent: HostNotice {
            objectName: "portNotice"
            form: NoticeForm.Tinted
            style: root.settings.portNotice?.style ?? NoticeStyle.Error
            title: root.settings.portNotice?.title ?? ""
            message: root.settings.portNotice?.message ?? ""
        }
    }
    HostActionButton {
        objectName: "portOverviewButton"
        visible: card.overviewShown
        text: "前往概览"
        onClicked: root.page.goToOverview()
    }
}
