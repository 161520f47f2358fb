pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Pylora.Design
import Pylora.Shell

// Why this copy does not manage the Gateway, and the way out.
Item {
    id: view

    required property HostApp app

    objectName: "launchView"
    implicitWidth: 600
    implicitHeight: 360

    Keys.onReturnPressed: view.app.pressLaunchIssueKey(true)
    Keys.onEnterPressed: view.app.pressLaunchIssueKey(true)
    Keys.onEscapePressed: view.app.pressLaunchIssueKey(false)
    Component.onCompleted: forceActiveFocus()

    ColumnLayout {
        id: stack

        anchors.centerIn: parent
        width: Math.min(600, view.width)
        spacing: 18

        Item { implicitHeight: 32 - stack.spacing }

        RowLayout {
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            spacing: 8

            HostSymbol {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
                symbol: "exclamationmark.triangle"
                size: 22
                color: HostPalette.warning
            }
            Text {
                objectName: "issueTitle"
                Layout.fillWidth: true
                text: view.app.issueTitle
                textFormat: Text.PlainText
                color: HostPalette.primaryText
                font.pixelSize: 22
                font.bold: true
                wrapMode: Text.Wrap
            }
        }

        HostSelectableText {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            color: HostPalette.primaryText
            font.pixelSize: 13
            objectName: "issueProblem"
            visible: text !== ""
            text: view.app.issueProblem
        }
        HostSelectableText {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            objectName: "issueDetail"
            visible: text !== ""
            text: view.app.issueDetail
            color: HostPalette.secondaryText
            font.pixelSize: 12
        }
        HostSelectableText {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            color: HostPalette.primaryText
            font.pixelSize: 13
            visible: text !== ""
            text: view.app.issueExplanation
            selectable: false
        }
        HostSelectableText {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            color: HostPalette.primaryText
            font.pixelSize: 13
            objectName: "issueVersion"
            visible: text !== ""
            text: view.app.issueVersion
            selectable: false
        }
        HostSelectableText {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            color: HostPalette.primaryText
            objectName: "issueLocation"
            visible: text !== ""
            text: view.app.issueLocation
            font.pixelSize: 12
        }
        HostSelectableText {
            Layout.fillWidth: true
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            color: HostPalette.primaryText
            font.pixelSize: 13
            objectName: "issueMessage"
            visible: text !== ""
            text: view.app.issueMessage
            selectable: false
        }

        ColumnLayout {
            visible: view.app.issueButtons === "installation"
            Layout.leftMargin: 32
            spacing: 10

            HostActionButton {
                objectName: "openApplications"
                text: "打开应用程序文件夹"
                prominent: true
                onClicked: view.app.openApplicationsFolder()
            }
            HostActionButton {
                text: "退出"
                onClicked: view.app.quit()
            }
        }

        HostActionButton {
            visible: view.app.issueButtons === "failure"
            Layout.leftMargin: 32
            objectName: "quitFailure"
            text: "退出"
            prominent: true
            onClicked: view.app.quit()
        }

        RowLayout {
            visible: view.app.issueButtons === "handOver" || view.app.issueButtons === "quitOnly"
            Layout.leftMargin: 32
            spacing: 10

            HostActionButton {
                objectName: "handOver"
                visible: view.app.issueButtons === "handOver"
                Layout.alignment: Qt.AlignVCenter
                text: "显示已有 Pylora 并退出当前副本"
                prominent: true
                onClicked: view.app.switchToRunningCopy()
            }
            HostActionButton {
                objectName: "quitCopy"
                Layout.alignment: Qt.AlignVCenter
                text: "退出当前副本"
                onClicked: view.app.quit()
            }
        }

        Item { implicitHeight: 32 - stack.spacing }
    }
}
