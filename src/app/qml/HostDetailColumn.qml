pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design
import Pylora.Shell

// The page chosen in the sidebar. Pages arrive with their subsystems; until then each shows
// its title.
Item {
    id: detail

    required property HostRootViewModel root

    objectName: "detailColumn"

    HostCollectionPage {
        objectName: "page_" + (detail.root.selection === "" ? "overview" : detail.root.selection)
        anchors.fill: parent
        title: detail.root.pageTitle
    }
}
