pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// The projects page. Until its content arrives it shows the title the shell gives it.
HostCollectionPage {
    objectName: "page_projects"
}
