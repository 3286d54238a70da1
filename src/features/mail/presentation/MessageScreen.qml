import QtQuick
import Velmo

// One message ("/message/:account/:uid", and the reading pane of MailTwoPane): subject, category
// and reason, the conversation's earlier messages, the sender, the code, the text with its quote
// and links, the attachments, the later messages, and the reply bar. The app bar flags, archives
// or brings back, deletes, and opens the actions sheet ("Ещё"). In the pane every state leads with
// "Закрыть", and Esc and the mouse's back button close the pane instead of leaving the list.
// Keys: Esc back, Delete "Удалить", arrows/PgUp/PgDn/Space/Home/End scroll (in the text too),
// Ctrl+C copies the selected text.
FocusScope {
    id: page
    objectName: "messageScreen"

    property string accountId
    property double uid
    property string mailbox: "INBOX"
    property QtObject readerPane: null

    readonly property MessageScreenModel model: MessageScreenModel {
        accountId: page.accountId
        mailbox: page.mailbox
        uid: page.uid
        readerPane: page.readerPane
    }
    readonly property bool content: model.pageState === MessageScreenModel.Content
    readonly property var item: model.item
    // Set once a frame has shown the message with its text (or its failure): until then thread cards
    // are made for the visible part only, and the rest of the margin a frame later.
    property bool _shown: false

    Connections {
        target: page.Window.window
        enabled: page.content && !page.model.bodyLoading && !page._shown
        function onFrameSwapped() { shownLater.restart() }
    }
    Timer {
        id: shownLater
        interval: 0
        onTriggered: page._shown = true
    }

    function back() {
        if (model.inPane)
            model.close()
        else
            AppNavigation.maybePop()
    }
    function openActions() {
        return MessageActions.showMessageActions(page, [page.model.item], null, () => page.model.leaveRemoved())
    }
    function scrollBy(dy) {
        flick.contentY = Math.max(0, Math.min(flick.contentHeight - flick.height, flick.contentY + dy))
    }

    focus: true

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape && page.model.inPane) {
            page.model.close()
        } else if (event.key === Qt.Key_Delete && page.content) {
            page.model.trash()
        } else if (event.key === Qt.Key_PageDown || (event.key === Qt.Key_Space && !(event.modifiers & Qt.ShiftModifier))) {
            page.scrollBy(flick.height * 0.9)
        } else if (event.key === Qt.Key_Down && !(event.modifiers & Qt.ShiftModifier)) {
            page.scrollBy(40)
        } else if (event.key === Qt.Key_Up && !(event.modifiers & Qt.ShiftModifier)) {
            page.scrollBy(-40)
        } else if (event.key === Qt.Key_PageUp) {
            page.scrollBy(-flick.height * 0.9)
        } else if (event.key === Qt.Key_Home && !(event.modifiers & Qt.ShiftModifier)) {
            flick.contentY = 0
        } else if (event.key === Qt.Key_End && !(event.modifiers & Qt.ShiftModifier)) {
            page.scrollBy(flick.contentHeight)
        } else {
            return
        }
        event.accepted = true
    }

    Rectangle {
        anchors.fill: parent
        color: SorelTheme.colors.surface
    }

    // In the pane the mouse's back button closes the pane; on a page the window takes it.
    MouseArea {
        anchors.fill: parent
        enabled: page.model.inPane
        acceptedButtons: Qt.BackButton
        onClicked: page.model.close()
    }

    AppBar {
        id: bar
        objectName: "messageBar"
        width: parent.width
        leading: page.model.inPane ? "close" : "back"
        onLeadingClicked: page.back()

        IconButton {
            objectName: "flagButton"
            visible: page.content
            readonly property int messageAction: page.item.flagged ? MessageAction.Unflag : MessageAction.Flag
            icon.name: MessageActions.icon(messageAction)
            tooltip: MessageActions.tooltip(messageAction)
            contentColor: page.item.flagged ? SorelTheme.category(1).accent : SorelTheme.colors.onSurfaceVariant
            onClicked: page.model.toggleFlag()
        }
        IconButton {
            objectName: "archiveButton"
            visible: page.content
            readonly property int messageAction: page.model.inArchiveOrTrash ? MessageAction.ToInbox : MessageAction.Archive
            icon.name: MessageActions.icon(messageAction)
            tooltip: MessageActions.tooltip(messageAction)
            onClicked: page.model.archiveOrRestore()
        }
        IconButton {
            objectName: "trashButton"
            visible: page.content
            icon.name: MessageActions.icon(MessageAction.Trash)
            tooltip: MessageActions.tooltip(MessageAction.Trash)
            shortcutText: "Delete"
            onClicked: page.model.trash()
        }
        IconButton {
            objectName: "moreButton"
            visible: page.content
            icon.name: "more"
            tooltip: "Ещё"
            onClicked: page.openActions()
        }
    }

    CircularProgress {
        visible: page.model.pageState === MessageScreenModel.Loading
        anchors.centerIn: parent
        indeterminate: true
    }

    EmptyView {
        visible: page.model.pageState === MessageScreenModel.Missing
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        scrollable: true
        icon: "mail"
        title: "Письма больше нет"
        message: "Его удалили или перенесли с другого устройства."
    }

    EmptyView {
        visible: page.model.pageState === MessageScreenModel.Failed
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        scrollable: true
        icon: "error"
        iconSlot: "error"
        circleSlot: "errorContainer"
        title: "Не удалось открыть письмо"
        message: page.model.error
    }

    Flickable {
        id: flick
        objectName: "messageContent"
        visible: page.content
        anchors.top: bar.bottom
        anchors.bottom: replyBar.top
        width: parent.width
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            x: 20
            y: 8
            width: flick.width - 40
            spacing: 16
            // The thread cards wait for a layout pass before they look where they are.
            property int passes: 0
            onPositioningComplete: passes++

            SelectableText {
                objectName: "subjectText"
                width: parent.width
                text: page.model.subject
                textStyle: SorelTheme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }

            // _CategoryRow: not for the user's own sent mail and drafts, which were never sorted.
            Row {
                objectName: "categoryRow"
                visible: page.content && page.item.role !== "sent" && page.item.role !== "drafts"
                width: parent.width
                spacing: 12
                CategoryBadge {
                    id: badge
                    objectName: "categoryBadge"
                    category: page.content ? page.item.category : 0
                    onTapped: MessageActions.showCategoryPicker(page, page.model.item)
                }
                AppText {
                    width: parent.width - badge.width - 12
                    anchors.verticalCenter: badge.verticalCenter
                    text: page.content ? page.item.categoryReason : ""
                    textStyle: SorelTheme.text.bodySmall
                    color: SorelTheme.tokens.textMuted
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                }
            }

            Repeater {
                model: page.model.earlier
                delegate: ThreadMessageCard {
                    required property var model
                    width: column.width
                    viewport: flick
                    passes: column.passes
                    cardTop: column.y + y
                    ahead: page._shown ? 400 : 0
                    screenModel: page.model
                    key: model.key
                    message: model.message
                    name: model.name
                    date: model.date
                    summary: model.summary
                }
            }
            Divider {
                visible: page.model.earlier.count > 0
                width: parent.width
            }

            // _SenderHeader
            Item {
                id: sender
                objectName: "senderHeader"
                readonly property bool expanded: page.model.expandedKeys.indexOf(page.model.messageKey) >= 0
                width: parent.width
                height: senderColumn.implicitHeight + 8
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: page.content ? page.item.senderName : ""
                Accessible.onPressAction: page.model.toggleExpanded(page.model.messageKey)
                Keys.onReturnPressed: page.model.toggleExpanded(page.model.messageKey)
                Keys.onEnterPressed: page.model.toggleExpanded(page.model.messageKey)
                Keys.onSpacePressed: page.model.toggleExpanded(page.model.messageKey)

                StateLayer {
                    radius: 12
                    active: senderArea.containsMouse || senderArea.pressed
                }
                FocusRing {
                    visible: sender.activeFocus
                }
                MouseArea {
                    id: senderArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: page.model.toggleExpanded(page.model.messageKey)
                }
                SenderAvatar {
                    id: senderAvatar
                    x: 4
                    y: 4
                    diameter: 44
                    name: page.content ? page.item.senderName : ""
                    address: page.content ? page.item.senderEmail : ""
                }
                Column {
                    id: senderColumn
                    anchors.left: senderAvatar.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    y: 4
                    spacing: 2
                    Item {
                        width: parent.width
                        height: senderName.implicitHeight
                        AppText {
                            id: senderName
                            anchors.left: parent.left
                            anchors.right: senderDate.left
                            anchors.rightMargin: 8
                            text: page.content ? page.item.senderName : ""
                            textStyle: SorelTheme.text.titleMedium
                            maximumLineCount: 1
                        }
                        AppText {
                            id: senderDate
                            anchors.right: parent.right
                            anchors.verticalCenter: senderName.verticalCenter
                            text: page.model.shortDate
                            textStyle: SorelTheme.text.bodySmall
                            color: SorelTheme.tokens.textMuted
                        }
                    }
                    AppText {
                        width: parent.width
                        text: sender.expanded ? (page.content ? page.item.senderEmail : "") : page.model.recipientsLine
                        color: SorelTheme.tokens.textMuted
                        maximumLineCount: sender.expanded ? 0 : 1
                        wrapMode: sender.expanded ? Text.WrapAnywhere : Text.NoWrap
                    }
                    Repeater {
                        model: sender.expanded ? page.model.fieldLines : []
                        delegate: AppText {
                            required property string modelData
                            width: senderColumn.width
                            text: modelData
                            textStyle: SorelTheme.text.bodySmall
                            wrapMode: Text.Wrap
                        }
                    }
                    AppText {
                        visible: sender.expanded
                        text: page.model.fullDate
                        textStyle: SorelTheme.text.bodySmall
                        color: SorelTheme.tokens.textMuted
                    }
                }
            }

            // _CodeCard
            AppCard {
                objectName: "codeCard"
                visible: page.content && page.item.code !== ""
                width: parent.width
                color: SorelTheme.category(1).container
                tappable: true
                inset: 16
                accessibleName: "Код подтверждения " + (page.content ? page.item.code : "")
                onTapped: CodeCopy.copyCode(page.item.code)
                Item {
                    implicitHeight: codeColumn.implicitHeight
                    Column {
                        id: codeColumn
                        spacing: 4
                        AppText {
                            text: "Код подтверждения"
                            textStyle: SorelTheme.text.labelLarge
                            color: SorelTheme.category(1).onContainer
                        }
                        AppText {
                            text: page.content ? page.item.code : ""
                            textStyle: SorelTheme.text.code
                            color: SorelTheme.category(1).onContainer
                        }
                    }
                    Icon {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        name: "copy"
                        size: 22
                        color: SorelTheme.category(1).accent
                    }
                }
            }

            // The body
            CircularProgress {
                visible: page.model.bodyLoading
                anchors.horizontalCenter: parent.horizontalCenter
                indeterminate: true
                size: 32
            }
            Column {
                visible: page.model.bodyFailed
                width: parent.width
                spacing: 8
                AppText {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.model.bodyError
                    wrapMode: Text.Wrap
                }
                TextButton {
                    objectName: "retryBody"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Повторить"
                    onClicked: page.model.reloadBody()
                }
            }
            MessageBodySection {
                objectName: "messageBody"
                visible: !page.model.bodyLoading && !page.model.bodyFailed
                width: parent.width
                screenModel: page.model
                messageKey: page.model.messageKey
                message: page.model.item
                hasText: page.model.hasText
                text: page.model.text
                attachments: page.model.attachments
                viewport: flick
                contentTop: column.y + y
                pagePasses: column.passes
            }

            Divider {
                visible: page.model.later.count > 0
                width: parent.width
            }
            Repeater {
                model: page.model.later
                delegate: ThreadMessageCard {
                    required property var model
                    width: column.width
                    viewport: flick
                    passes: column.passes
                    cardTop: column.y + y
                    ahead: page._shown ? 400 : 0
                    screenModel: page.model
                    key: model.key
                    message: model.message
                    name: model.name
                    date: model.date
                    summary: model.summary
                }
            }
        }
    }

    AppScrollbar {
        flickable: flick
    }

    MessageReplyBar {
        id: replyBar
        objectName: "replyBar"
        visible: page.content
        anchors.bottom: parent.bottom
        width: parent.width
        height: visible ? implicitHeight : 0
        screenModel: page.model
    }
    // Snack bars (a failed send's among them) stay above "Ответить".
    SnackBarClearance {
        messenger: AppNavigation.messenger
        height: replyBar.height
        active: replyBar.visible
    }
}
