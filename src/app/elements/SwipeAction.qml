import QtQuick

// One action of a SwipeActionRow. `onTrigger` runs when it fires; with `collapses` the row first
// shrinks to nothing and the trigger runs after that (exactly once, also when the row goes away or is
// reused meanwhile).
QtObject {
    property string icon
    property string label
    // The background while the action is armed.
    property color color
    property bool collapses: false

    signal trigger()
}
