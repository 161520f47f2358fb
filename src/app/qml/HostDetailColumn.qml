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
        // Pages with a view model (sessions, projects) get it from the root.
        onLoaded: {
            if ("pageModel" in item)
                item.pageModel = Qt.binding(function () { return detail.root.pageModel })
        }
    }
    Binding {
        target: page.item
        when: page.item !== null
        property: "title"
        value: detail.root.pageTitle
    }
}
