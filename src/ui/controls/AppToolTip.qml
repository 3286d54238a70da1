import QtQuick
import QtQuick.Templates as T
import Velmo

// A small label on the inverse surface, shown after a short hover (IconButton, Fab and MenuButton
// show theirs by themselves). It sits under its parent (above it where the window has no room
// below), never over it, and takes no input: a click there reaches what is under it.
//   text; delay (600 ms); timeout (-1: until hidden); show it with `visible` or open()
T.ToolTip {
    id: control

    enabled: false
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: parent ? parent.height + 4 : 0
    margins: 8
    padding: 8
    topPadding: 4
    bottomPadding: 4
    delay: 600
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: AppText {
        text: control.text
        textStyle: SorelTheme.text.bodySmall
        tone: "onInverseSurface"
        wrapMode: Text.Wrap
        elide: Text.ElideNone
        width: Math.min(implicitWidth, 280)
    }
    background: Rectangle {
        radius: 8
        ThemeColor on color { slot: "inverseSurface" }
    }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 100 } }
}
