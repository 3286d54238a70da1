import QtQuick
import Velmo

// The app's card: rounded 20, the card shadow in the light theme and a thin outline in the dark one.
// The child sits inside the inset the caller gives. A `tappable` card highlights on hover and press,
// takes keyboard focus and emits tapped() on a click, Enter or Space. A card that is not tappable is no
// node of its own for a screen reader: its texts read as the labels they are.
Item {
    id: root

    default property Item child
    property real inset: 0
    property real horizontalInset: inset
    property real verticalInset: inset
    // An own fill colour; surfaceContainerLow by default.
    property color color
    property bool tappable: false
    property string accessibleName
    readonly property bool hovered: area.containsMouse
    readonly property bool pressed: area.pressed

    signal tapped()

    implicitWidth: (child ? child.implicitWidth : 0) + 2 * horizontalInset
    implicitHeight: (child ? child.implicitHeight : 0) + 2 * verticalInset
    activeFocusOnTab: tappable

    Accessible.ignored: !tappable
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.focusable: tappable
    Accessible.onPressAction: if (root.tappable) root.tapped()
    Keys.onReturnPressed: if (root.tappable) root.tapped()
    Keys.onEnterPressed: if (root.tappable) root.tapped()
    Keys.onSpacePressed: if (root.tappable) root.tapped()

    onChildChanged: {
        if (!child)
            return
        child.parent = holder
        child.anchors.fill = holder
    }

    ShadowFrame {
        kind: "card"
        anchors.fill: parent
    }

    Rectangle {
        id: surface
        objectName: "cardSurface"
        anchors.fill: parent
        radius: 20
        ThemeColor on color { slot: root.color.valid ? "" : "surfaceContainerLow" }
        Binding {
            target: surface
            property: "color"
            when: root.color.valid
            value: root.color
        }
        // An own colour's changes fade; the theme's colour is never animated (it is read back).
        Behavior on color {
            enabled: !SorelTheme.animating && root.color.valid
            ColorAnimation { duration: 200 }
        }
    }

    // The 1 px outline of the dark theme; it fades in as the shadow fades out.
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: "transparent"
        border.width: 1
        ThemeColor on border.color { slot: "outlineVariant" }
        opacity: 1 - SorelTheme.tokens.shadowLevel
        visible: opacity > 0
    }

    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.tappable
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }

    Rectangle {
        anchors.fill: parent
        radius: 20
        visible: root.tappable && (area.containsMouse || area.pressed)
        opacity: 0.06
        ThemeColor on color { slot: "onSurface" }
    }

    Item {
        id: holder
        anchors.fill: parent
        anchors.leftMargin: root.horizontalInset
        anchors.rightMargin: root.horizontalInset
        anchors.topMargin: root.verticalInset
        anchors.bottomMargin: root.verticalInset
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -2
        radius: 22
        color: "transparent"
        border.width: 2
        visible: root.activeFocus
        ThemeColor on border.color { slot: "focusRing" }
    }
}
