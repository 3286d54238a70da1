import QtQuick
import Velmo

// The pages of one router stack. The top one is shown and has the focus; those below stay alive,
// hidden, so they come back as they were left. Width-limited routes are centred at most 760 wide.
Item {
    id: stack

    property RouteStack model: null

    Repeater {
        model: stack.model

        delegate: FocusScope {
            id: slot

            required property RouteEntry entry
            required property int index
            readonly property bool onTop: stack.model !== null && index === stack.model.count - 1

            width: stack.width
            height: stack.height
            visible: onTop
            focus: onTop

            // A page that comes on top while the focus is nowhere (the page that had it is gone, as
            // after connecting a mailbox) or only on a frame around the pages takes it.
            function claimFocus() {
                if (!slot.onTop || !slot.visible || !slot.Window.window)
                    return
                const focused = slot.Window.activeFocusItem
                let lost = focused === null || !focused.visible
                for (let p = stack; !lost && p !== null; p = p.parent)
                    lost = p === focused
                if (lost)
                    slot.forceActiveFocus(Qt.OtherFocusReason)
            }
            // Once the change that put it on top is done. A timer of the slot's own rather than
            // Qt.callLater: a call queued just before the slot goes (its page popped) ran on the
            // destroyed slot.
            Timer {
                id: claimLater
                interval: 0
                onTriggered: slot.claimFocus()
            }
            onOnTopChanged: claimLater.restart()
            Component.onCompleted: claimLater.restart()

            ReadableWidth {
                id: frame
                anchors.fill: parent
                maximumWidth: slot.entry.widthLimited ? 760 : frame.width

                RoutePage {
                    entry: slot.entry
                    focus: true
                }
            }
        }
    }
}
