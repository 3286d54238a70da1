import QtQuick
import Velmo

// Text of the app: always plain (mail and server text never renders markup or loads images), in the
// on-surface colour, cut with an ellipsis when it does not fit.
//   textStyle: a SorelTheme.text style (default bodyMedium); sets font and line height
//   weight: the style's weight unless given (e.g. Font.Bold for a chosen tab)
//   tone: the theme colour it is in (onSurface; "textMuted", "error"…), straight from the theme at every
//   step of a fade; an own `color` takes over for good
//   (everything else is Text's: text, color, wrapMode, maximumLineCount, elide, horizontalAlignment…)
// A label starts where the screen's others do, also when its text is Arabic or Hebrew (which still
// reads right to left): a sender's name stays beside its avatar.
Text {
    property var textStyle: SorelTheme.text.bodyMedium
    property int weight: textStyle.weight
    property string tone: "onSurface"

    textFormat: Text.PlainText
    font.family: SorelTheme.fontFamily
    font.pixelSize: textStyle.pixelSize
    font.weight: weight
    font.letterSpacing: textStyle.letterSpacing
    lineHeight: textStyle.lineHeight
    lineHeightMode: Text.FixedHeight
    ThemeColor on color { slot: tone }
    elide: Text.ElideRight
    horizontalAlignment: Text.AlignLeft
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
