import QtQuick
import Velmo

// Paints the page background over the whole area and centres the child at most `maximumWidth` wide,
// as tall as the area.
Rectangle {
    id: root

    default property Item child
    property real maximumWidth: 760

    ThemeColor on color { slot: "surface" }
    implicitWidth: child ? child.implicitWidth : 0
    implicitHeight: child ? child.implicitHeight : 0

    onChildChanged: {
        if (!child)
            return
        child.parent = holder
        child.anchors.fill = holder
    }

    Item {
        id: holder
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(root.width, root.maximumWidth)
        height: root.height
    }
}
