pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design

// A borderless text button in the accent colour (or `tint`), with an optional trailing symbol,
// at its ideal size. Pages set its text size, symbol size and paddings; a link that leaves the
// app underlines on hover.
AbstractButton {
    id: control

    property string symbol
    property color tint: HostPalette.accent
    property int symbolSize: 13
    property bool underlinesOnHover: false
    property real minimumHeight: 0

    padding: 0
    spacing: 4
    font.pixelSize: 12
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitContentHeight + topPadding + bottomPadding, minimumHeight)
    opacity: enabled ? (down ? 0.6 : 1) : 0.4
    Accessible.name: text
    // A layout short of room never squeezes the label: buttons keep their ideal width.
    Layout.minimumWidth: implicitWidth

    contentItem: Row {
        spacing: control.spacing

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            textFormat: Text.PlainText
            color: control.tint
            font.pixelSize: control.font.pixelSize
            font.weight: control.font.weight
            font.underline: control.underlinesOnHover && control.hovered
        }
        HostSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: control.symbol !== ""
            symbol: control.symbol
            size: control.symbolSize
            color: control.tint
        }
    }
}
