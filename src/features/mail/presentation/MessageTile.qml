import QtQuick
import Velmo

// The row of one conversation in a message list: who it is from (or to), the thread's size,
// attachment and flag marks, the date, the subject, the preview and, where given, its code, its
// category and its mailbox. Feed it a MessageListModel row (MessageSliverList does).
//   message (messageItem); title, subject, preview, date, code, accountLabel, avatarName,
//   avatarAddress; unread, hasAttachments, flagged, showCategory; category, threadSize
//   selecting (something is selected anywhere), selected, active (open in the reading pane),
//   current (the keyboard's row), expandable, expanded
//   still: changes show at once, without fades (a list reusing the row for another message)
//   tapped(modifiers), longPressed(), avatarTapped(), threadToggled(), menuRequested(x, y) (a right
//   click, where in the tile)
Item {
    id: tile

    property var message
    property string title
    property string subject
    property string preview
    property string date
    property string code
    property string accountLabel
    property string avatarName
    property string avatarAddress
    property bool unread: false
    property bool hasAttachments: false
    property bool flagged: false
    property bool showCategory: false
    property int category: 0
    property int threadSize: 1
    property bool selecting: false
    property bool selected: false
    property bool active: false
    property bool current: false
    property bool expandable: false
    property bool expanded: false
    property bool still: false

    signal tapped(int modifiers)
    signal longPressed()
    signal avatarTapped()
    signal threadToggled()
    signal menuRequested(real x, real y)

    readonly property bool hasBottomRow: code !== "" || showCategory || accountLabel !== ""
    // 1 while anything is selected, 0 otherwise, fading between: the avatar gives way to the
    // selection mark. Set without a fade when the row is made.
    property real _selecting: selecting ? 1 : 0
    Behavior on _selecting {
        enabled: !tile.still
        NumberAnimation { duration: 160 }
    }

    // A list makes many rows and shows few of their parts: what most rows do not show (the
    // selection mark, the thread count, the flag, the code, the category) is made only when shown.
    implicitWidth: 360
    implicitHeight: texts.implicitHeight + 24

    // The current row holds the keyboard focus (the list gives it), so a screen reader reads it
    // whole as it moves: who, what, when and its marks in words. Its buttons (the thread count, the
    // code chip) come after it with Tab or Right, and are Tab stops only while it is current.
    Accessible.role: Accessible.ListItem
    Accessible.name: {
        const parts = [title, subject !== "" ? subject : "(без темы)", date]
        if (unread)
            parts.push("непрочитанное")
        if (flagged)
            parts.push("с флажком")
        if (hasAttachments)
            parts.push("есть вложения")
        if (threadSize >= 2)
            parts.push("писем в переписке: " + threadSize)
        if (code !== "")
            parts.push("код " + code)
        return parts.filter(p => p !== "").join(", ")
    }
    Accessible.description: preview
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.focusable: true

    // The row's buttons in the order they show, for Right and Left.
    function _buttons() {
        const out = []
        if (threadCountLoader.item && tile.expandable)
            out.push(threadCountLoader.item)
        if (codeLoader.item)
            out.push(codeLoader.item)
        return out
    }
    function _step(from, forward) {
        const buttons = _buttons()
        const at = buttons.indexOf(from)
        const next = forward ? at + 1 : at - 1
        if (next >= 0 && next < buttons.length) {
            buttons[next].forceActiveFocus(Qt.TabFocusReason)
            return true
        }
        if (!forward && from !== tile) {
            tile.forceActiveFocus(Qt.BacktabFocusReason)
            return true
        }
        return false
    }
    Keys.onRightPressed: (event) => { event.accepted = tile._step(tile, true) }

    Rectangle {
        anchors.fill: parent
        color: tile.selected ? SorelTheme.colors.primaryContainer
             : tile.active ? SorelTheme.colors.surfaceContainerHigh
             : SorelTheme.alpha(SorelTheme.colors.surfaceContainerHigh, 0)
        Behavior on color {
            enabled: !SorelTheme.animating && !tile.still
            ColorAnimation { duration: 160 }
        }
    }

    StateLayer {
        active: area.containsMouse || area.pressed
    }

    // The whole tile; a tap on the avatar (or the selection mark) toggles the selection.
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        pressAndHoldInterval: 500
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                tile.menuRequested(mouse.x, mouse.y)
            else if (mouse.x >= leading.x && mouse.x < leading.x + leading.width
                    && mouse.y >= leading.y && mouse.y < leading.y + leading.height)
                tile.avatarTapped()
            else
                tile.tapped(mouse.modifiers)
        }
        onPressAndHold: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                tile.longPressed()
        }
    }

    // The avatar, or while anything is selected the selection mark.
    SenderAvatar {
        id: leading
        x: 16
        y: 12
        diameter: 44
        name: tile.avatarName
        address: tile.avatarAddress
        opacity: 1 - tile._selecting
        visible: opacity > 0
    }

    // _SelectionMark
    Loader {
        x: 16
        y: 12
        width: 44
        height: 44
        active: tile._selecting > 0
        sourceComponent: Item {
            opacity: tile._selecting

            Rectangle {
                anchors.centerIn: parent
                width: 26
                height: 26
                radius: 13
                color: tile.selected ? SorelTheme.colors.primary : SorelTheme.alpha(SorelTheme.colors.primary, 0)
                border.width: tile.selected ? 0 : 2
                ThemeColor on border.color { slot: "outline" }
                Behavior on color {
                    enabled: !SorelTheme.animating && !tile.still
                    ColorAnimation { duration: 160 }
                }
                Icon {
                    anchors.centerIn: parent
                    name: "check"
                    size: 16
                    tint.slot: "onPrimary"
                    opacity: tile.selected ? 1 : 0
                    Behavior on opacity {
                        enabled: !tile.still
                        NumberAnimation { duration: 160 }
                    }
                }
            }
        }
    }

    Column {
        id: texts
        x: 16 + 44 + 12
        y: 12
        width: tile.width - x - 16
        // At least the avatar's height.
        bottomPadding: Math.max(0, 44 - titleRow.height - subjectText.height
                                       - (previewText.visible ? previewText.height : 0)
                                       - (bottomRow.visible ? bottomRow.height : 0))

        // Title, thread count, marks, date.
        Item {
            id: titleRow
            width: parent.width
            height: Math.max(titleText.implicitHeight, 22)

            AppText {
                id: titleText
                anchors.left: parent.left
                anchors.right: marks.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: tile.title
                textStyle: SorelTheme.text.titleSmall
                weight: tile.unread ? 800 : 600
                maximumLineCount: 1
            }

            Row {
                id: marks
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                // _ThreadCount: the whole stadium (and a little around it) toggles the thread.
                Loader {
                    id: threadCountLoader
                    anchors.verticalCenter: parent.verticalCenter
                    active: tile.threadSize >= 2
                    visible: active
                    sourceComponent: Rectangle {
                        id: threadCount
                        objectName: "threadCount"
                        width: countRow.implicitWidth + 12
                        height: 20
                        radius: 10
                        ThemeColor on color { slot: "surfaceContainerHigh" }
                        activeFocusOnTab: tile.expandable && tile.current
                        Accessible.role: Accessible.Button
                        Accessible.name: "Писем в переписке: " + tile.threadSize
                        Accessible.onPressAction: tile.threadToggled()
                        Keys.onReturnPressed: tile.threadToggled()
                        Keys.onSpacePressed: tile.threadToggled()
                        Keys.onRightPressed: (event) => { event.accepted = tile._step(threadCount, true) }
                        Keys.onLeftPressed: (event) => { event.accepted = tile._step(threadCount, false) }

                        Row {
                            id: countRow
                            anchors.centerIn: parent
                            spacing: 2
                            AppText {
                                anchors.verticalCenter: parent.verticalCenter
                                text: String(tile.threadSize)
                                textStyle: SorelTheme.text.labelSmall
                                weight: 700
                                tone: "textMuted"
                                elide: Text.ElideNone
                            }
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: tile.expandable
                                name: tile.expanded ? "chevron-up" : "chevron-down"
                                size: 14
                                tint.slot: "textMuted"
                            }
                        }
                        StateLayer {
                            radius: parent.radius
                            active: countArea.containsMouse || countArea.pressed
                        }
                        MouseArea {
                            id: countArea
                            anchors.fill: parent
                            anchors.margins: -6
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: tile.threadToggled()
                        }
                        FocusRing {
                            shown: threadCount.activeFocus
                            baseRadius: threadCount.radius
                        }
                    }
                }
                Icon {
                    visible: tile.hasAttachments
                    anchors.verticalCenter: parent.verticalCenter
                    name: visible ? "paperclip" : ""
                    size: 16
                    tint.slot: "textMuted"
                }
                Loader {
                    anchors.verticalCenter: parent.verticalCenter
                    active: tile.flagged
                    visible: active
                    sourceComponent: Icon {
                        name: "unflag"
                        size: 16
                        tint.slot: "category.accent"
                        tint.category: 1
                    }
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 8
                    text: tile.date
                    textStyle: SorelTheme.text.labelMedium
                    weight: tile.unread ? 700 : 500
                    tone: tile.unread ? "accent" : "textMuted"
                    elide: Text.ElideNone
                }
            }
        }

        // Subject, and the unread dot.
        AppText {
            id: subjectText
            topPadding: 2
            width: Math.min(implicitWidth, parent.width - (tile.unread ? 16 : 0))
            text: tile.subject
            textStyle: SorelTheme.text.bodyMedium
            weight: tile.unread ? 700 : 500
            maximumLineCount: 1

            Rectangle {
                visible: tile.unread
                x: parent.width + 8
                y: parent.topPadding + (parent.height - parent.topPadding - height) / 2
                width: 8
                height: 8
                radius: 4
                ThemeColor on color { slot: "primary" }
            }
        }

        AppText {
            id: previewText
            visible: tile.preview !== ""
            topPadding: 2
            width: parent.width
            text: tile.preview
            textStyle: SorelTheme.text.bodySmall
            tone: "textMuted"
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }

        Flow {
            id: bottomRow
            visible: tile.hasBottomRow
            width: parent.width
            topPadding: 8
            spacing: 8

            Loader {
                id: codeLoader
                active: tile.code !== ""
                visible: active
                sourceComponent: CodeChip {
                    id: chip
                    code: tile.code
                    activeFocusOnTab: tile.current
                    Keys.onRightPressed: (event) => { event.accepted = tile._step(chip, true) }
                    Keys.onLeftPressed: (event) => { event.accepted = tile._step(chip, false) }
                }
            }
            // _CategoryMark
            Loader {
                active: tile.showCategory
                visible: active
                sourceComponent: Row {
                    height: 20
                    spacing: 4
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: MailCategories.icon(tile.category)
                        size: 13
                        tint.slot: "category.accent"
                        tint.category: tile.category
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: MailCategories.label(tile.category)
                        textStyle: SorelTheme.text.labelSmall
                        tone: ""
                        ThemeColor on color {
                            slot: "category.onContainer"
                            category: tile.category
                        }
                        elide: Text.ElideNone
                    }
                }
            }
            AppText {
                visible: tile.accountLabel !== ""
                height: 20
                verticalAlignment: Text.AlignVCenter
                text: tile.accountLabel
                textStyle: SorelTheme.text.labelSmall
                tone: "textMuted"
                elide: Text.ElideNone
            }
        }
    }

    FocusRing {
        shown: tile.current
        offset: -2
    }
}
