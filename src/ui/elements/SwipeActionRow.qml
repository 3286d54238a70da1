import QtQuick
import Velmo

// One list row that a horizontal drag moves aside to show an action behind it: the start action to
// the right, the end action to the left. Past 80 px the action arms; releasing it armed fires it,
// then the row slides back (240 ms), or, for a collapsing action, shrinks to nothing first (240 ms).
// Vertical drags stay with the list.
Item {
    id: root

    default property Item content
    property SwipeAction startAction: null
    property SwipeAction endAction: null
    // What the row shows (a message's key); when a list reuses the row for another one, it starts at
    // rest again.
    property var key

    readonly property real offset: tracker.shown
    readonly property bool armed: tracker.armed
    readonly property bool dragging: drag.active
    readonly property bool collapsing: collapse.running
    readonly property SwipeAction currentAction: tracker.currentAction

    // 1 while the row stands, 0 when it has collapsed; the height follows it through ease-out-quint.
    property real _collapse: 1.0
    readonly property real _heightFactor: 1 - Math.pow(1 - _collapse, 5)

    // Back to rest at once; a collapsing action that fired runs its trigger now.
    function reset() {
        settle.stop()
        collapse.stop()
        tracker.reset()
        _collapse = 1.0
    }

    // Shows the row as if a finger held it `raw` px aside (the gallery and screenshots).
    function _hold(raw) {
        tracker.begin()
        tracker.move(raw)
    }

    function _release() {
        switch (tracker.end()) {
        case SwipeTracker.Collapse:
            collapse.start()
            break
        case SwipeTracker.SlideBack:
        case SwipeTracker.FireAndSlideBack:
            settle.from = tracker.shown
            settle.start()
            break
        }
    }

    implicitWidth: content ? content.implicitWidth : 0
    implicitHeight: (content ? content.implicitHeight : 0) * _heightFactor
    clip: true

    onContentChanged: {
        if (!content)
            return
        content.parent = surface
        content.width = Qt.binding(() => surface.width)
    }
    property var _shownKey
    Component.onCompleted: _shownKey = key
    onKeyChanged: {
        if (key === _shownKey)
            return
        _shownKey = key
        reset()
    }
    ListView.onPooled: reset()
    ListView.onReused: reset()
    Component.onDestruction: tracker.flush()

    SwipeTracker {
        id: tracker
        startAction: root.startAction
        endAction: root.endAction
    }

    // Made only while a drag shows an action: rows at rest carry none of it.
    Loader {
        anchors.fill: parent
        active: tracker.hasCurrentAction
        sourceComponent: Rectangle {
            id: background
            color: SorelTheme.colors.surfaceContainerHigh

            // The action's colour fades in over the grey as the action arms.
            Rectangle {
                id: actionColor
                readonly property string tone: tracker.currentAction ? tracker.currentAction.tone : ""

                anchors.fill: parent
                color: tone === "" && tracker.currentAction ? tracker.currentAction.color : "transparent"
                opacity: tracker.armed ? 1 : 0
                Behavior on opacity {
                    NumberAnimation { duration: 120 }
                }
                Rectangle {
                    anchors.fill: parent
                    visible: actionColor.tone !== ""
                    ThemeColor on color { slot: actionColor.tone }
                }
            }

            Column {
                id: mark
                anchors.verticalCenter: parent.verticalCenter
                x: tracker.shown > 0 ? 16 : parent.width - width - 16
                spacing: 4
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: tracker.currentAction ? tracker.currentAction.icon : ""
                    size: 24
                    color: tracker.armed ? SorelTheme.colors.surfaceContainerLowest : SorelTheme.tokens.textMuted
                    scale: tracker.armed ? 1.15 : 1.0
                    Behavior on scale {
                        NumberAnimation { duration: 160 }
                    }
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: tracker.currentAction ? tracker.currentAction.label : ""
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font: SorelTheme.text.labelSmall.font
                    lineHeight: SorelTheme.text.labelSmall.lineHeight
                    lineHeightMode: Text.FixedHeight
                    color: tracker.armed ? SorelTheme.colors.surfaceContainerLowest : SorelTheme.tokens.textMuted
                }
            }
        }
    }

    Rectangle {
        id: surface
        x: tracker.shown
        width: root.width
        height: root.content ? root.content.implicitHeight : 0
        ThemeColor on color { slot: "surface" }
    }

    DragHandler {
        id: drag
        // Movement counts from where the drag took over (past the drag threshold), by the pointer's
        // own position: the handler's translation still counts from the press.
        property real _lastX: 0
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        enabled: !tracker.fired
        onActiveChanged: {
            if (active) {
                settle.stop()
                tracker.begin()
                _lastX = centroid.scenePosition.x
            } else {
                root._release()
            }
        }
        onCentroidChanged: {
            if (!active)
                return
            const x = centroid.scenePosition.x
            tracker.move(x - _lastX)
            _lastX = x
        }
    }

    NumberAnimation {
        id: settle
        target: tracker
        property: "shown"
        to: 0
        duration: 240
        easing.type: Easing.OutCubic
    }

    NumberAnimation {
        id: collapse
        target: root
        property: "_collapse"
        from: 1.0
        to: 0.0
        duration: 240
        onFinished: tracker.flush()
    }
}
