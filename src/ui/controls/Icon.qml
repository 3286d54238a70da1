import QtQuick
import Velmo

// An icon of the app's set (src/ui/theme/icons.txt) at `size` logical pixels in `color`.
SvgIcon {
    property real size: 24
    width: size
    height: size
    color: SorelTheme.colors.onSurfaceVariant
    Accessible.ignored: true
}
