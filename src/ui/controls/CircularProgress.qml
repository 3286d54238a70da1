import QtQuick
import QtQuick.Shapes
import QtQuick.Templates as T
import Velmo

// A round progress indicator.
//   value: 0 to 1; indeterminate: spins without a value
//   size (40), strokeWidth (4); colorSlot (primary), trackSlot (surfaceContainerHigh; "" for none): theme
//   colours written with no binding; color, trackColor: own colours instead ("transparent": no track)
T.ProgressBar {
    id: control

    property real size: 40
    property real strokeWidth: 4
    property string colorSlot: "primary"
    property string trackSlot: "surfaceContainerHigh"
    property color color
    property color trackColor

    // Indeterminate motion: the arc grows, then its tail catches up while the whole turns.
    property real _sweep: 30
    property real _tail: 0
    property real _base: 0

    implicitWidth: size
    implicitHeight: size
    from: 0
    to: 1

    contentItem: Item {
        id: face
        readonly property real radius: Math.max(0, (Math.min(width, height) - control.strokeWidth) / 2)

        Shape {
            anchors.fill: parent
            visible: control.trackColor.valid ? control.trackColor.a > 0 : control.trackSlot !== ""
            ShapePath {
                id: trackPath
                ThemeColor on strokeColor { slot: control.trackColor.valid ? "" : control.trackSlot }
                strokeWidth: control.strokeWidth
                fillColor: "transparent"
                PathAngleArc {
                    centerX: face.width / 2
                    centerY: face.height / 2
                    radiusX: face.radius
                    radiusY: face.radius
                    startAngle: 0
                    sweepAngle: 360
                }
            }
        }
        Shape {
            id: arc
            anchors.fill: parent
            visible: control.indeterminate || control.position > 0
            ShapePath {
                id: arcPath
                objectName: "progressArc"
                ThemeColor on strokeColor { slot: control.color.valid ? "" : control.colorSlot }
                strokeWidth: control.strokeWidth
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                PathAngleArc {
                    centerX: face.width / 2
                    centerY: face.height / 2
                    radiusX: face.radius
                    radiusY: face.radius
                    startAngle: control.indeterminate ? control._base + control._tail - 90 : -90
                    sweepAngle: control.indeterminate ? control._sweep : 360 * control.position
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1600
                loops: Animation.Infinite
                running: control.indeterminate && control.visible
            }
        }
    }

    Binding {
        target: trackPath
        property: "strokeColor"
        when: control.trackColor.valid
        value: control.trackColor
    }
    Binding {
        target: arcPath
        property: "strokeColor"
        when: control.color.valid
        value: control.color
    }

    SequentialAnimation {
        running: control.indeterminate && control.visible
        loops: Animation.Infinite
        NumberAnimation { target: control; property: "_sweep"; from: 30; to: 270; duration: 700; easing.type: Easing.InOutQuad }
        ParallelAnimation {
            NumberAnimation { target: control; property: "_sweep"; from: 270; to: 30; duration: 700; easing.type: Easing.InOutQuad }
            NumberAnimation { target: control; property: "_tail"; from: 0; to: 240; duration: 700; easing.type: Easing.InOutQuad }
        }
        ScriptAction { script: { control._base = (control._base + 240) % 360; control._tail = 0 } }
    }

    Accessible.role: Accessible.ProgressBar
}
