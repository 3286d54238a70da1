import QtQuick
import QtQuick.Templates as T
import Velmo

// A progress bar: primary on a track of surfaceContainerHigh.
//   value: 0 to 1; indeterminate: a running stripe without a value; radius (half the height);
//   height (4 by default; 2 under a header, 6 in a card)
T.ProgressBar {
    id: control

    property real radius: height / 2
    property color color: SorelTheme.colors.primary
    property color trackColor: SorelTheme.colors.surfaceContainerHigh
    property real _run: 0

    from: 0
    to: 1
    implicitWidth: 200
    implicitHeight: 4

    contentItem: Item {
        clip: true
        Rectangle {
            visible: !control.indeterminate
            width: parent.width * control.position
            height: parent.height
            radius: control.radius
            color: control.color
        }
        Rectangle {
            visible: control.indeterminate
            // A stripe a third of the width crosses from left to right.
            width: parent.width * 0.35
            x: -width + (parent.width + width) * control._run
            height: parent.height
            radius: control.radius
            color: control.color
        }
    }
    background: Rectangle {
        radius: control.radius
        color: control.trackColor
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
