import QtQuick
import Velmo

// The grab handle at the top of a bottom sheet: a 36 × 4 bar, centred, with 12 px above and below.
Item {
    implicitWidth: 36
    implicitHeight: 28
    Accessible.ignored: true

    Rectangle {
        anchors.centerIn: parent
        width: 36
        height: 4
        radius: 2
        ThemeColor on color { slot: "outline" }
    }
}
