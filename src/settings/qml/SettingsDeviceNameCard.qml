pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The this-computer card: the name the paired iPhones show, with save and cancel while edited.
HostCard {
    id: root

    required property QtObject page
    readonly property SettingsGeneralView cards: SettingsGeneralView {
        settings: root.page.settings
        preferences: root.page.preferences
    }
    readonly property QtObject settings: root.page.settings

    objectName: "deviceNameCard"

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: "这台 Mac"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "deviceType"
            text: "设备类型：Mac"
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
    GridLayout {
        objectName: "deviceNameGrid"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 24
        rowSpacing: 14
        enabled: root.cards.nameInputsEnabled

        Text {
            Layout.preferredWidth: 130
            // Level with the text inside the field below its padding.
            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
            Layout.topMargin: 8
            text: "显示名称"
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 13
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
            spacing: 6

            SettingsTextField {
                objectName: "deviceNameField"
                Layout.fillWidth: true
                value: root.settings.deviceName
                placeholderText: "例如：工作室 Mac"
                invalid: root.cards.nameMessage !== ""
                Accessible.name: "显示名称"
                onEdited: function (text) { root.settings.deviceName = text }
            }
            Text {
                Layout.fillWidth: true
                text: "用于已配对 iPhone 上的设备名称，不影响设备身份或配对。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
            Text {
                objectName: "deviceNameMessage"
                Layout.fillWidth: true
                visible: root.cards.nameMessage !== ""
                text: root.cards.nameMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.error
                font.pixelSize: 12
            }
        }
    }
    RowLayout {
        objectName: "deviceNameButtons"
        Layout.fillWidth: true
        visible: root.cards.nameButtonsVisible
        spacing: 8

        Item {
            Layout.fillWidth: true
        }
        HostActionButton {
            objectName: "deviceNameCancel"
            text: "取消"
            enabled: root.cards.nameInputsEnabled
            onClicked: root.settings.resetName()
        }
        HostActionButton {
            objectName: "deviceNameSave"
            prominent: true
            text: root.cards.nameSaveLabel
            enabled: root.cards.nameSaveEnabled
            onClicked: root.settings.startSaveName()
        }
    }
    HostNotice {
        objectName: "deviceNameNotice"
        Layout.fillWidth: true
        visible: root.settings.nameNotice !== undefined
        form: NoticeForm.Tinted
        style: root.settings.nameNotice?.style ?? NoticeStyle.Error
        title: root.settings.nameNotice?.title ?? ""
        message: root.settings.nameNotice?.message ?? ""
    }
}
