import QtQuick
import QtQuick.Templates as T
import Velmo

// The bottom navigation: 64 high, destinations side by side with a 24 px icon over an always-shown
// label (labelMedium); the current one in the accent colour with a bold label, the others in
// textMuted; no selection indicator and no hover or press tint. Controlled: a click emits
// activated(index); the bound currentIndex shows. Left and Right move between destinations.
//   model: a list of { text, icon }; currentIndex; activated(int index)
//   color: background (surfaceContainerLow; "transparent" inside a BottomBarFrame)
FocusScope {
    id: root

    property var model: []
    property int currentIndex: 0
    // An own background colour ("transparent" for none); surfaceContainerLow by default.
    property color color

    // What a screen reader calls the list of destinations.
    property string accessibleName: "Разделы"

    signal activated(int index)

    implicitWidth: 360
    implicitHeight: 64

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

    Row {
        anchors.fill: parent

        Repeater {
            id: items
            model: root.model

            T.TabButton {
                id: item

                required property int index
                required property var modelData
                readonly property bool current: index === root.currentIndex
                readonly property string tone: current ? "accent" : "textMuted"

                function _activate() {
                    if (enabled)
                        root.activated(index)
                }

                width: items.count > 0 ? root.width / items.count : 0
                height: root.height
                focusPolicy: current ? Qt.StrongFocus : Qt.ClickFocus
                focus: current
                text: modelData.text
                // Shows the owner's choice; a click only asks.
                checkable: false
                autoExclusive: false
                checked: current
                onClicked: root.activated(index)

                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        Icon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: item.modelData.icon
                            size: 24
                            tint.slot: item.tone
                        }
                        AppText {
                            Accessible.ignored: true
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.min(implicitWidth, item.width - 8)
                            text: item.text
                            textStyle: SorelTheme.text.labelMedium
                            weight: item.current ? Font.Bold : textStyle.weight
                            tone: item.tone
                        }
                    }
                }
                background: Item {
                    FocusRing {
                        shown: item.visualFocus
                        offset: 0
                        baseRadius: 14
                        anchors.margins: 4
                    }
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
                Keys.onReturnPressed: _activate()
                Keys.onEnterPressed: _activate()
                Keys.onLeftPressed: {
                    const other = items.itemAt(index - 1)
                    if (other)
                        other.forceActiveFocus(Qt.TabFocusReason)
                }
                Keys.onRightPressed: {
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
