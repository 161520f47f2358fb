pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design
import Pylora.Shell

// The sidebar's update banner: what the update is doing and its one action.
Item {
    id: banner

    required property HostRootViewModel root

    objectName: "updateBanner"
    implicitHeight: Math.max(48, texts.implicitHeight)
    enabled: !root.rowsDisabled
    opacity: enabled ? 1 : 0.45

    Accessible.role: Accessible.Button
    Accessible.name: root.bannerTitle + "，" + root.bannerDetail
    Accessible.onPressAction: root.performBannerAction()

    Item {
        id: icon

        width: 32
        height: 32
        anchors.verticalCenter: parent.verticalCenter

        BusyIndicator {
            anchors.fill: parent
            visible: banner.root.bannerWorking
            running: visible
            palette.dark: HostPalette.accent
        }
        Rectangle {
            anchors.fill: parent
            visible: !banner.root.bannerWorking
            radius: width / 2
            color: HostPalette.accent

            HostSymbol {
                anchors.centerIn: parent
                symbol: banner.root.bannerSymbol
                size: 14
                color: HostPalette.surfaceBackground
            }
        }
    }

    Column {
        id: texts

        x: icon.width + 10
        width: banner.width - x
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Text {
            objectName: "bannerTitle"
            width: parent.width
            text: banner.root.bannerTitle
            textFormat: Text.PlainText
            color: HostPalette.primaryText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "bannerDetail"
            width: parent.width
            text: banner.root.bannerDetail
            textFormat: Text.PlainText
            color: HostPalette.secondaryText
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && banner.root.bannerHelp !== ""
    ToolTip.text: banner.root.bannerHelp

    TapHandler {
        onTapped: banner.root.performBannerAction()
    }
}
