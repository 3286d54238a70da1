import QtQuick
import QtQuick.Controls

Rectangle {
    id: root
    color: "#f6f5f2"

    Label {
        anchors.centerIn: parent
        text: "Velmo"
        font.pixelSize: 28
        color: "#1d1b18"
    }
}
