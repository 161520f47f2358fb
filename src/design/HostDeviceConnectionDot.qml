pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// The 7 pt dot of a paired device's connection state (a ManagedDevice.ConnectionState).
Rectangle {
    id: root

    property int connectionState: ManagedDevice.disconnected

    implicitWidth: 7
    implicitHeight: 7
    radius: width / 2
    color: HostDesign.connectionDotFill(connectionState, HostPalette.dark)

    Accessible.role: Accessible.Indicator
    Accessible.name: HostDesign.connectionDotAccessibleName(connectionState)
    ToolTip.text: HostDesign.connectionDotToolTip(connectionState)
    ToolTip.visible: hover.hovered
    ToolTip.delay: 500

    HoverHandler {
        id: hover
    }
}
