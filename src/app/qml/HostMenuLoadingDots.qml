pragma ComponentBehavior: Bound
import QtQuick
import Pylora.Design

// Three dots and a fourth that blinks every 0.6 seconds while a state is being read.
Row {
    id: dots

    property alias font: first.font
    property int tick: 0

    Accessible.role: Accessible.StaticText
    Accessible.name: "正在读取状态"

    Timer {
        interval: 600
        repeat: true
        running: dots.visible
        onTriggered: dots.tick += 1
    }

    Text {
        id: first
        text: "..."
        textFormat: Text.PlainText
        color: HostPalette.secondaryText
    }
    Text {
        text: "."
        textFormat: Text.PlainText
        font: first.font
        color: HostPalette.secondaryText
        opacity: dots.tick % 2 === 0 ? 1.0 : 0.2
    }
}
