import QtQuick
import Velmo

// The extended floating action button: a 56 px high stadium in primary with a 24 px icon and its
// label (labelLarge) in onPrimary, no shadow.
//   text, icon.name
ButtonBase {
    containerSlot: "primary"
    contentSlot: "onPrimary"
    iconSize: 24
    spacing: 12
    minHeight: 56
    leftPadding: 16
    rightPadding: 20
}
