import QtQuick
import Velmo

// The top bar while messages are selected: "Снять выбор", how many are selected (in the whole app),
// and "Выбрать все" for every message of the list on screen, or "Снять все" once all of them are.
// The inbox lays it over its top edge; the folder and search pages use it in place of their bar.
//   messages: every message the screen holds (MessageListModel.allMessages), folded and swiped
//   away ones too
Rectangle {
    id: bar

    property var messages: []
    readonly property MessageSelection selection: MailScreenState.selection
    readonly property bool allSelected: {
        if (!selection || !messages || messages.length === 0)
            return false
        selection.count // re-evaluated with every change of the selection
        for (let i = 0; i < messages.length; ++i) {
            if (!selection.contains(messages[i].key))
                return false
        }
        return true
    }

    implicitWidth: 360
    implicitHeight: 56
    color: SorelTheme.colors.surfaceContainerHigh

    Accessible.role: Accessible.ToolBar
    Accessible.name: title.text

    // Clicks on the bar never reach the list under it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    IconButton {
        id: close
        objectName: "clearSelection"
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        icon.name: "close"
        tooltip: "Снять выбор"
        onClicked: bar.selection.clearAll()
    }

    AppText {
        id: title
        anchors.left: close.right
        anchors.leftMargin: 8
        anchors.right: action.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: "Выбрано: " + (bar.selection ? bar.selection.count : 0)
        textStyle: SorelTheme.text.titleMedium
        Accessible.description: text
    }

    TextButton {
        id: action
        objectName: "selectAll"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: bar.allSelected ? "Снять все" : "Выбрать все"
        onClicked: {
            if (bar.allSelected)
                bar.selection.clearAll()
            else
                bar.selection.selectAll(bar.messages)
        }
    }
}
