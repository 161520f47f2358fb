import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// The settings page: header, group tabs and the shown group's cards, with the page's four
// questions. Everything it decides comes from its page model.
Item {
    id: root

    // Set by the shell; the page shows nothing until it has its model.
    property string title
    property QtObject pageModel: null

    objectName: "page_settings"

    Rectangle {
        anchors.fill: parent
        color: HostPalette.windowBackground
    }

    Loader {
        anchors.fill: parent
        active: root.pageModel !== null
        sourceComponent: SettingsFrame {
            page: root.pageModel
            shown: root.visible
        }
    }
}
