import QtQuick
import Velmo

// The 2 px ring of keyboard focus around its parent's shape.
//   shown: visible while true (bind to a control's visualFocus)
//   baseRadius: the shape's corner radius; offset: how far outside the shape the ring's outer edge lies
//   (4 leaves a 2 px gap, so the ring shows also around a filled shape; 0: just inside the shape)
Rectangle {
    property bool shown: false
    property real baseRadius: 0
    property real offset: 4

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -offset
    radius: baseRadius + offset
    color: "transparent"
    border.width: 2
    ThemeColor on border.color { slot: "focusRing" }
    visible: shown
}
