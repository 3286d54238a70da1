import QtQuick
import Velmo

// Every control and element of the Velmo module in every state, in the current theme. The controls'
// half (GalleryControls.qml) is shown when it is there. Rendered by scripts/gallery through ui_preview.
Rectangle {
    id: gallery

    readonly property Component _controls: Qt.createComponent(Qt.resolvedUrl("GalleryControls.qml"))

    color: SorelTheme.colors.surface
    implicitWidth: 1180
    implicitHeight: column.implicitHeight + 64

    Column {
        id: column
        x: 32
        y: 32
        width: gallery.width - 64
        spacing: 40

        Text {
            text: "Velmo · " + (SorelTheme.dark ? "тёмная тема" : "светлая тема")
            textFormat: Text.PlainText
            font: SorelTheme.text.headlineMedium.font
            color: SorelTheme.colors.onSurface
        }

        Loader {
            width: parent.width
            active: gallery._controls.status === Component.Ready
            sourceComponent: gallery._controls
        }

        GalleryElements {
            width: parent.width
        }
    }
}
