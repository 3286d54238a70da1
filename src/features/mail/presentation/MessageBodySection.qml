import QtQuick
import Velmo

// The text and attachments of one message, for the opened message and an expanded thread card: the
// text (or "В письме нет текста."), its quote behind a button, then its attachments.
//   screenModel, messageKey, message, hasText, text, attachments; viewport (the page's Flickable:
//   a long text is laid out as it is scrolled to), contentTop (the section's top in its content),
//   pagePasses (the layout passes of the page's column, see PlainMessageView)
Column {
    id: root

    property MessageScreenModel screenModel
    property string messageKey
    property var message
    property bool hasText: false
    property string text
    property var attachments: []
    property Flickable viewport: null
    property real contentTop: 0
    property int pagePasses: 1

    spacing: 16

    PlainMessageView {
        visible: root.hasText
        width: root.width
        text: root.hasText ? root.text : ""
        viewport: root.viewport
        contentTop: root.contentTop + y
        pagePasses: root.pagePasses
        quoteShown: root.screenModel !== null && root.screenModel.quoteShownKeys.indexOf(root.messageKey) >= 0
        onQuoteToggled: root.screenModel.toggleQuote(root.messageKey)
        onLinkClicked: uri => root.screenModel.openLink(uri)
    }
    AppText {
        visible: !root.hasText
        text: "В письме нет текста."
        color: SorelTheme.tokens.textMuted
        textStyle: SorelTheme.text.bodyLarge
    }
    MessageAttachments {
        visible: root.attachments.length > 0
        width: root.width
        screenModel: root.screenModel
        messageKey: root.messageKey
        message: root.message
        attachments: root.attachments
    }
}
