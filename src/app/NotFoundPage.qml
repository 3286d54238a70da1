import QtQuick
import Velmo

// A location without a page: an unknown path, or a parameter missing or malformed.
Item {
    id: page

    property string location

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        spacing: 8

        Text {
            width: parent.width
            text: "Страница не найдена"
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: SorelTheme.text.titleLarge.font
            color: SorelTheme.colors.onSurface
        }
        Text {
            width: parent.width
            text: page.location
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            font: SorelTheme.text.bodyMedium.font
            color: SorelTheme.tokens.textMuted
        }
    }
}
