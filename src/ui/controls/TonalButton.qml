import QtQuick
import Velmo

// A secondary action: a stadium in primaryContainer with onPrimaryContainer text, no outline, at
// least 48 high, 24 to each side.
//   text, icon.name, busy; danger: the error colour on the error container
//   containerColor, contentColor: own colours
ButtonBase {
    property bool danger: false

    containerSlot: danger ? "errorContainer" : "primaryContainer"
    contentSlot: danger ? "error" : "onPrimaryContainer"
    leftPadding: 24
    rightPadding: 24
}
