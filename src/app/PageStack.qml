import QtQuick
import Velmo

// The pages of one router stack. The top one is shown and has the focus; those below stay alive,
// hidden, so they come back as they were left.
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

            RoutePage {
                entry: slot.entry
                width: slot.entry.widthLimited ? Math.min(slot.width, 760) : slot.width
                height: slot.height
                anchors.horizontalCenter: parent.horizontalCenter
                focus: true
            }
        }
    }
}
