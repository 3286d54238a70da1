import QtQuick
import Velmo

// The hover and press tint laid over a clickable shape (no ripple): on-surface at 6 %.
//   active: shown while true; radius: the shape's corner radius
Rectangle {
    property bool active: false

    anchors.fill: parent
    ThemeColor on color { slot: "hoverLayer" }
    visible: active
}
