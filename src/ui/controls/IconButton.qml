import QtQuick
import Velmo

// A 44 × 44 round button holding one 24 px icon; its tooltip is also its accessible name.
//   icon.name, tooltip, busy; accessibleName: what a screen reader calls it where the tooltip alone
//   would not say which one (a row's own button), the tooltip otherwise
//   variant: "standard" (no background, onSurfaceVariant), "tonal" (secondaryContainer),
//            "filled" (primary)
//   containerColor, contentColor (icon): own colours
ButtonBase {
    id: control

    property string tooltip
    property string accessibleName: tooltip
    property string variant: "standard"

    containerSlot: variant === "filled" ? "primary" : variant === "tonal" ? "secondaryContainer" : ""
    contentSlot: variant === "filled" ? "onPrimary" : variant === "tonal" ? "onSecondaryContainer" : "onSurfaceVariant"
    iconSize: 24
    minHeight: 44
    padding: 0
    implicitWidth: 44
    implicitHeight: 44
    radius: Math.min(width, height) / 2

    _tipName: tooltip
    Accessible.name: accessibleName
}
