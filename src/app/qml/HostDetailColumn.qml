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
        // Pages that read the models or navigate take the root view model; pages with a view
        // model of their own (sessions, projects) get it from the root.
        onLoaded: {
            if (item.hasOwnProperty("root"))
                item.root = detail.root
            if (detail.root.pageModel && "pageModel" in item)
                item.pageModel = detail.root.pageModel
            collect.restart()
        }
    }
    // The script engine grows its heap until it holds twice what lived after its last collection
    // and never shrinks it: collected once the new page has settled, the left page's script
    // objects make room for the next page's, so visiting pages does not ratchet the heap up.
    Timer {
        id: collect
        interval: 300
        onTriggered: gc()
    }
    Binding {
        target: page.item
        when: page.item !== null
        property: "title"
        value: detail.root.pageTitle
    }
    // Only the settings page, and nothing restored when it goes: the page that replaces it has
    // no such property.
    Binding {
        target: page.item && page.item.objectName === "page_settings" ? page.item : null
        property: "pageModel"
        value: detail.root.settingsPage
        restoreMode: Binding.RestoreNone
    }
}
