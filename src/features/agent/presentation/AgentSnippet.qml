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
        // Lines are never broken (Qt's word wrap also breaks after a key's hyphens, and a header
        // or a key cut in two reads as two words): a line longer than the card scrolls sideways.
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 12
            implicitHeight: body.implicitHeight
            contentWidth: Math.max(width, body.contentWidth)
            contentHeight: body.implicitHeight
            clip: contentWidth > width
            interactive: contentWidth > width
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds

            SelectableText {
                id: body
                objectName: snippet.objectName + "Text"
                width: Math.max(scroller.width, implicitWidth)
                text: snippet.text
                textStyle: SorelTheme.text.bodySmall
                font: Qt.font({ family: "monospace", pixelSize: SorelTheme.text.bodySmall.font.pixelSize })
                wrapMode: TextEdit.NoWrap
            }
        }
        AgentCopyButton {
            objectName: snippet.objectName + "Copy"
            Layout.alignment: Qt.AlignTop
            model: snippet.model
            what: snippet.what
        }
    }
}
