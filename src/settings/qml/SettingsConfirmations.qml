import QtQuick

// The four questions of the settings page, in the order the page attaches them. Each dialog is
// made the first time its question is asked, not with the page, so the page opens sooner.
Item {
    id: root

    required property QtObject page
    readonly property QtObject settings: page.settings

    // A dialog is not an item, so each is made inside an empty one. (The dialogs are made by the
    // loaders of this file's inline component, so they cannot be bound components.)
    component Question: Loader {
        required property bool asked
        active: false
        onAskedChanged: if (asked) active = true
        Component.onCompleted: if (asked) active = true
    }

    Question {
        objectName: "portQuestion"
        asked: root.page.portConfirmationShown
        sourceComponent: Item {
            SettingsConfirmation {
                objectName: "portConfirmation"
                shown: root.page.portConfirmationShown
                title: "重启 Gateway？"
                message: root.settings.portConfirmationMessage
                detail: "重启后将尝试恢复连接；正在执行的任务可能需要重新发起。"
                confirmLabel: "重启 Gateway"
                onConfirmed: root.page.confirmPortChange()
                onDismissed: root.page.closePortConfirmation()
            }
        }
    }
    Question {
        objectName: "relayRemovalQuestion"
        asked: root.page.isShowingRemoveConfirmation
        sourceComponent: Item {
            SettingsConfirmation {
                objectName: "relayRemovalConfirmation"
                shown: root.page.isShowingRemoveConfirmation
                title: "移除远程连接？"
                message: "将删除本机 Relay 配置和凭据。iPhone 将暂时无法通过此 Relay 从外网连接。"
                detail: "局域网连接和已配对设备记录不受影响。"
                confirmLabel: "移除 Relay"
                onConfirmed: root.page.confirmRelayRemoval()
                onDismissed: root.page.closeRelayRemoval()
            }
        }
    }
    Question {
        objectName: "generationAPIQuestion"
        asked: root.page.generationAPIConfirmationShown
        sourceComponent: Item {
            SettingsConfirmation {
                objectName: "generationAPIConfirmation"
                shown: root.page.generationAPIConfirmationShown
                title: "应用 HTTP 生成配置？"
                message: root.settings.generationAPIConfirmation
                detail: "生成接口使用独立密钥。HTTP 连接不加密，请仅在可信局域网或 VPN 中使用。"
                confirmLabel: root.page.apiConfirmLabel
                onConfirmed: root.page.confirmGenerationAPI()
                onDismissed: root.page.closeGenerationAPIConfirmation()
            }
        }
    }
    Question {
        objectName: "codexAPIQuestion"
        asked: root.page.codexAPIConfirmationShown
        sourceComponent: Item {
            SettingsConfirmation {
                objectName: "codexAPIConfirmation"
                shown: root.page.codexAPIConfirmationShown
                title: "应用 Codex API 配置？"
                message: root.settings.codexAPIConfirmation
                detail: "原生 API 使用独立密钥，与 iPhone 配对权限分开管理。请仅在可信局域网或 VPN 中使用。"
                confirmLabel: root.page.apiConfirmLabel
                onConfirmed: root.page.confirmCodexAPI()
                onDismissed: root.page.closeCodexAPIConfirmation()
            }
        }
    }
}
