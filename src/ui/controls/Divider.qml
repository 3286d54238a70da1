import QtQuick
import Velmo

// A 1 px line in outlineVariant.
//   vertical: stands upright (1 px wide); inset: space left free at the start (e.g. under a row's text)
Item {
    property bool vertical: false
    property real inset: 0

    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    Accessible.ignored: true

    Rectangle {
        x: parent.vertical ? 0 : parent.inset
        y: parent.vertical ? parent.inset : 0
        width: parent.vertical ? 1 : Math.max(0, parent.width - parent.inset)
        height: parent.vertical ? Math.max(0, parent.height - parent.inset) : 1
        ThemeColor on color { slot: "outlineVariant" }
    }
}
