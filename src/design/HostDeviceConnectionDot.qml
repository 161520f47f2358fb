pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// The 7 pt dot of a paired device's connection state: the page gives its colour role and texts.
Rectangle {
    id: root

    property int fill: ColorRole.Neutral
    property string toolTip
    property string accessibleName

    implicitWidth: 7
    implicitHeight: 7
    radius: width / 2
    color: HostPalette.valueOf(fill, HostPalette.dark)

    Accessible.role: Accessible.Indicator
    Accessible.name: accessibleName
    ToolTip.text: toolTip
    ToolTip.visible: hover.hovered
    ToolTip.delay: 500

    HoverHandler {
        id: hover
    }
}
