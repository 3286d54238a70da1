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
    // Low surface container in the light theme, surface container in the dark one, blended while the
    // theme fades (the shadow level runs from 1 to 0 with it).
    readonly property color background: Qt.tint(SorelTheme.colors.surfaceContainerLow,
                                                SorelTheme.alpha(SorelTheme.colors.surfaceContainer,
                                                                 1 - SorelTheme.tokens.shadowLevel))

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
    // top corners are round. The outer one shows as the top border where the inner one leaves it.
    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            width: parent.width
            height: parent.height + 40
            radius: 20
            color: Qt.tint(root.background, SorelTheme.alpha(SorelTheme.colors.outlineVariant,
                                                             1 - SorelTheme.tokens.shadowLevel))
        }
        Rectangle {
            y: 1
            width: parent.width
            height: parent.height + 40
            radius: 20
            color: root.background
        }
    }

    Item {
        id: holder
        anchors.fill: parent
        anchors.bottomMargin: root.bottomInset
    }
}
