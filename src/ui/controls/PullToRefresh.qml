import QtQuick
import Velmo

// Pull-to-refresh over a flickable: dragging the list down past its top with the mouse by `threshold`
// and letting go, or F5, asks for a refresh; the spinner then stays while `refreshing` holds (bind it
// to the page's state, true until the page's call ends). Declare it beside the flickable, in the same
// parent; it lies over the flickable without taking its input.
//   flickable; refreshing; refreshRequested(); edgeOffset (where the spinner rests from the top, 0);
//   threshold (80)
Item {
    id: root

    property Flickable flickable
    property bool refreshing: false
    property real edgeOffset: 0
    property real threshold: 80

    signal refreshRequested()

    readonly property real pull: flickable ? Math.max(0, -flickable.verticalOvershoot) : 0

    function refresh() {
        if (!refreshing)
            refreshRequested()
    }

    x: flickable ? flickable.x : 0
    y: flickable ? flickable.y : 0
    width: flickable ? flickable.width : 0
    height: flickable ? flickable.height : 0
    clip: true

    // Pulling needs the view to follow the mouse past its top, also when its content is short.
    Binding {
        target: root.flickable
        property: "boundsBehavior"
        value: Flickable.DragOverBounds
        when: root.flickable !== null
    }
    Connections {
        target: root.flickable
        function onDraggingChanged() {
            if (!root.flickable.dragging && root.pull >= root.threshold)
                root.refresh()
        }
    }
    Shortcut {
        sequence: "F5"
        enabled: root.visible && root.enabled && root.flickable !== null
        onActivated: root.refresh()
    }

    Rectangle {
        id: disk
        objectName: "refreshIndicator"
        readonly property real restY: root.edgeOffset + 16
        width: 40
        height: 40
        radius: 20
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.refreshing ? restY : root.edgeOffset - height + Math.min(root.pull, root.threshold * 1.5) * (restY + height - root.edgeOffset) / root.threshold
        visible: root.refreshing || root.pull > 0
        ThemeColor on color { slot: "surfaceContainerLow" }
        border.width: 1
        ThemeColor on border.color { slot: "outlineVariant" }
        Behavior on y {
            enabled: !root.flickable || !root.flickable.dragging
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }

        CircularProgress {
            anchors.centerIn: parent
            size: 24
            strokeWidth: 2.5
            trackColor: "transparent"
            indeterminate: root.refreshing
            value: Math.min(1, root.pull / root.threshold)
            opacity: root.refreshing || root.pull >= root.threshold ? 1 : 0.6
        }

        Accessible.role: Accessible.ProgressBar
        Accessible.name: "Обновление"
    }
}
