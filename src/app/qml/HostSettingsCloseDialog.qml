pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design
import Pylora.Shell

// Asks before the main window drops unapplied settings edits.
HostDialog {
    id: dialog

    property SettingsWindowCloseGuard guard

    signal discarded()

    objectName: "settingsCloseDialog"
    title: "放弃未应用的设置？"
    message: "名称、端口或 Codex API 还有未应用的修改。已生效的设置不受影响。"
    visible: guard !== null && guard.showingConfirmation
    closePolicy: Popup.CloseOnEscape
    onClosed: {
        if (guard !== null && guard.showingConfirmation)
            guard.finishConfirmation(false)
    }

    actions: [
        HostActionButton {
            text: "继续编辑"
            prominent: true
            onClicked: dialog.guard.finishConfirmation(false)
        },
        HostActionButton {
            text: "放弃修改"
            destructive: true
            onClicked: {
                if (dialog.guard.finishConfirmation(true))
                    dialog.discarded()
            }
        }
    ]
}
