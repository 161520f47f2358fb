pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Shell

// The page chosen in the sidebar, from its subsystem's view module.
Item {
    id: detail

    required property HostRootViewModel root

    objectName: "detailColumn"

    Loader {
        id: page
        anchors.fill: parent
        source: detail.root.pageSource
    }
    Binding {
        target: page.item
        when: page.item !== null
        property: "title"
        value: detail.root.pageTitle
    }
    Binding {
        target: page.item
        when: page.item !== null && detail.root.selection === "settings"
        property: "pageModel"
        value: detail.root.settingsPage
    }
}
