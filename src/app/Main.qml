import QtQuick
import Velmo

Rectangle {
    id: root
    color: SorelTheme.colors.surface

    Column {
        anchors.centerIn: parent
        spacing: 12
        Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "inbox"; size: 48; color: SorelTheme.tokens.accent }
        Text {
            text: "Velmo 0123456789"
            textFormat: Text.PlainText
            font: SorelTheme.text.headlineMedium.font
            color: SorelTheme.colors.onSurface
        }
    }
}
