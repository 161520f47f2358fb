import QtQuick
import Qt.labs.platform as Platform
import Pylora.Management

// The export's save dialog: the platform's chooser where the desktop offers one; else Qt's
// widget dialog, which speaks Chinese and follows the app's palette. The overview makes it
// when the export first asks, so opening the page loads no platform dialogs.
Platform.FileDialog {
    id: dialog

    required property OverviewPageModel page

    objectName: "saveDialog"
    title: "导出诊断日志"
    fileMode: Platform.FileDialog.SaveFile
    nameFilters: ["纯文本 (*.txt)"]
    defaultSuffix: "txt"
    onAccepted: dialog.page.saveExport(dialog.file)
    onRejected: dialog.page.cancelExport()
}
