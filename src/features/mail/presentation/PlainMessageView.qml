import QtQuick
import Velmo

// A message's text: the body, then, when the text holds a quote, "Показать цитату" / "Скрыть цитату"
// and the quote while shown (muted, a 3 px bar at its left). Both are read-only selectable text
// filled from C++ (PlainMessageText), so nothing in the mail is read as markup; web and mail
// addresses are links in the accent colour with a pointing hand.
//   text; quoteShown (the screen keeps it); linkClicked(uri), quoteToggled()
Column {
    id: view

    property string text
    property bool quoteShown: false
    readonly property alias linkCount: parts.linkCount
    readonly property alias hasQuote: parts.hasQuote

    signal linkClicked(string uri)
    signal quoteToggled()

    spacing: 8

    PlainMessageText {
        id: parts
        text: view.text
        bodyDocument: body.textDocument
        quoteDocument: quote.textDocument
        linkColor: SorelTheme.tokens.accent
    }

    SelectableText {
        id: body
        objectName: "messageText"
        width: view.width
        visible: parts.body !== ""
        onLinkActivated: link => view.linkClicked(link)
        Accessible.name: parts.body
        HoverHandler {
            enabled: body.hoveredLink !== ""
            cursorShape: Qt.PointingHandCursor
        }
    }

    TextButton {
        objectName: "quoteButton"
        visible: parts.hasQuote
        text: view.quoteShown ? "Скрыть цитату" : "Показать цитату"
        onClicked: view.quoteToggled()
    }

    Item {
        visible: parts.hasQuote && view.quoteShown
        width: view.width
        height: quote.implicitHeight
        Rectangle {
            width: 3
            height: parent.height
            color: SorelTheme.colors.outline
        }
        SelectableText {
            id: quote
            objectName: "quoteText"
            x: 15
            width: parent.width - 15
            color: SorelTheme.tokens.textMuted
            onLinkActivated: link => view.linkClicked(link)
            Accessible.name: parts.quote
            HoverHandler {
                enabled: quote.hoveredLink !== ""
                cursorShape: Qt.PointingHandCursor
            }
        }
    }
}
