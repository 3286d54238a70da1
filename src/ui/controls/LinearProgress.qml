import QtQuick
import QtQuick.Templates as T
import Velmo

// A progress bar: primary on a track of surfaceContainerHigh (colorSlot, trackSlot; color, trackColor:
// own colours instead).
//   value: 0 to 1; indeterminate: a running stripe without a value; radius (half the height);
//   height (4 by default; 2 under a header, 6 in a card)
T.ProgressBar {
    id: control

    property real radius: height / 2
    property string colorSlot: "primary"
    property string trackSlot: "surfaceContainerHigh"
    property color color
    property color trackColor
    property real _run: 0

    from: 0
    to: 1
    implicitWidth: 200
    implicitHeight: 4

    contentItem: Item {
        clip: true
        Rectangle {
            id: bar
            visible: !control.indeterminate
            width: parent.width * control.position
            height: parent.height
            radius: control.radius
            ThemeColor on color { slot: control.color.valid ? "" : control.colorSlot }
        }
        Binding {
            target: bar
            property: "color"
            when: control.color.valid
            value: control.color
        }
        Rectangle {
            id: stripe
            visible: control.indeterminate
            // A stripe a third of the width crosses from left to right.
            width: parent.width * 0.35
            x: -width + (parent.width + width) * control._run
            height: parent.height
            radius: control.radius
            ThemeColor on color { slot: control.color.valid ? "" : control.colorSlot }
        }
        Binding {
            target: stripe
            property: "color"
            when: control.color.valid
            value: control.color
        }
    }
    background: Rectangle {
        id: track
        radius: control.radius
        visible: control.trackColor.valid || control.trackSlot !== ""
        ThemeColor on color { slot: control.trackColor.valid ? "" : control.trackSlot }
    }
    Binding {
        target: track
        property: "color"
        when: control.trackColor.valid
        value: control.trackColor
    }

    NumberAnimation {
        target: control
        property: "_run"
        from: 0
        to: 1
        duration: 1400
        easing.type: Easing.InOutQuad
        loops: Animation.Infinite
        running: control.indeterminate && control.visible
    }

    Accessible.role: Accessible.ProgressBar
}
