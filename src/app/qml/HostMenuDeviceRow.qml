pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// One paired device in the menu-bar window, with its connection dot once its state is known.
RowLayout {
    id: row

    required property string name
    required property bool hasState
    required property int dotFill
    required property string dotToolTip
    required property string stateLabel
    required property string help

    spacing: 9
    Accessible.role: Accessible.StaticText
    Accessible.name: name
    Accessible.description: stateLabel

    HostSymbol {
        symbol: "iphone"
        size: 13
        color: HostPalette.secondaryText
    }
    Text {
        Layout.fillWidth: true
        Layout.rightMargin: 8
        text: row.name
        textFormat: Text.PlainText
        color: HostPalette.primaryText
        font.pixelSize: 12
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    HostDeviceConnectionDot {
        visible: row.hasState
        fill: row.dotFill
        toolTip: row.dotToolTip
        accessibleName: row.stateLabel
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: row.help
}
