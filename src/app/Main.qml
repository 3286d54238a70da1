import QtQuick
import Velmo

Rectangle {
    id: root
    color: SorelTheme.colors.surface

    Text {
        anchors.centerIn: parent
        text: "Velmo"
        textFormat: Text.PlainText
        font: SorelTheme.text.headlineMedium.font
        color: SorelTheme.colors.onSurface
    }
}
