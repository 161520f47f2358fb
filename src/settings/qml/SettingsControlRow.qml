pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design
import Pylora.Settings

// A card header and a control: side by side when the header at its unwrapped width and the
// control fit the row's width together, else the control below the header. Its one child is
// the control.
Item {
    id: root

    property string title
    property string subtitle
    default property Item control
    // Side by side: centred vertically, or both at the top. Stacked: the gap below the header.
    property bool alignTop: false
    property int stackedSpacing: 18
    // The control's width when nothing in it wraps; a control whose implicit width follows its
    // own width (wrapping text) gives one that does not.
    property real controlIdealWidth: control ? (control.idealWidth !== undefined ? control.idealWidth : control.implicitWidth) : 0
    readonly property int sideSpacing: 24
    readonly property bool sideBySide: control !== null
                                       && SettingsViewRules.fitsSideBySide(heading.idealWidth, controlIdealWidth, sideSpacing, width)

    Layout.fillWidth: true
    implicitWidth: heading.idealWidth + sideSpacing + controlIdealWidth
    implicitHeight: !control ? heading.implicitHeight
                  : sideBySide ? Math.max(heading.implicitHeight, control.implicitHeight)
                  : heading.implicitHeight + stackedSpacing + control.implicitHeight

    onControlChanged: if (control) control.parent = root

    SettingsSectionHeading {
        id: heading
        objectName: "controlRowHeading"
        width: root.sideBySide ? heading.idealWidth : root.width
        y: root.sideBySide && !root.alignTop ? (root.height - heading.implicitHeight) / 2 : 0
        title: root.title
        detail: root.subtitle
    }
    Binding {
        target: root.control
        when: root.control !== null
        property: "width"
        value: Math.min(root.controlIdealWidth, root.width)
    }
    Binding {
        target: root.control
        when: root.control !== null
        property: "x"
        value: root.sideBySide && root.control ? root.width - root.control.width : 0
    }
    Binding {
        target: root.control
        when: root.control !== null
        property: "y"
        value: !root.control ? 0
             : !root.sideBySide ? heading.implicitHeight + root.stackedSpacing
             : root.alignTop ? 0 : (root.height - root.control.implicitHeight) / 2
    }
}
