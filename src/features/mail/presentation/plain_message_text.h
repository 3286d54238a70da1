#pragma once

// The text of a message as the message screen shows it: the quoted part of a reply split off
// (splitQuote), web and mail addresses found as links (findLinks), each part cut into blocks
// (splitBlocks) that PlainMessageView lays out only when they come near the visible part of the
// page. Mail text goes into the blocks' QTextDocuments through QTextCursor::insertText only, so
// nothing in it is ever read as markup; links get anchor formats.

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velmo {

struct QuoteSplit {
    QString body; // the lines before the quote, white space removed at the end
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

// One piece of a text laid out on its own: [start, start + length) of the text. The next block
// starts at start + length + separator, `separator` being 1 when the cut dropped a line end.
struct TextBlock {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype separator = 0;

    friend bool operator==(const TextBlock &, const TextBlock &) = default;
};

// Cuts a text into blocks of about `size` characters (never more than 3 × `size`, a link longer than
// that aside) so that a long mail is laid out a block at a time: after a blank line where one is
// near, else at a line end, else, in a line that long, after a white space; never inside a link.
QList<TextBlock> splitBlocks(QStringView text, const QList<MessageLink> &links, qsizetype size = 1500);

// The blocks of one part of a message's text (the body or the quote), as a list model for the view's
// repeater. Each block's text edit has its document filled by fill(); the others are shown at their
// estimated height until they come near the visible part of the page.
class PlainTextBlocks : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by PlainMessageText")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { BlockTextRole = Qt::UserRole + 1 };

    explicit PlainTextBlocks(QObject *parent = nullptr);

    void reset(const QString &text, const QList<MessageLink> &links);
    const QList<TextBlock> &blocks() const { return _blocks; }
    int count() const { return int(_blocks.size()); }
    QString blockText(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The text from position `fromPos` of block `fromRow` to position `toPos` of block `toRow`, the
    // line ends between blocks included (positions count characters of a block's own text).
    Q_INVOKABLE QString textBetween(int fromRow, int fromPos, int toRow, int toPos) const;
    // The length of block `row`'s text.
    Q_INVOKABLE int blockLength(int row) const;

    // Writes block `row` into `document` with its links (see PlainMessageText::fill); gives the
    // number of links.
    Q_INVOKABLE int fill(QQuickTextDocument *document, int row, const QColor &linkColor) const;
    int fillDocument(QTextDocument *document, int row, const QColor &linkColor) const;
    // The height block `row` takes wrapped at `width`, from its line lengths, for text whose average
    // character is `charWidth` wide and whose lines are `lineHeight` apart.
    Q_INVOKABLE qreal estimatedHeight(int row, qreal width, qreal charWidth, qreal lineHeight) const;

Q_SIGNALS:
    void countChanged();

private:
    QString _text;
    QList<MessageLink> _links;
    QList<TextBlock> _blocks;
    QList<qsizetype> _firstLink; // per block: index of its first link in _links
    QList<QList<int>> _lineLengths; // per block
};

// The view's text: split into body and quote, links found, each part cut into blocks, all once
// per text and off the layout path.
//
//   PlainMessageText { id: parts; text: view.text }  // parts.bodyBlocks, parts.quoteBlocks
class PlainMessageText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString body READ body NOTIFY textChanged)
    Q_PROPERTY(QString quote READ quote NOTIFY textChanged)
    Q_PROPERTY(bool hasQuote READ hasQuote NOTIFY textChanged)
    Q_PROPERTY(PlainTextBlocks *bodyBlocks READ bodyBlocks CONSTANT)
    Q_PROPERTY(PlainTextBlocks *quoteBlocks READ quoteBlocks CONSTANT)
    // Links in the body and the quote (tests).
    Q_PROPERTY(int linkCount READ linkCount NOTIFY textChanged)

public:
    explicit PlainMessageText(QObject *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    QString body() const { return _split.body; }
    QString quote() const { return _split.quote; }
    bool hasQuote() const { return !_split.quote.isEmpty(); }
    PlainTextBlocks *bodyBlocks() const { return _bodyBlocks; }
    PlainTextBlocks *quoteBlocks() const { return _quoteBlocks; }
    int linkCount() const { return _linkCount; }

    // Puts `text` on the clipboard (a selection that runs across blocks).
    Q_INVOKABLE void copyText(const QString &text) const;

    // Writes `text` into `document` as plain text with `links` (found in `text`) as anchors in
    // `linkColor`, underlined; gives the number of links.
    static int fill(QTextDocument *document, QStringView text, const QList<MessageLink> &links,
                    const QColor &linkColor);
    static int fill(QTextDocument *document, const QString &text, const QColor &linkColor)
    {
        return fill(document, text, findLinks(text), linkColor);
    }

Q_SIGNALS:
    void textChanged();

private:
    QString _text;
    QuoteSplit _split;
    PlainTextBlocks *_bodyBlocks;
    PlainTextBlocks *_quoteBlocks;
    int _linkCount = 0;
};

} // namespace velmo
