pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The extensions group: the generation API and the Codex network API.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true

    spacing: 16

    SettingsCard {
        objectName: "generationAPICard"
        enabled: !root.page.generationAPIDisabled
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "HTTP 生成接口"
            detail: root.page.settings.generationAPIStatusText
        }
        SettingsCardWork {
            work: root.page.generationAPIWork
            shown: root.shown
        }
    }
    SettingsCard {
        objectName: "codexAPICard"
        enabled: !root.page.codexAPIDisabled
        SettingsSectionHeading {
            Layout.fillWidth: true
            title: "Codex 网络 API"
            detail: root.page.settings.codexAPIStatusText
        }
        SettingsCardWork {
            work: root.page.codexAPIWork
            shown: root.shown
        }
    }
}
