import QtQuick
import Velmo

// A quiet action: text in the accent colour on no background, at least 44 high.
//   text, icon.name, busy; danger: text in the error colour; contentColor: own colour
ButtonBase {
    property bool danger: false

    contentSlot: danger ? "error" : "accent"
    minHeight: 44
    leftPadding: 12
    rightPadding: 12
}
