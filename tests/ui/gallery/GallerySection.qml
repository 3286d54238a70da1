import QtQuick
import Velmo

// A titled block of the gallery.
Column {
    id: section

    property string title
    default property alias content: body.data
    property real bodySpacing: 16

    spacing: 12

    Text {
        width: section.width
        text: section.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: SorelTheme.text.titleLarge.font
        color: SorelTheme.colors.onSurface
    }
    Flow {
        id: body
        width: section.width
        spacing: section.bodySpacing
    }
}
