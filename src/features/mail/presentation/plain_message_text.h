#pragma once

// The text of a message as the message screen shows it: the quoted part of a reply split off
// (splitQuote), web and mail addresses found as links (findLinks), and PlainMessageText, which writes
// both into the QTextDocuments of PlainMessageView's two text edits. Mail text goes in through
// QTextCursor::insertText only, so nothing in it is ever read as markup; links get anchor formats.
//
//   PlainMessageText { id: parts; text: view.text; bodyDocument: body.textDocument
//                      quoteDocument: quote.textDocument; linkColor: SorelTheme.tokens.accent }

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velmo {

struct QuoteSplit {
    QString body;  // the lines before the quote, white space removed at the end
    QString quote; // from the quote's first line on, trimmed; empty when there is none

    friend bool operator==(const QuoteSplit &, const QuoteSplit &) = default;
};

// The quote starts at the first line that ends like "… пишет:", "… wrote:", "… написал(а):", at
// the first of two lines in a row that begin with ">", or at a "-----…Original…" separator.
QuoteSplit splitQuote(const QString &text);

struct MessageLink {
    qsizetype start = 0;
    qsizetype length = 0;
    // What a click opens: the text as written, "https://" in front of a "www." address, "mailto:"
    // in front of a mail address; fully encoded.
    QString uri;

    friend bool operator==(const MessageLink &, const MessageLink &) = default;
};

// Web addresses (http, https or "www.") and mail addresses, left to right, without overlap. A match
// that is no valid URI stays text.
QList<MessageLink> findLinks(QStringView text);

class PlainMessageText : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString body READ body NOTIFY textChanged)
    Q_PROPERTY(QString quote READ quote NOTIFY textChanged)
    Q_PROPERTY(bool hasQuote READ hasQuote NOTIFY textChanged)
    // The text edits' documents; either may be left unset.
    Q_PROPERTY(QQuickTextDocument *bodyDocument READ bodyDocument WRITE setBodyDocument NOTIFY bodyDocumentChanged)
    Q_PROPERTY(QQuickTextDocument *quoteDocument READ quoteDocument WRITE setQuoteDocument NOTIFY quoteDocumentChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    // Links written into the documents by the last fill (tests).
    Q_PROPERTY(int linkCount READ linkCount NOTIFY filled)

public:
    explicit PlainMessageText(QObject *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    QString body() const { return _split.body; }
    QString quote() const { return _split.quote; }
    bool hasQuote() const { return !_split.quote.isEmpty(); }
    QQuickTextDocument *bodyDocument() const { return _bodyDocument; }
    void setBodyDocument(QQuickTextDocument *document);
    QQuickTextDocument *quoteDocument() const { return _quoteDocument; }
    void setQuoteDocument(QQuickTextDocument *document);
    QColor linkColor() const { return _linkColor; }
    void setLinkColor(const QColor &color);
    int linkCount() const { return _linkCount; }

    // Writes `text` into `document` as plain text with its links as anchors in `linkColor`,
    // underlined; gives the number of links.
    static int fill(QTextDocument *document, const QString &text, const QColor &linkColor);

    // QML sets every property before the first fill: a long text is written once, not per property.
    void classBegin() override { _building = true; }
    void componentComplete() override;

Q_SIGNALS:
    void textChanged();
    void bodyDocumentChanged();
    void quoteDocumentChanged();
    void linkColorChanged();
    void filled();

private:
    void _fillBody();
    void _fillQuote();

    QString _text;
    QuoteSplit _split;
    QPointer<QQuickTextDocument> _bodyDocument;
    QPointer<QQuickTextDocument> _quoteDocument;
    QColor _linkColor = QColor(0x1a, 0x73, 0xe8);
    int _bodyLinks = 0;
    int _quoteLinks = 0;
    int _linkCount = 0;
    bool _building = false;
};

} // namespace velmo
