import QtQuick
import QtQuick.Templates as T
import Velmo

// The side navigation of wide windows: 80 wide, an optional leading item (the compose Fab) above the
// destinations; each destination is a 24 px icon in a 56 × 32 stadium indicator (secondaryContainer
// when current) over its label (labelMedium). Controlled: a click emits activated(index); the bound
// currentIndex shows. Up and Down move between destinations.
//   model: a list of { text, icon }; currentIndex; activated(int index)
//   leading: a Component shown at the top; color: background (surfaceContainerLow)
FocusScope {
    id: root

    property var model: []
    property int currentIndex: 0
    property Component leading
    // An own background colour ("transparent" for none); surfaceContainerLow by default.
    property color color

    // What a screen reader calls the list of destinations.
    property string accessibleName: "Разделы"

    signal activated(int index)

    implicitWidth: 80
    implicitHeight: column.implicitHeight + 24

    Accessible.role: Accessible.PageTabList
    Accessible.name: accessibleName

    Rectangle {
        id: fill
        anchors.fill: parent
        ThemeColor on color { slot: root.color.valid ? "" : "surfaceContainerLow" }
        Binding {
            target: fill
            property: "color"
            when: root.color.valid
            value: root.color
        }
    }

    Column {
        id: column
        y: 12
        width: parent.width
        spacing: 12

        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: root.leading !== null
            visible: active
            sourceComponent: root.leading
        }
        Item {
            width: 1
            height: root.leading !== null ? 8 : 0
        }

        Repeater {
            id: items
            model: root.model

            T.TabButton {
                id: item

                required property int index
                required property var modelData
                readonly property bool current: index === root.currentIndex

                function _activate() {
                    if (enabled)
                        root.activated(index)
                }

                width: root.width
                height: 56
                hoverEnabled: true
                focusPolicy: current ? Qt.StrongFocus : Qt.ClickFocus
                focus: current
                text: modelData.text
                // Shows the owner's choice; a click only asks.
                checkable: false
                autoExclusive: false
                checked: current
                onClicked: root.activated(index)

                contentItem: Item {
                    Rectangle {
                        id: indicator
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 56
                        height: 32
                        radius: 16
                        color: "transparent"
                        // Fades in and out by its opacity: the colour itself is the theme's, written
                        // from C++ at every step of a theme fade.
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            ThemeColor on color { slot: "secondaryContainer" }
                            opacity: item.current ? 1 : 0
                            visible: opacity > 0
                            Behavior on opacity { NumberAnimation { duration: 150 } }
                        }
                        StateLayer {
                            radius: parent.radius
                            active: item.hovered || item.down
                        }
                        FocusRing {
                            shown: item.visualFocus
                            baseRadius: parent.radius
                        }
                        Icon {
                            anchors.centerIn: parent
                            name: item.modelData.icon
                            size: 24
                            tint.slot: item.current ? "onSecondaryContainer" : "onSurfaceVariant"
                        }
                    }
                    AppText {
                        Accessible.ignored: true
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: indicator.height + 4
                        width: Math.min(implicitWidth, item.width - 4)
                        text: item.text
                        textStyle: SorelTheme.text.labelMedium
                        weight: item.current ? Font.Bold : textStyle.weight
                        tone: item.current ? "onSurface" : "onSurfaceVariant"
                    }
                }
                background: null

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                Keys.onReturnPressed: _activate()
                Keys.onEnterPressed: _activate()
                Keys.onUpPressed: {
                    const other = items.itemAt(index - 1)
                    if (other)
                        other.forceActiveFocus(Qt.TabFocusReason)
                }
                Keys.onDownPressed: {
                    const other = items.itemAt(index + 1)
                    if (other)
                        other.forceActiveFocus(Qt.TabFocusReason)
                }

                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.selectable: true
                Accessible.selected: current
                Accessible.onPressAction: _activate()
            }
        }
    }
}
