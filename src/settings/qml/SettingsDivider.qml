import QtQuick
import QtQuick.Layouts
import Pylora.Design

// A hairline between a card's rows.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: HostPalette.border
}
