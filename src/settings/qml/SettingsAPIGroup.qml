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

    // The local addresses are read while the group is shown.
    Binding {
        target: root.page.apiCards
        property: "active"
        value: root.shown
    }
    Component.onDestruction: if (root.page) root.page.apiCards.active = false

    SettingsGenerationAPICard {
        page: root.page
        shown: root.shown
    }
    SettingsCodexAPICard {
        page: root.page
        shown: root.shown
    }
}
