pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// The appearance card: the stored light or dark choice, applied at once.
HostCard {
    id: root

    required property QtObject page
    readonly property SettingsGeneralView cards: SettingsGeneralView {
        settings: root.page.settings
        preferences: root.page.preferences
    }

    objectName: "appearanceCard"

    SettingsControlRow {
        objectName: "appearanceRow"
        title: "外观"
        subtitle: "选择后立即生效，并记住你的选择。"

        HostSegmentedPicker {
            objectName: "appearancePicker"
            implicitWidth: 300
            titles: root.cards.appearanceTitles
            currentIndex: root.cards.appearanceIndex
            accessibleName: "外观模式"
            onActivated: function (index) { root.cards.chooseAppearance(index) }
        }
    }
}
