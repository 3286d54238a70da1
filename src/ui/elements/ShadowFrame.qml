import QtQuick
import Velmo

// The theme's shadow of `kind` ("card", "bar" or "soft") around the item it fills: place it just under
// that item (`anchors.fill: card`). Only the light theme has shadows; they fade with the theme.
Item {
    id: root

    property string kind: "card"

    readonly property var _frame: ShadowImages.frame(kind)

    opacity: SorelTheme.tokens.shadowLevel
    visible: opacity > 0
    Accessible.ignored: true

    BorderImage {
        anchors.fill: parent
        anchors.margins: -root._frame.pad
        source: root._frame.source
        border.left: root._frame.border
        border.right: root._frame.border
        border.top: root._frame.border
        border.bottom: root._frame.border
        smooth: true
    }
}
