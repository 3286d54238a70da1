import QtQuick
import Velmo

// The bar under a message: "Ответить" takes the width, then "Ответить всем" (only with more than
// one recipient) and "Переслать".
//   screenModel
Rectangle {
    id: bar

    property MessageScreenModel screenModel

    implicitHeight: 72
    color: SorelTheme.colors.surface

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
            onClicked: bar.screenModel.replyAll()
        }
        IconButton {
            id: forward
            objectName: "forwardButton"
            anchors.verticalCenter: parent.verticalCenter
            variant: "tonal"
            icon.name: "forward"
            tooltip: "Переслать"
            onClicked: bar.screenModel.forward()
        }
    }
}
