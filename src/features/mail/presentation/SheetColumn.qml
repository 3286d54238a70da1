import QtQuick
import QtQuick.Layouts
import Velmo

// The column of a sheet's content. A bottom sheet is at most the window less 48 high, so in a short
// window the column scrolls (wheel, drag, scrollbar) and keeps the item with the keyboard focus in
// view; when everything fits it is a plain column.
//   the only child of a BottomSheet, sized to its available width and height; children: the rows
Item {
    id: root

    default property alias content: column.data
    readonly property bool scrolls: flick.contentHeight > height + 0.5

    // Scrolls the least that shows all of `item` (a descendant of the column).
    function reveal(item) {
        const top = item.mapToItem(column, 0, 0).y
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (top + item.height > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, top + item.height - flick.height)
    }
    function _isInside(item) {
        for (let p = item; p; p = p.parent) {
            if (p === column)
                return true
        }
        return false
    }

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem
            if (root.scrolls && item && root._isInside(item))
                root.reveal(item)
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: root.scrolls
        interactive: root.scrolls
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 0
        }
    }

    AppScrollbar {
        flickable: flick
    }
}
