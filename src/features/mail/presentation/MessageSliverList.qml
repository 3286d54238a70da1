import QtQuick
import Velmo

// A message list: the rows of a MessageListModel (day headers, conversation tiles that swipe, the
// opened threads) in one ListView, with the desktop's keys. Give it header and footer as any
// ListView (the inbox puts its banners above and LoadMoreFooter below).
//   rows: the MessageListModel (its readerPane decides where messages open)
//   Keys (while the list has the focus): Up/Down move the current conversation, Shift with them
//   adds the way to the selection; Enter opens; Space toggles; Ctrl+A "Выбрать все"; Delete
//   "Удалить" (the selection, else the current conversation); Esc clears a selection (else it
//   goes on to the back action). Clicks: Ctrl toggles, Shift adds the range from the last one; a
//   right click opens the row's actions as a menu at the pointer (those of the selection when the
//   row is in it).
ListView {
    id: list

    property MessageListModel rows
    readonly property ReaderPaneScope readerPane: rows ? rows.readerPane : null
    readonly property MessageSelection selection: MailScreenState.selection
    // The conversation a Shift range starts from (its key: rows move while mail arrives).
    property string anchorKey: ""

    // Opens a message: in the reading pane when there is one, else on its own page.
    function openMessage(message) {
        if (!message || !message.valid)
            return
        if (list.readerPane)
            list.readerPane.open(message)
        else
            AppNavigation.push(AppNavigation.messageLocation(message.accountId, message.mailbox, message.uid))
    }

    // The actions sheet's entries for a row (the selection's, when the row is in it) as a menu at
    // (x, y) of `item`, where the click was.
    function showRowMenu(row, item, x, y) {
        if (!rows.isConversation(row))
            return
        list.currentIndex = row
        const first = rows.itemAt(row)
        const ofSelection = list.selection.nonEmpty && list.selection.contains(first.key)
        const menu = rowMenu.createObject(list, {
            messages: ofSelection ? list.selection.items : rows.messagesAt(row),
            onAction: ofSelection ? () => list.selection.clearAll() : null
        })
        menu.popup(item, x, y)
    }
    Component {
        id: rowMenu
        MessageActionsMenu {}
    }

    function toggleRow(row) {
        if (!rows.isConversation(row))
            return
        rows.toggleSelection(row)
        list.anchorKey = rows.keyAt(row)
    }

    // A click on a tile, with its keyboard modifiers.
    function activate(row, modifiers) {
        list.currentIndex = row
        list.forceActiveFocus()
        const anchor = rows.rowOfKey(list.anchorKey)
        if ((modifiers & Qt.ShiftModifier) && anchor >= 0) {
            rows.selectRange(anchor, row)
        } else if ((modifiers & Qt.ControlModifier) || rows.selecting) {
            toggleRow(row)
        } else {
            list.anchorKey = rows.keyAt(row)
            openMessage(rows.itemAt(row))
        }
    }

    function moveCurrent(step, extend) {
        const from = list.currentIndex
        const next = rows.nextConversation(from, step)
        if (next < 0)
            return
        if (extend) {
            if (rows.rowOfKey(list.anchorKey) < 0)
                list.anchorKey = rows.isConversation(from) ? rows.keyAt(from)
                                                           : rows.keyAt(next)
            rows.selectRange(rows.rowOfKey(list.anchorKey), next)
        } else {
            list.anchorKey = rows.keyAt(next)
        }
        list.currentIndex = next
        list.positionViewAtIndex(next, ListView.Contain)
    }

    // The focus on the current row (or the list, with none), not on whatever part of the list
    // (a header's button) had it last.
    function focusRow() {
        // A row just taken away may still be the current item until the list lays out again.
        list.forceLayout()
        if (list.currentItem)
            list.currentItem.forceActiveFocus(Qt.OtherFocusReason)
        else
            list.forceActiveFocus(Qt.OtherFocusReason)
    }

    function deleteNow() {
        if (list.selection.nonEmpty) {
            const items = list.selection.items
            list.selection.clearAll()
            MessageActions.run(items, MessageAction.Trash)
        } else if (rows.isConversation(list.currentIndex)) {
            rows.trashConversation(rows.keyAt(list.currentIndex))
        }
    }

    // Shows the top of the list, its header included, under the top margin.
    function toTop() {
        cancelFlick()
        contentY = originY - topMargin
    }

    // At the top the list stays at the top when its header or its top margin grows (the code card,
    // a banner over the list); scrolled down, the rows on screen stay where they are.
    property bool _atStart: true
    onContentYChanged: _atStart = contentY <= originY - topMargin + 1
    onTopMarginChanged: {
        if (_atStart && !moving)
            toTop()
    }
    Connections {
        target: list.headerItem
        function onHeightChanged() {
            if (list._atStart && !list.moving)
                list.toTop()
        }
    }

    // A removed current row leaves the current index on whatever took its place: a day header, or
    // past the end. The keyboard's row (and the focus) goes on to the conversation there.
    function _keepOnConversation() {
        if (!rows || list.currentIndex < 0 || rows.isConversation(list.currentIndex))
            return
        let next = rows.nextConversation(list.currentIndex, 1)
        if (next < 0)
            next = rows.nextConversation(list.currentIndex, -1)
        list.currentIndex = next
    }
    // A timer of the list's own rather than Qt.callLater: a call queued just before the list goes
    // (the page left) ran on the destroyed list.
    Timer {
        id: keepOnConversation
        interval: 0
        onTriggered: list._keepOnConversation()
    }
    onCurrentIndexChanged: keepOnConversation.restart()
    onCountChanged: keepOnConversation.restart()

    // The rows' one Tab stop: the current conversation, else the first one in view. Tab comes to it
    // after whatever leads the list (a banner, the code card) and goes on from it (past its own
    // buttons) to what follows the list: the reading pane, or the next region.
    readonly property int tabRow: {
        if (!rows || count === 0)
            return -1
        if (currentIndex >= 0 && rows.isConversation(currentIndex))
            return currentIndex
        const top = indexAt(width / 2, contentY + 1)
        return rows.nextConversation(top < 0 ? -1 : top - 1, 1)
    }

    model: rows
    // Rows scrolled away, or pushed out by new mail, come back as other rows: a delegate is
    // reused rather than made again.
    reuseItems: true
    currentIndex: -1
    // The list holds the keys but is no Tab stop of its own: its current row is.
    activeFocusOnTab: false
    keyNavigationEnabled: false
    highlightFollowsCurrentItem: false
    boundsBehavior: Flickable.DragOverBounds
    flickableDirection: Flickable.VerticalFlick
    pixelAligned: true
    Accessible.role: Accessible.List
    Accessible.name: "Письма"

    Keys.onPressed: (event) => {
        // Rows that arrived since the last frame move the current row only when the list lays
        // out; a key must act on the rows as they are now.
        list.forceLayout()
        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
        switch (event.key) {
        case Qt.Key_Down:
            list.moveCurrent(1, shift)
            break
        case Qt.Key_Up:
            list.moveCurrent(-1, shift)
            break
        case Qt.Key_Return:
        case Qt.Key_Enter:
            if (!rows.isConversation(list.currentIndex))
                return
            list.openMessage(rows.itemAt(list.currentIndex))
            break
        case Qt.Key_Space:
            if (!rows.isConversation(list.currentIndex))
                return
            list.toggleRow(list.currentIndex)
            break
        case Qt.Key_A:
            if (!ctrl)
                return
            rows.selectAll()
            break
        case Qt.Key_Delete:
            list.deleteNow()
            break
        case Qt.Key_Escape:
            if (!list.selection.nonEmpty)
                return // the back action
            list.selection.clearAll()
            break
        default:
            return
        }
        event.accepted = true
    }

    // The current row's slot gets the list's focus (ListView gives it to its current item); the
    // tile inside takes it, so the focused accessible object is the row itself.
    delegate: FocusScope {
        id: slot

        required property int index
        required property var model
        readonly property string kind: model.kind

        width: ListView.view ? ListView.view.width : 0
        height: loader.item ? loader.item.implicitHeight : 0

        // From being put aside until it shows its next row: hidden (no stale row for pointers,
        // finders and screen readers), it takes that row's looks at once (no fades), and a swipe it
        // was showing is gone.
        property bool pooled: false
        visible: !pooled
        ListView.onPooled: {
            slot.pooled = true
            if (slot.kind === "conversation" && loader.item)
                loader.item.reset()
        }
        ListView.onReused: slot.pooled = false
        // A row removed from the model is put aside only after its roles read undefined: the
        // tile's bindings fall back to their defaults meanwhile (the `??` below).

        Loader {
            id: loader
            width: slot.width
            focus: true
            sourceComponent: slot.kind === "day" ? dayHeader : slot.kind === "thread" ? threadMessages : conversation
        }

        // _DayHeader
        Component {
            id: dayHeader
            Item {
                implicitHeight: 16 + dayText.implicitHeight + 4
                AppText {
                    id: dayText
                    x: 16
                    y: 16
                    width: parent.width - 32
                    text: slot.model.dayText ?? ""
                    textStyle: SorelTheme.text.labelLarge
                    tone: "textMuted"
                    Accessible.role: Accessible.Heading
                }
            }
        }

        // _SwipeableMessage
        Component {
            id: conversation
            SwipeActionRow {
                id: row
                key: slot.model.key
                implicitWidth: slot.width

                readonly property int readVerb: slot.model.unread ? MessageAction.MarkRead : MessageAction.MarkUnread
                readonly property int removeVerb: slot.model.restores ? MessageAction.ToInbox : MessageAction.Archive
                readonly property string removeTone: slot.model.restores ? "swipeRead" : "swipeArchive"
                property SwipeAction readAction: SwipeAction {
                    icon: MessageActions.icon(row.readVerb)
                    label: MessageActions.label(row.readVerb)
                    tone: "swipeRead"
                    onTrigger: list.rows.swipeRead(row.key)
                }
                property SwipeAction removeAction: SwipeAction {
                    icon: MessageActions.icon(row.removeVerb)
                    label: MessageActions.label(row.removeVerb)
                    tone: row.removeTone
                    collapses: true
                    onTrigger: list.rows.swipeRemove(row.key)
                }
                // While selecting, rows do not swipe.
                startAction: slot.model.selecting ? null : readAction
                endAction: slot.model.selecting ? null : removeAction

                MessageTile {
                    id: tile
                    focus: true
                    // One Tab stop for the list: its keyboard row (Qt keeps a focused item one anyway).
                    activeFocusOnTab: activeFocus || (!slot.pooled && slot.index === list.tabRow)
                    onActiveFocusChanged: {
                        if (activeFocus && list.currentIndex !== slot.index)
                            list.currentIndex = slot.index
                    }
                    objectName: slot.pooled ? "" : "tile:" + slot.model.key
                    message: slot.model.message
                    title: slot.model.title ?? ""
                    subject: slot.model.subject ?? ""
                    preview: slot.model.preview ?? ""
                    date: slot.model.date ?? ""
                    code: slot.model.code ?? ""
                    accountLabel: slot.model.accountLabel ?? ""
                    avatarName: slot.model.avatarName ?? ""
                    avatarAddress: slot.model.avatarAddress ?? ""
                    unread: slot.model.unread ?? false
                    hasAttachments: slot.model.hasAttachments ?? false
                    flagged: slot.model.flagged ?? false
                    showCategory: list.rows.showCategory && !(slot.model.sentOrDraft ?? false)
                    category: slot.model.category ?? 0
                    threadSize: slot.model.threadSize ?? 1
                    selecting: slot.model.selecting ?? false
                    selected: slot.model.selected ?? false
                    active: slot.model.active ?? false
                    current: list.activeFocus && list.currentIndex === slot.index
                    expandable: slot.model.expandable ?? false
                    expanded: slot.model.expanded ?? false
                    still: slot.pooled
                    onTapped: (modifiers) => list.activate(slot.index, modifiers)
                    onLongPressed: { list.currentIndex = slot.index; list.toggleRow(slot.index) }
                    onAvatarTapped: { list.currentIndex = slot.index; list.toggleRow(slot.index) }
                    onThreadToggled: list.rows.toggleThread(slot.index)
                    onMenuRequested: (x, y) => list.showRowMenu(slot.index, tile, x, y)
                }
            }
        }

        // _ThreadMessages: the rest of the thread, newest first, under its tile.
        Component {
            id: threadMessages
            Item {
                id: block
                readonly property var first: slot.model.message
                implicitHeight: thread.ready ? column.implicitHeight + 8 : 8

                ThreadValue {
                    id: thread
                    messageKey: block.first ? block.first.key : ""
                }

                Rectangle {
                    visible: thread.ready
                    width: parent.width
                    height: column.implicitHeight
                    ThemeColor on color { slot: "surfaceContainerLow" }
                }

                Column {
                    id: column
                    visible: thread.ready
                    width: parent.width
                    Repeater {
                        model: thread.ready ? thread.items.slice().reverse().filter(m => m.key !== block.first.key) : []
                        // _ThreadMessageRow
                        delegate: Item {
                            id: threadRow
                            required property var modelData
                            readonly property bool own: list.rows.isOwn(modelData)
                            readonly property bool active: list.readerPane !== null && list.readerPane.openKey === modelData.key
                            width: column.width
                            implicitHeight: Math.max(44, lines.implicitHeight + 16)
                            height: implicitHeight

                            Accessible.role: Accessible.ListItem
                            Accessible.name: nameText.text + ", " + (modelData.subject !== "" ? modelData.subject : "(без темы)")
                            Accessible.onPressAction: list.openMessage(threadRow.modelData)

                            Rectangle {
                                anchors.fill: parent
                                // Hidden while not open: the theme writes it only then.
                                visible: threadRow.active
                                ThemeColor on color { slot: "surfaceContainerHigh" }
                            }
                            StateLayer {
                                active: rowArea.containsMouse || rowArea.pressed
                            }
                            Column {
                                id: lines
                                x: 72
                                y: 8
                                width: parent.width - x - 16
                                Item {
                                    width: parent.width
                                    height: nameText.implicitHeight
                                    AppText {
                                        id: nameText
                                        anchors.left: parent.left
                                        anchors.right: when.left
                                        anchors.rightMargin: 8
                                        text: threadRow.own ? "Вы" : threadRow.modelData.senderName
                                        textStyle: SorelTheme.text.bodyMedium
                                        weight: threadRow.modelData.seen ? 600 : 800
                                        maximumLineCount: 1
                                    }
                                    AppText {
                                        id: when
                                        anchors.right: parent.right
                                        text: list.rows.shortDate(threadRow.modelData)
                                        textStyle: SorelTheme.text.labelMedium
                                        tone: "textMuted"
                                        elide: Text.ElideNone
                                    }
                                }
                                AppText {
                                    visible: threadRow.modelData.preview !== ""
                                    width: parent.width
                                    text: threadRow.modelData.preview
                                    textStyle: SorelTheme.text.bodySmall
                                    tone: "textMuted"
                                    maximumLineCount: 1
                                }
                            }
                            MouseArea {
                                id: rowArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: list.openMessage(threadRow.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
