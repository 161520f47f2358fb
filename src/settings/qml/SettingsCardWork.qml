import QtQuick

// Ties one of the page model's status reads to the card that holds this: active while the
// card exists and the page is shown, stopped when the card goes.
QtObject {
    id: root

    required property QtObject work
    property bool shown: true

    onShownChanged: work.active = shown
    Component.onCompleted: work.active = shown
    Component.onDestruction: work.active = false
}
