import QtQuick
import Velmo

// The attachments of one message: "Вложение" or "Вложения · n", then one card per file (an image or
// file icon, the name, the size, a "Сохранить копию" button or, while it downloads, a small spinner).
// A click opens the file in the application the user picks; the button saves a copy where the user
// chooses. A downloading card takes no clicks.
//   screenModel, messageKey, message (messageItem), attachments ({fetchId, fileName, mediaType, size})
Column {
    id: root

    property MessageScreenModel screenModel
    property string messageKey
    property var message
    property var attachments: []

    spacing: 8

    AppText {
        text: root.attachments.length === 1 ? "Вложение" : "Вложения · " + root.attachments.length
        textStyle: SorelTheme.text.titleSmall
    }

    Repeater {
        model: root.attachments
        delegate: AppCard {
            id: card
            required property var modelData
            required property int index
            readonly property bool downloading: root.screenModel !== null
                && root.screenModel.downloading.indexOf(root.messageKey + "|" + modelData.fetchId) >= 0
            readonly property string sizeText: root.screenModel ? root.screenModel.sizeText(modelData.size) : ""
            objectName: "attachment" + index
            width: root.width
            tappable: !downloading
            inset: 12
            accessibleName: modelData.fileName
            onTapped: root.screenModel.openAttachment(root.messageKey, root.message, modelData)

            Item {
                implicitHeight: 40
                Rectangle {
                    id: square
                    width: 40
                    height: 40
                    radius: 10
                    color: SorelTheme.colors.surfaceContainerHigh
                    Icon {
                        anchors.centerIn: parent
                        name: String(card.modelData.mediaType).startsWith("image/") ? "image" : "file"
                        size: 22
                        color: SorelTheme.colors.onSurfaceVariant
                    }
                }
                Column {
                    anchors.left: square.right
                    anchors.leftMargin: 12
                    anchors.right: end.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    AppText {
                        width: parent.width
                        text: card.modelData.fileName
                        textStyle: SorelTheme.text.bodyLarge
                        maximumLineCount: 1
                    }
                    AppText {
                        visible: card.sizeText !== ""
                        width: parent.width
                        text: card.sizeText
                        textStyle: SorelTheme.text.bodySmall
                        color: SorelTheme.tokens.textMuted
                    }
                }
                Item {
                    id: end
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 40
                    IconButton {
                        visible: !card.downloading
                        objectName: "attachmentSave" + card.index
                        anchors.centerIn: parent
                        icon.name: "download"
                        tooltip: "Сохранить копию"
                        onClicked: root.screenModel.saveAttachment(root.messageKey, root.message, card.modelData)
                    }
                    CircularProgress {
                        visible: card.downloading
                        objectName: "attachmentProgress"
                        anchors.centerIn: parent
                        indeterminate: true
                        size: 20
                        strokeWidth: 2
                    }
                }
            }
        }
    }
}
