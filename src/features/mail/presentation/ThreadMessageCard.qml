import QtQuick
import Velmo

// Another message of the conversation: avatar, "Вы" or the sender, the date and the preview; a click
// (Enter, Space) expands it to its text and attachments, loaded for it alone. The expanded flag is
// the screen model's, by the message's key, so it survives the list changing.
//   screenModel, key, message, name, date, summary
Column {
    id: card

    property MessageScreenModel screenModel
    property string key
    property var message
    property string name
    property string date
    property string summary
    readonly property bool expanded: screenModel !== null && screenModel.expandedKeys.indexOf(key) >= 0

    spacing: 8

    Item {
        id: header
        objectName: "threadCard"
        width: card.width
        height: Math.max(44, texts.implicitHeight) + 16
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: card.name + ", " + card.summary
        Accessible.onPressAction: card.screenModel.toggleExpanded(card.key)
        Keys.onReturnPressed: card.screenModel.toggleExpanded(card.key)
        Keys.onEnterPressed: card.screenModel.toggleExpanded(card.key)
        Keys.onSpacePressed: card.screenModel.toggleExpanded(card.key)

        StateLayer {
            radius: 12
            active: area.containsMouse || area.pressed
        }
        FocusRing {
            visible: header.activeFocus
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: card.screenModel.toggleExpanded(card.key)
        }
        SenderAvatar {
            id: avatar
            x: 4
            anchors.verticalCenter: parent.verticalCenter
            diameter: 44
            name: card.message ? card.message.senderName : ""
            address: card.message ? card.message.senderEmail : ""
        }
        Column {
            id: texts
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Item {
                width: parent.width
                height: nameText.implicitHeight
                AppText {
                    id: nameText
                    anchors.left: parent.left
                    anchors.right: dateText.left
                    anchors.rightMargin: 8
                    text: card.name
                    textStyle: SorelTheme.text.titleSmall
                    maximumLineCount: 1
                }
                AppText {
                    id: dateText
                    anchors.right: parent.right
                    text: card.date
                    textStyle: SorelTheme.text.bodySmall
                    color: SorelTheme.tokens.textMuted
                }
            }
            AppText {
                width: parent.width
                text: card.summary
                color: SorelTheme.tokens.textMuted
                wrapMode: Text.Wrap
                maximumLineCount: card.expanded ? 1 : 2
            }
        }
    }

    Loader {
        active: card.expanded
        visible: active
        width: card.width
        sourceComponent: Item {
            implicitHeight: body.loading ? 48 : (body.failed ? failure.implicitHeight : section.implicitHeight)
            MessageBodyValue {
                id: body
                messageKey: card.key
            }
            CircularProgress {
                visible: body.loading && !body.failed
                anchors.horizontalCenter: parent.horizontalCenter
                indeterminate: true
                size: 28
            }
            AppText {
                id: failure
                visible: body.failed
                width: parent.width
                text: body.error
                wrapMode: Text.Wrap
                color: SorelTheme.colors.error
            }
            MessageBodySection {
                id: section
                visible: body.ready
                width: parent.width
                screenModel: card.screenModel
                messageKey: card.key
                message: card.message
                hasText: body.ready && card.screenModel.hasTextOf(body)
                text: body.ready ? card.screenModel.textOf(body) : ""
                attachments: body.attachments
            }
        }
    }
}
