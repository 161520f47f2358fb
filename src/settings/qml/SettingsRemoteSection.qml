import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The relay connection: its status, the address and code, the Route ID, re-registration and
// removal, and what the Gateway reports about the connection.
ColumnLayout {
    id: root

    required property QtObject page
    readonly property QtObject settings: root.page.settings

    spacing: 18

    SettingsRemoteCardModel {
        id: card
        page: root.page
    }

    RowLayout {
        Layout.fillWidth: true

        Text {
            text: "连接状态"
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
        Item { Layout.fillWidth: true }
        HostStatusBadge {
            objectName: "relayBadge"
            title: card.statusText
            symbol: "circle.fill"
            color: HostPalette.valueOf(card.statusColor, HostPalette.dark)
        }
    }
    SettingsDivider {}

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 24
        rowSpacing: 14

        SettingsGridLabel {
            Layout.topMargin: 5
            text: "Relay 地址"
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.maximumWidth: 450
            enabled: !card.busy
            spacing: 6

            HostTextField {
                objectName: "relayURLField"
                Layout.fillWidth: true
                placeholderText: "https://relay.example.com"
                text: root.settings.relayURL
                Accessible.name: "Relay 地址"
                onTextEdited: root.settings.relayURL = text
            }
            Text {
                objectName: "relayURLMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: root.settings.relayURLValidationMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.error
                font.pixelSize: 12
            }
            Text {
                objectName: "relayAddressHint"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.addressHint
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 12
            }
        }

        SettingsGridLabel {
            Layout.topMargin: card.configured ? 0 : 5
            text: card.configured ? "Route ID" : "一次性注册码"
        }
        SettingsRouteId {
            objectName: "routeIdRow"
            visible: card.configured
            card: card
        }
        SettingsRelayCodeField {
            objectName: "enrollmentCode"
            visible: !card.configured
            enabled: !card.busy
            settings: root.settings
        }
    }

    SettingsDivider {
        visible: card.configured
    }
    HostDisclosureGroup {
        objectName: "reregisterGroup"
        Layout.fillWidth: true
        visible: card.configured
        title: "重新注册"
        expanded: root.page.isReregistering
        onToggled: (expanded) => root.page.isReregistering = expanded

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 14
            spacing: 14

            Text {
                Layout.fillWidth: true
                text: "仅在迁移 Relay 或轮换凭据时使用新的注册码。"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: HostPalette.secondaryText
                font.pixelSize: 13
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 24

                SettingsGridLabel {
                    Layout.topMargin: 5
                    text: "一次性注册码"
                }
                SettingsRelayCodeField {
                    objectName: "reregisterCode"
                    // Only one code field exists at a time: the group's content stays built.
                    visible: card.configured
                    enabled: !card.busy
                    settings: root.settings
                }
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true

        HostActionButton {
            objectName: "relayRemoveButton"
            visible: card.configured
            destructive: true
            enabled: !card.busy
            text: card.removeLabel
            onClicked: root.page.isShowingRemoveConfirmation = true
        }
        Item { Layout.fillWidth: true }
        HostActionButton {
            objectName: "relayRegisterButton"
            visible: card.registerShown
            prominent: card.registerProminent
            enabled: card.registerEnabled
            text: card.registerLabel
            onClicked: root.settings.startRegisterRelay()
            showsProgress: card.registering
        }
    }

    Loader {
        Layout.fillWidth: true
        active: card.statusNotice !== undefined
        visible: active
        sourceComponent: HostNotice {
            objectName: "relayStatusNotice"
            form: NoticeForm.Tinted
            style: card.statusNotice?.style ?? NoticeStyle.Error
            title: card.statusNotice?.title ?? ""
            message: card.statusNotice?.message ?? ""
        }
    }
    HostActionButton {
        objectName: "relayStatusAction"
        visible: card.statusActionLabel !== ""
        text: card.statusActionLabel
        onClicked: card.performStatusAction()
    }
    HostActionButton {
        objectName: "relayOverviewButton"
        visible: card.overviewShown
        text: "前往概览"
        onClicked: root.page.goToOverview()
    }
    SettingsDivider {}
    RowLayout {
        Layout.fillWidth: true
        spacing: 6

        HostSymbol {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            symbol: "lock"
            size: 12
            color: HostPalette.secondaryText
        }
        Text {
            Layout.fillWidth: true
            text: "Mac 仅建立出站加密连接；Relay 凭据仅保存在本机受限文件中。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
    }
}
