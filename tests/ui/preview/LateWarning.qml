import QtQuick

// A page that warns only after 300 ms of animation time: ui_preview --strict must still see it.
Item {
    implicitWidth: 200
    implicitHeight: 100
    Timer {
        interval: 300
        running: true
        onTriggered: console.warn("late warning")
    }
}
