import QtQuick
import Velmo

// Draws the messenger's bar (SnackBar) on screen: at most 600 wide, centred 16 above the messenger's
// bottomInset, fading and rising in; a bar with custom content shows that content, created afresh for
// each bar with the bar's contentProperties set on it. Esc (with the focus on the bar) or a sideways
// drag dismisses it. Keys anywhere in the window while a bar shows: Ctrl+Z takes back what it
// announces (the messenger's undo: a removal, a message on its way), F6 moves the focus to its
// action (custom content's actionItem too) and back. A focus on the bar (by F6 or a click) goes back
// where it came from once the bar hides or its content goes. Place it over every page (fill the window's
// content, on top).
//   messenger: the SnackBarMessenger to draw; bar: the SnackBar item
Item {
    id: root

    property SnackBarMessenger messenger
    readonly property SnackBar bar: barItem

    // What the bar shows; kept while it fades out after the messenger hid it.
    property int _id: 0
    property bool _shown: false

    // Where F6 took the focus from: it goes back there with F6 again or once the bar hides.
    property Item _returnFocus: null
    readonly property Item _action: _shown ? barItem.actionItem : null

    // The last focus outside the bar: where a click into the bar took it from.
    property Item _focusOutside: null
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const f = root.Window.activeFocusItem
            if (f && !root._focusInBar())
                root._focusOutside = f
        }
    }

    function _giveFocusBack() {
        const back = root._returnFocus || root._focusOutside
        root._returnFocus = null
        // Off the bar first: a scope given the focus back would hand it to the bar again.
        const inBar = []
        if (root._focusInBar()) {
            for (let item = root.Window.activeFocusItem; item && item !== barItem; item = item.parent)
                inBar.push(item)
        }
        for (const item of inBar)
            item.focus = false
        barItem.releaseFocus()
        if (back && back.visible)
            back.forceActiveFocus(Qt.OtherFocusReason)
        else if (root.parent)
            root.parent.forceActiveFocus(Qt.OtherFocusReason)
    }

    // The focus on any part of the bar (its action, or a button of custom content clicked with the
    // mouse): it must not vanish with the bar.
    function _focusInBar() {
        for (let item = root.Window.activeFocusItem; item; item = item.parent) {
            if (item === barItem)
                return true
        }
        return false
    }

    on_ShownChanged: {
        if (!_shown && _focusInBar())
            _giveFocusBack()
    }

    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: root._shown && root.messenger !== null && root.messenger.canUndo
        onActivated: {
            if (barItem.actionFocused)
                root._giveFocusBack()
            root.messenger.undo()
        }
    }
    Shortcut {
        sequence: "F6"
        enabled: root._action !== null || barItem.actionFocused
        onActivated: {
            if (barItem.actionFocused) {
                root._giveFocusBack()
            } else {
                root._returnFocus = root.Window.activeFocusItem
                root._action.forceActiveFocus(Qt.TabFocusReason)
            }
        }
    }

    function _sync() {
        if (messenger && messenger.currentId !== 0) {
            if (messenger.currentId !== _id) {
                // Another bar in place of one still showing is spoken even when it reads the same.
                if (barItem.visible)
                    barItem.announce()
                _id = messenger.currentId
                // The standard action stays for the next bar; custom content goes.
                if (_focusInBar() && !barItem.actionFocused)
                    _giveFocusBack()
                barItem.content = null
                barItem.content = messenger.content
                const item = barItem.contentItem
                const props = messenger.contentProperties
                if (item) {
                    for (const key in props)
                        item[key] = props[key]
                }
            }
            barItem.text = messenger.text
            barItem.actionText = messenger.actionText
            _shown = true
        } else {
            _shown = false
        }
    }

    Connections {
        target: root.messenger
        function onCurrentChanged() {
            root._sync()
        }
    }
    onMessengerChanged: _sync()
    Component.onCompleted: _sync()

    SnackBar {
        id: barItem
        objectName: "snackBar"

        readonly property real inset: root.messenger ? root.messenger.bottomInset : 0
        property real slide: root._shown ? 0 : 12

        width: Math.min(root.width - 32, 600)
        height: implicitHeight
        x: (root.width - width) / 2 + drag.translation.x
        y: root.height - inset - 16 - height + slide
        opacity: root._shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Behavior on slide { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
        onVisibleChanged: {
            if (!visible && !root._shown)
                content = null
        }
        onActionTriggered: {
            if (root.messenger && root.messenger.currentId === root._id)
                root.messenger.triggerAction()
        }

        DragHandler {
            id: drag
            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (!active && Math.abs(translation.x) > 80 && root.messenger)
                    root.messenger.dismiss()
            }
        }
        Keys.onEscapePressed: {
            if (root.messenger)
                root.messenger.dismiss()
        }
    }
}
