pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design
import Pylora.Shell

// The bottom of the sidebar: the update banner while there is update activity, then the
// background service's badge and phase.
Rectangle {
    id: area

    required property HostRootViewModel root

    objectName: "statusArea"
    color: HostPalette.sidebarBackground
    implicitHeight: column.implicitHeight + 24

    Column {
        id: column

        x: 20
        width: area.width - 40
        spacing: 10

        HostUpdateBanner {
            width: parent.width
            visible: area.root.bannerVisible
            root: area.root
        }

        Item {
            width: parent.width
            height: 9

            Rectangle {
                width: parent.width
                height: 1
                color: HostPalette.border
            }
        }

        HostStatusBadge {
            objectName: "serviceBadge"
            title: area.root.badgeTitle
            symbol: area.root.badgeSymbol
            color: HostPalette.valueOf(area.root.badgeColor, HostPalette.dark)
        }

        Column {
            width: parent.width
            spacing: 4

            Text {
                objectName: "startupPhase"
                width: parent.width
                text: area.root.startupPhaseLine
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                text: "关闭窗口后仍保持运行"
                textFormat: Text.PlainText
                color: HostPalette.secondaryText
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }
}
