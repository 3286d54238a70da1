import QtQuick
import Velmo

// Stands in for a screen that is not built yet: its title and the parameters its route read.
Item {
    id: page

    property RouteEntry routeEntry: null

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 8

        Text {
            width: parent.width
            text: page.routeEntry ? page.routeEntry.title : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: SorelTheme.text.titleLarge.font
            color: SorelTheme.colors.onSurface
        }
        Text {
            width: parent.width
            text: page.routeEntry ? page.routeEntry.location : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAnywhere
            font: SorelTheme.text.bodyMedium.font
            color: SorelTheme.tokens.textMuted
        }
        Repeater {
            model: page.routeEntry ? page.routeEntry.parameterLines : []
            delegate: Text {
                required property string modelData
                width: parent.width
                text: modelData
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAnywhere
                font: SorelTheme.text.bodyMedium.font
                color: SorelTheme.colors.onSurfaceVariant
            }
        }
    }
}
