import QtQuick
import Velmo

// The window's content: whatever the router shows, over the theme's background.
AppRoot {
    id: root

    focus: true

    Rectangle {
        anchors.fill: parent
        color: SorelTheme.colors.surface
    }

    PageStack {
        id: pages
        anchors.fill: parent
        model: root.router ? root.router.rootStack : null
        focus: true
    }

    // Over every page, so the bars stay while the user moves between pages.
    SnackBarHost {
        anchors.fill: parent
        messenger: root.messenger
    }

    // A tap outside the focused element takes the keyboard focus away from it (a field stops
    // editing); the tap itself still reaches what is under it.
    TapHandler {
        gesturePolicy: TapHandler.DragThreshold
        onTapped: (eventPoint) => {
            const focused = root.Window.activeFocusItem
            if (!focused || focused === root)
                return
            const local = focused.mapFromItem(null, eventPoint.scenePosition)
            if (!focused.contains(local))
                root.forceActiveFocus()
        }
    }
}
