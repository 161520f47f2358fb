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
        // Pages with a view model (sessions, projects) get theirs from the root; it stays the
        // same for as long as the page is shown.
        onLoaded: {
            if ("pageModel" in item)
                item.pageModel = detail.root.pageModel
        }
    }
    Binding {
        target: page.item
        when: page.item !== null
        property: "title"
        value: detail.root.pageTitle
    }
}
