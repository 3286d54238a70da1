import QtQuick
import QtQuick.Templates as T
import Velmo

// A row of joined segments for one choice among a few, without a check mark: the chosen segment is
// filled in secondaryContainer. Controlled: a click emits activated(index); the bound currentIndex
// shows. The arrows choose the segment beside (as in any radio group).
//   model: a list of texts (or of objects with `text` and optional `icon`); currentIndex;
//   accessibleName: what a screen reader calls the group; activated(int index)
FocusScope {
    id: root

    property var model: []
    property int currentIndex: -1
    property string accessibleName

    signal activated(int index)

    readonly property int count: model ? model.length : 0

    implicitWidth: Math.max(row.implicitWidth, 160)
    implicitHeight: 40
    activeFocusOnTab: false

    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    function _choose(index) {
        const item = segments.itemAt(index)
        if (!item || !item.enabled)
            return
        item.forceActiveFocus(Qt.TabFocusReason)
        if (index !== currentIndex)
            activated(index)
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        ThemeColor on border.color { slot: root.enabled ? "outline" : "disabledContainer" }
    }

    Row {
        id: row
        anchors.fill: parent

        Repeater {
            id: segments
            model: root.model

            T.RadioButton {
                id: segment

                required property int index
                required property var modelData
                readonly property string label: typeof modelData === "string" ? modelData : (modelData.text || "")
                readonly property string iconName: typeof modelData === "string" ? "" : (modelData.icon || "")
                readonly property bool chosen: index === root.currentIndex
                readonly property bool first: index === 0
                readonly property bool last: index === root.count - 1

                function _activate() {
                    if (enabled)
                        root.activated(index)
                }

                width: root.count > 0 ? root.width / root.count : 0
                height: root.height
                // Shows the owner's choice; a click only asks.
                checkable: false
                autoExclusive: false
                checked: chosen
                indicator: null
                hoverEnabled: true
                // One stop in the Tab order (the chosen segment); arrows reach the others.
                readonly property bool tabStop: chosen || (root.currentIndex < 0 && first)
                focusPolicy: tabStop ? Qt.StrongFocus : Qt.ClickFocus
                focus: tabStop
                text: label
                onClicked: root.activated(index)

                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: segment.iconName !== ""
                            name: segment.iconName
                            size: 18
                            tint.slot: caption.tone
                        }
                        AppText {
                            id: caption
                            Accessible.ignored: true
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, segment.width - 24 - (segment.iconName !== "" ? 26 : 0))
                            text: segment.label
                            textStyle: SorelTheme.text.labelLarge
                            tone: !segment.enabled ? "disabledContent"
                                : segment.chosen ? "onSecondaryContainer" : "onSurface"
                        }
                    }
                }

                // Each segment keeps the stadium's round end on its outer side.
                background: Item {
                    clip: true
                    Rectangle {
                        x: segment.first ? 1 : -segment.height
                        y: 1
                        width: segment.width - 1 + (segment.first ? 0 : segment.height) + (segment.last ? -1 : segment.height)
                        height: segment.height - 2
                        radius: height / 2
                        // Not chosen: the fill at alpha 0, which draws nothing.
                        ThemeColor on color {
                            slot: "secondaryContainer"
                            alpha: segment.chosen ? 1 : 0
                        }
                        StateLayer {
                            radius: parent.radius
                            active: segment.enabled && (segment.hovered || segment.down)
                        }
                    }
                    Rectangle {
                        visible: !segment.last
                        anchors.right: parent.right
                        width: 1
                        height: parent.height
                        ThemeColor on color { slot: root.enabled ? "outline" : "disabledContainer" }
                    }
                    FocusRing {
                        shown: segment.visualFocus
                        offset: 0
                        baseRadius: segment.first || segment.last ? segment.height / 2 : 0
                    }
                }

                HoverHandler {
                    enabled: segment.enabled
                    cursorShape: Qt.PointingHandCursor
                }
                Keys.onReturnPressed: _activate()
                Keys.onEnterPressed: _activate()
                Keys.onLeftPressed: root._choose(index - 1)
                Keys.onRightPressed: root._choose(index + 1)
                Keys.onUpPressed: root._choose(index - 1)
                Keys.onDownPressed: root._choose(index + 1)

                Accessible.role: Accessible.RadioButton
                Accessible.name: label
                Accessible.checkable: true
                Accessible.checked: chosen
                Accessible.onPressAction: _activate()
            }
        }
    }
}
