import QtQuick
import QtQuick.Layouts
import Velmo

// A client set-up in a card: the text, selectable, small and monospace, with a copy button at its
// first line. The text shown may be masked; the button copies the real one.
//   text, model (AgentViewModel), what: the copy button's name
AppCard {
    id: snippet

    property string text
    property AgentViewModel model
    property string what

    horizontalInset: 16
    verticalInset: 8

    RowLayout {
        spacing: 8
        SelectableText {
            objectName: snippet.objectName + "Text"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 12
            text: snippet.text
            textStyle: SorelTheme.text.bodySmall
            font: Qt.font({ family: "monospace", pixelSize: SorelTheme.text.bodySmall.font.pixelSize })
            wrapMode: Text.WrapAnywhere
        }
        AgentCopyButton {
            objectName: snippet.objectName + "Copy"
            Layout.alignment: Qt.AlignTop
            model: snippet.model
            what: snippet.what
        }
    }
}
