import QtQuick
import Velmo

// An icon of the app's set (src/ui/theme/icons.txt) at `size` logical pixels, in onSurfaceVariant, in
// another theme colour (tint.slot: "accent", tint.slot: "category.accent" with tint.category…) or in
// an own `color`.
SvgIcon {
    property real size: 24
    width: size
    height: size
    tint.slot: "onSurfaceVariant"
    Accessible.ignored: true
}
