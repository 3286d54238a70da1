import QtQuick
import Velmo

// A small caption under or beside a gallery sample.
Text {
    textFormat: Text.PlainText
    font: SorelTheme.text.bodySmall.font
    color: SorelTheme.tokens.textMuted
}
