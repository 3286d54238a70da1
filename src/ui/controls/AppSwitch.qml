import QtQuick
import QtQuick.Templates as T
import Velmo

// An on/off switch that only asks: a click (Space, Enter, the screen reader's press) emits
// toggleRequested(wanted) and the switch keeps showing the bound `checked` until its owner changes it.
//   checked, toggleRequested(bool wanted); text: the accessible name when the switch stands alone
//   track 52 × 32: primary when on, surfaceContainerHighest when off; thumb onPrimary when on,
//   surfaceContainerLowest when off; no outline
T.CheckBox {
    id: control

    signal toggleRequested(bool wanted)

    function _activate() {
        if (enabled)
            toggleRequested(!checked)
    }

    // A click must never change `checked` itself: the next state is always the present one.
    tristate: false
    nextCheckState: function() { return checkState }
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    implicitWidth: 52
    implicitHeight: 32
    padding: 0
    onClicked: toggleRequested(!checked)

    indicator: Rectangle {
        id: track
        width: 52
        height: 32
        anchors.centerIn: parent
        radius: height / 2
        opacity: control.enabled ? 1 : 0.38
        ThemeColor on color { slot: control.checked ? "primary" : "surfaceContainerHighest" }

        Rectangle {
            id: thumb
            property real diameter: control.down ? 28 : control.checked ? 24 : 16
            width: diameter
            height: diameter
            radius: diameter / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? track.width - 4 - diameter : (control.down ? 2 : 8)
            ThemeColor on color { slot: control.checked ? "onPrimary" : "surfaceContainerLowest" }
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on diameter { NumberAnimation { duration: 100 } }

            Rectangle {
                z: -1
                anchors.centerIn: parent
                width: 40
                height: 40
                radius: 20
                ThemeColor on color { slot: "hoverLayer" }
                visible: control.enabled && (control.hovered || control.down)
            }
        }
        FocusRing {
            shown: control.visualFocus
            baseRadius: track.radius
        }
    }
    contentItem: null
    background: null

    HoverHandler {
        enabled: control.enabled
        cursorShape: Qt.PointingHandCursor
    }
    Keys.onReturnPressed: control._activate()
    Keys.onEnterPressed: control._activate()

    Accessible.role: Accessible.CheckBox
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onPressAction: control._activate()
    Accessible.onToggleAction: control._activate()
}
