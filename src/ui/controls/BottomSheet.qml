import QtQuick
import QtQuick.Templates as T
import Velmo

// A modal sheet rising from the bottom of the window over a scrim: surfaceContainerLow, top corners
// 28, at most 640 wide and centred, as tall as its content needs (at most the window less 48). Esc, a
// press on the scrim and a drag down close it. On opening, the first focusable item inside takes the
// focus; Tab, Up and Down move between items, Enter and Space act.
//   its children are the content (draw a SheetHandle at the top where wanted); open(), close(),
//   opened(), closed(); maxWidth (640); dismissible (true): false keeps it open until close()
//   accessibleName: what a screen reader calls the sheet's dialog
T.Popup {
    id: control

    property real maxWidth: 640
    property bool dismissible: true
    property string accessibleName
    // How far the sheet is pushed down from its open place (sliding in, out or dragged).
    property real _offset: 0

    function _focusFirst() {
        const first = contentItem.nextItemInFocusChain(true)
        if (first && _isInside(first)) {
            // Cleared first: an item that keeps its focus would keep its old focus reason (no ring).
            first.focus = false
            first.forceActiveFocus(Qt.TabFocusReason)
        }
        else
            contentItem.forceActiveFocus()
    }
    function _isInside(item) {
        for (let p = item; p; p = p.parent) {
            if (p === contentItem)
                return true
        }
        return false
    }
    function _move(forward) {
        const here = control.parent ? control.parent.Window.activeFocusItem : null
        if (!here)
            return
        const next = here.nextItemInFocusChain(forward)
        if (next && _isInside(next))
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: dismissible ? T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside : T.Popup.NoAutoClose
    width: parent ? Math.min(parent.width, maxWidth) : maxWidth
    height: parent ? Math.min(implicitHeight, parent.height - 48) : implicitHeight
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height + _offset : 0
    margins: -1
    padding: 0
    topPadding: 0
    bottomPadding: 16
    implicitWidth: maxWidth
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    property Item _returnFocus
    onAboutToShow: {
        _returnFocus = parent ? parent.Window.activeFocusItem : null
        // The dialog a screen reader meets is the popup's own item, which QML does not name.
        if (contentItem && contentItem.parent)
            contentItem.parent.Accessible.name = Qt.binding(() => control.accessibleName)
    }
    onOpened: {
        if (focus)
            _focusFirst()
    }
    onClosed: {
        _offset = 0
        if (_returnFocus)
            _returnFocus.forceActiveFocus()
        _returnFocus = null
    }

    background: Item {
        // Below the content, the handler still sees every press there (after the content), and takes
        // a downward drag over from a button inside; taps reach the content.
        DragHandler {
            enabled: control.dismissible
            target: null
            xAxis.enabled: false
            // In window coordinates: the sheet itself moves under the pointer.
            onCentroidChanged: {
                if (active)
                    control._offset = Math.max(0, centroid.scenePosition.y - centroid.scenePressPosition.y)
            }
            onActiveChanged: {
                if (active)
                    return
                if (control._offset > Math.min(120, control.height / 4) || centroid.velocity.y > 800)
                    control.close()
                else
                    settle.start()
            }
        }
        // Only the top corners are round: the square lower half covers the bottom ones.
        Rectangle {
            anchors.fill: parent
            radius: 28
            ThemeColor on color { slot: "surfaceContainerLow" }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Math.min(parent.height / 2, 28)
            ThemeColor on color { slot: "surfaceContainerLow" }
        }
    }

    T.Overlay.modal: Rectangle {
        ThemeColor on color { slot: "scrim" }
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    enter: Transition {
        NumberAnimation { property: "_offset"; from: control.height; to: 0; duration: 250; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "_offset"; to: control.height; duration: 200; easing.type: Easing.InCubic }
    }

    NumberAnimation {
        id: settle
        target: control
        property: "_offset"
        to: 0
        duration: 150
        easing.type: Easing.OutCubic
    }

    contentItem: FocusScope {
        Keys.onUpPressed: control._move(false)
        Keys.onDownPressed: control._move(true)
    }

}
