import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The remote group: the relay connection, its result and the way back to pairing.
ColumnLayout {
    id: root

    required property QtObject page

    spacing: 16

    HostCard {
        objectName: "remoteCard"
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "远程连接"
            detail: "让 iPhone 在蜂窝网络或外部 Wi-Fi 下连接这台 Mac。"
        }
        SettingsRemoteSection {
            Layout.fillWidth: true
            page: root.page
        }
    }
    Loader {
        Layout.fillWidth: true
        active: root.page.settings.relayNotice !== undefined
        visible: active
        sourceComponent: HostNotice {
            objectName: "relayNotice"
            form: NoticeForm.Tinted
            style: root.page.settings.relayNotice?.style ?? NoticeStyle.Error
            title: root.page.settings.relayNotice?.title ?? ""
            message: root.page.settings.relayNotice?.message ?? ""
        }
    }
    RowLayout {
        objectName: "returnToPairingRow"
        Layout.fillWidth: true
        Layout.topMargin: 8
        visible: root.page.returnsToPairing

        Text {
            Layout.fillWidth: true
            text: "来自“配对 iPhone”"
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 13
        }
        HostActionButton {
            objectName: "returnToPairingButton"
            text: "返回远程配对"
            symbol: "arrow.right"
            onClicked: root.page.returnToPairing()
        }
    }
}
