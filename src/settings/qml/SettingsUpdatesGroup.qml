pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Update

// The updates group: the update page itself, on its own surface rather than in a card.
ColumnLayout {
    id: root

    required property QtObject page
    property bool shown: true

    spacing: 16

    UpdateView {
        objectName: "updatesGroupPage"
        Layout.fillWidth: true
        model: root.page.update
    }
}
