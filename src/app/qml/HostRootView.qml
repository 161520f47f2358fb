pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design
import Pylora.Shell

// The main window's content: the sidebar beside the current page.
Item {
    id: view

    required property HostRootViewModel root

    objectName: "rootView"

    HostSidebar {
        id: sidebar
        root: view.root
        width: view.root.sidebarWidth(view.width)
        height: view.height
    }

    Rectangle {
        x: sidebar.width
        width: 1
        height: view.height
        color: HostPalette.border
    }

    HostDetailColumn {
        x: sidebar.width + 1
        width: view.width - x
        height: view.height
        root: view.root
    }
}
