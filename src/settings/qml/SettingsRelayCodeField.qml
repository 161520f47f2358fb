pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Pylora.Design

// The one-time enrollment code: a hidden field and, under it, what is wrong with the code.
ColumnLayout {
    id: root

    required property QtObject settings

    Layout.fillWidth: true
    Layout.maximumWidth: 450
    spacing: 6

    HostTextField {
        objectName: root.objectName + "Field"
        Layout.fillWidth: true
        secure: true
        placeholderText: "粘贴 Relay 管理员生成的 Enrollment Code"
        text: root.settings.enrollmentCode
        Accessible.name: "一次性注册码"
        onTextEdited: root.settings.enrollmentCode = text
    }
    Text {
        objectName: root.objectName + "Message"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.settings.enrollmentCodeValidationMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: HostPalette.error
        font.pixelSize: 12
    }
}
