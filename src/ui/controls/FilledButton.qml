import QtQuick
import Velmo

// The main action: a stadium filled in primary, at least 48 high, 24 to each side.
//   text, icon.name, busy; danger: filled in the error colour
//   containerColor, contentColor: own colours (e.g. a category's accent with ink)
ButtonBase {
    property bool danger: false

    containerSlot: danger ? "error" : "primary"
    contentSlot: danger ? "onError" : "onPrimary"
    leftPadding: 24
    rightPadding: 24
}
