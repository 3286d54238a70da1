import QtQuick
import Velmo

// The floating action button: a 56 px circle in primary with a 24 px icon in onPrimary, no shadow.
//   icon.name, tooltip (also the accessible name)
ButtonBase {
    id: control

    property string tooltip

    containerSlot: "primary"
    contentSlot: "onPrimary"
    iconSize: 24
    minHeight: 56
    padding: 0
    implicitWidth: 56
    implicitHeight: 56

    _tipName: tooltip
    Accessible.name: tooltip
}
