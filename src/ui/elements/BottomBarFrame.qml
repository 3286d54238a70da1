import QtQuick
import Velmo

// The frame of a bottom bar (the navigation bar or the selection actions): top corners rounded 20,
// the bar shadow above it in the light theme, a 1 px top border in the dark one, and at least 20 px
// below the child.
Item {
    id: root

    default property Item child
    // The window's own bottom inset, where the system has one.
    property real systemBottomInset: 0
    readonly property real bottomInset: Math.max(systemBottomInset, 20)
    implicitWidth: child ? child.implicitWidth : 0
    implicitHeight: (child ? child.implicitHeight : 0) + bottomInset

    onChildChanged: {
        if (!child)
            return
        child.parent = holder
        child.anchors.fill = holder
    }

    ShadowFrame {
        kind: "bar"
        anchors.fill: parent
    }

    // The bottom half of the rounded rectangles hangs below the frame and is clipped off, so only the
    // top corners are round. The light theme's low surface container lies under the dark theme's
    // surface container, which fades in with the theme; 1 px above it the same pair shows the dark
    // theme's top border in the outline-variant colour.
    Item {
        anchors.fill: parent
        clip: true
        readonly property real darkness: 1 - SorelTheme.tokens.shadowLevel
        Rectangle {
            width: parent.width
            height: parent.height + 40
            radius: 20
            ThemeColor on color { slot: "surfaceContainerLow" }
        }
        Rectangle {
            width: parent.width
            height: parent.height + 40
            radius: 20
            ThemeColor on color { slot: "outlineVariant" }
            opacity: parent.darkness
            visible: opacity > 0
        }
        Rectangle {
            y: 1
            width: parent.width
            height: parent.height + 40
            radius: 20
            ThemeColor on color { slot: "surfaceContainerLow" }
        }
        Rectangle {
            y: 1
            width: parent.width
            height: parent.height + 40
            radius: 20
            ThemeColor on color { slot: "surfaceContainer" }
            opacity: parent.darkness
            visible: opacity > 0
        }
    }

    Item {
        id: holder
        anchors.fill: parent
        anchors.bottomMargin: root.bottomInset
    }
}
