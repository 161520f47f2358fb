pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Pylora.Design

// A scroll bar in the palette, shown exactly while its content overflows: then always, so that
// it tells there is more; otherwise not at all.
ScrollBar {
    id: bar

    readonly property bool overflowing: size < 0.999

    policy: overflowing ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    padding: 2
    minimumSize: 0.1

    contentItem: Rectangle {
        objectName: "scrollThumb"
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: HostPalette.secondaryText
        opacity: bar.pressed ? 0.75 : 0.45
    }
    background: Item {}
}
