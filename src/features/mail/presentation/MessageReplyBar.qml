import QtQuick
import Velmo

// The bar under a message: "Ответить" takes the width, then "Ответить всем" (only with more than
// one recipient) and "Переслать". Their keys act wherever the focus is while the bar shows (in the
// reading pane too, with the focus in the list): Ctrl+R, Ctrl+Shift+R, Ctrl+L.
//   screenModel
Rectangle {
    id: bar

    property MessageScreenModel screenModel

    implicitHeight: 72
    color: SorelTheme.colors.surface

    Shortcut {
        sequence: "Ctrl+R"
        enabled: bar.visible && bar.screenModel !== null
        onActivated: bar.screenModel.reply()
    }
    Shortcut {
        sequence: "Ctrl+Shift+R"
        enabled: bar.visible && all.visible
        onActivated: bar.screenModel.replyAll()
    }
    Shortcut {
        sequence: "Ctrl+L"
        enabled: bar.visible && bar.screenModel !== null
        onActivated: bar.screenModel.forward()
    }

    Divider {
        width: parent.width
    }
    Row {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        FilledButton {
            objectName: "replyButton"
            width: parent.width - (all.visible ? all.width + 8 : 0) - forward.width - 8
            anchors.verticalCenter: parent.verticalCenter
            text: "Ответить"
            icon.name: "reply"
            shortcutText: "Ctrl+R"
            onClicked: bar.screenModel.reply()
        }
        IconButton {
            id: all
            objectName: "replyAllButton"
            visible: bar.screenModel !== null && bar.screenModel.canReplyAll
            anchors.verticalCenter: parent.verticalCenter
            variant: "tonal"
            icon.name: "reply-all"
            tooltip: "Ответить всем"
            shortcutText: "Ctrl+Shift+R"
            onClicked: bar.screenModel.replyAll()
        }
        IconButton {
            id: forward
            objectName: "forwardButton"
            anchors.verticalCenter: parent.verticalCenter
            variant: "tonal"
            icon.name: "forward"
            tooltip: "Переслать"
            shortcutText: "Ctrl+L"
            onClicked: bar.screenModel.forward()
        }
    }
}
