#include "features/mail/presentation/plain_message_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace velmo {

namespace {

// Unicode classes throughout: with ASCII \s a no-break space would end up inside a link, with ASCII
// \w a Cyrillic address would not be found.
const QRegularExpression &quoteHeader()
{
    static const QRegularExpression re(QStringLiteral("(написал|написала|пишет|wrote)\\s*\\(?а?\\)?:$"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression &links()
{
    static const QRegularExpression re(QStringLiteral("(https?://[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]"
                                                      "|www\\.[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]"
                                                      "|[\\w.+-]+@[\\w-]+(\\.[\\w-]+)+)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// White space that the links pattern's Unicode \s surely matches: no link runs across it.
bool endsTokens(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\f':
        return true;
    default:
        return c.category() == QChar::Separator_Space || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph;
    }
}

QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

} // namespace

QuoteSplit splitQuote(const QString &text)
{
    // One walk over the lines as views: a long mail is not copied line by line.
    QString normalised = text;
    if (text.contains(QLatin1String("\r\n")))
        normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringView all(normalised);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = all.indexOf(u'\n', start);
        const QStringView line = all.mid(start, (end < 0 ? all.size() : end) - start).trimmed();
        bool starts = false;
        if (line.endsWith(u':') && quoteHeader().match(line).hasMatch()) {
            // The header pattern ends in ":$"; most lines don't, and skip the pattern.
            starts = true;
        } else if (line.startsWith(u'>')) {
            // Two quoted lines in a row.
            if (end >= 0) {
                const qsizetype nextEnd = all.indexOf(u'\n', end + 1);
                starts = all.mid(end + 1, (nextEnd < 0 ? all.size() : nextEnd) - end - 1).trimmed().startsWith(u'>');
            }
        } else {
            starts = line.startsWith(u"-----") && line.contains(u"Original");
        }
        if (starts)
            return {trimmedEnd(normalised.left(start)), all.mid(start).trimmed().toString()};
        if (end < 0)
            break;
        start = end + 1;
    }
    return {trimmedEnd(text), QString()};
}

QList<MessageLink> findLinks(QStringView text)
{
    // A link holds no white space and needs "://", "www." or "@": the pattern runs only over the
    // runs of text between white space that hold one of them, which finds the same links as a run
    // over the whole text, many times faster on long mail.
    QList<MessageLink> found;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && endsTokens(text[i]))
            ++i;
        qsizetype j = i;
        while (j < n && !endsTokens(text[j]))
            ++j;
        const QStringView token = text.mid(i, j - i);
        if (token.contains(u'@') || token.contains(u"://") || token.contains(u"www.")) {
            auto it = links().globalMatch(token);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const QString matched = m.captured(0);
                QUrl url;
                if (matched.contains(QLatin1Char('@')) && !matched.contains(QLatin1String("://"))) {
                    url.setScheme(QStringLiteral("mailto"));
                    url.setPath(matched);
                } else {
                    const QString written =
                        matched.startsWith(QLatin1String("www.")) ? QStringLiteral("https://") + matched : matched;
                    url = QUrl(written, QUrl::StrictMode);
                }
                if (!url.isValid())
                    continue;
                found.append({i + m.capturedStart(0), m.capturedLength(0), url.toString(QUrl::FullyEncoded)});
            }
        }
        i = j;
    }
    return found;
}

QList<TextBlock> splitBlocks(QStringView text, const QList<MessageLink> &links, qsizetype size)
{
    QList<TextBlock> out;
    size = std::max<qsizetype>(size, 1);
    const qsizetype n = text.size();
    const qsizetype most = 3 * size;
    qsizetype start = 0;
    qsizetype link = 0; // the first link not before `start`
    while (start < n) {
        if (n - start <= most) {
            out.append({start, n - start, 0});
            break;
        }
        qsizetype cut = -1;
        qsizetype separator = 1;
        // After a blank line, else at a line end, from `size` characters on.
        for (qsizetype i = start + size; i < start + most && cut < 0; ++i) {
            if (text[i] == u'\n' && text[i - 1] == u'\n')
                cut = i;
        }
        for (qsizetype i = start + size; i < start + most && cut < 0; ++i) {
            if (text[i] == u'\n')
                cut = i;
        }
        // A line end earlier, else, in a very long line, after a white space.
        for (qsizetype i = start + size - 1; i > start && cut < 0; --i) {
            if (text[i] == u'\n')
                cut = i;
        }
        if (cut < 0) {
            separator = 0;
            for (qsizetype i = start + most - 1; i > start && cut < 0; --i) {
                if (endsTokens(text[i]))
                    cut = i + 1;
            }
        }
        if (cut < 0) {
            cut = start + most;
            if (text[cut].isLowSurrogate())
                ++cut;
        }
        while (link < links.size() && links[link].start + links[link].length <= cut)
            ++link;
        if (link < links.size() && links[link].start < cut) {
            cut = links[link].start + links[link].length;
            separator = 0;
        }
        out.append({start, cut - start, separator});
        start = cut + separator;
    }
    return out;
}

PlainTextBlocks::PlainTextBlocks(QObject *parent) : QAbstractListModel(parent)
{
}

void PlainTextBlocks::reset(const QString &text, const QList<MessageLink> &links)
{
    const int before = count();
    beginResetModel();
    _text = text;
    _links = links;
    _blocks = text.isEmpty() ? QList<TextBlock>() : splitBlocks(text, links);
    _firstLink.clear();
    _lineLengths.clear();
    qsizetype l = 0;
    for (const TextBlock &b : std::as_const(_blocks)) {
        while (l < _links.size() && _links[l].start < b.start)
            ++l;
        _firstLink.append(l);
        QList<int> lengths;
        qsizetype from = b.start;
        const qsizetype end = b.start + b.length;
        for (;;) {
            qsizetype at = _text.indexOf(QLatin1Char('\n'), from);
            if (at < 0 || at >= end) {
                lengths.append(int(end - from));
                break;
            }
            lengths.append(int(at - from));
            from = at + 1;
        }
        _lineLengths.append(lengths);
    }
    endResetModel();
    if (before != count())
        Q_EMIT countChanged();
}

QString PlainTextBlocks::blockText(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return _text.mid(_blocks[row].start, _blocks[row].length);
}

int PlainTextBlocks::blockLength(int row) const
{
    return row < 0 || row >= count() ? 0 : int(_blocks[row].length);
}

QString PlainTextBlocks::textBetween(int fromRow, int fromPos, int toRow, int toPos) const
{
    if (count() == 0)
        return {};
    const auto at = [this](int row, int pos) {
        row = std::clamp(row, 0, count() - 1);
        return _blocks[row].start + std::clamp<qsizetype>(pos, 0, _blocks[row].length);
    };
    qsizetype from = at(fromRow, fromPos);
    qsizetype to = at(toRow, toPos);
    if (from > to)
        std::swap(from, to);
    return _text.mid(from, to - from);
}

int PlainTextBlocks::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PlainTextBlocks::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count() || role != BlockTextRole)
        return {};
    return blockText(index.row());
}

QHash<int, QByteArray> PlainTextBlocks::roleNames() const
{
    return {{BlockTextRole, "blockText"}};
}

int PlainTextBlocks::fill(QQuickTextDocument *document, int row, const QColor &linkColor) const
{
    return document ? fillDocument(document->textDocument(), row, linkColor) : 0;
}

int PlainTextBlocks::fillDocument(QTextDocument *document, int row, const QColor &linkColor) const
{
    if (!document || row < 0 || row >= count())
        return 0;
    const TextBlock &b = _blocks[row];
    QList<MessageLink> links;
    for (qsizetype l = _firstLink[row]; l < _links.size() && _links[l].start < b.start + b.length; ++l)
        links.append({_links[l].start - b.start, _links[l].length, _links[l].uri});
    return PlainMessageText::fill(document, QStringView(_text).mid(b.start, b.length), links, linkColor);
}

qreal PlainTextBlocks::estimatedHeight(int row, qreal width, qreal charWidth, qreal lineHeight) const
{
    if (row < 0 || row >= count())
        return 0;
    // Words wrap before the edge: lines hold a little less than width / charWidth characters.
    const qreal perLine = width > 0 && charWidth > 0 ? std::max<qreal>(1, width / charWidth * 0.93) : 1e9;
    qsizetype rows = 0;
    for (int length : _lineLengths[row])
        rows += std::max<qsizetype>(1, qsizetype(std::ceil(length / perLine)));
    return rows * lineHeight;
}

PlainMessageText::PlainMessageText(QObject *parent)
    : QObject(parent), _bodyBlocks(new PlainTextBlocks(this)), _quoteBlocks(new PlainTextBlocks(this))
{
}

void PlainMessageText::setText(const QString &text)
{
    if (text == _text && !_text.isNull())
        return;
    _text = text;
    // One line end throughout: a text document takes "\r\n" as one break, and the blocks' positions
    // (a selection across them, its copy) count characters as the document does.
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    _split = splitQuote(lines);
    const QList<MessageLink> bodyLinks = findLinks(_split.body);
    const QList<MessageLink> quoteLinks = findLinks(_split.quote);
    _linkCount = int(bodyLinks.size() + quoteLinks.size());
    _bodyBlocks->reset(_split.body, bodyLinks);
    _quoteBlocks->reset(_split.quote, quoteLinks);
    Q_EMIT textChanged();
}

void PlainMessageText::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

int PlainMessageText::fill(QTextDocument *document, QStringView text, const QList<MessageLink> &links,
                           const QColor &linkColor)
{
    document->clear();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    const QTextCharFormat plain;
    QTextCharFormat link;
    link.setAnchor(true);
    link.setForeground(linkColor);
    link.setFontUnderline(true);
    link.setUnderlineColor(linkColor);
    qsizetype at = 0;
    for (const MessageLink &l : links) {
        if (l.start > at)
            cursor.insertText(text.mid(at, l.start - at).toString(), plain);
        link.setAnchorHref(l.uri);
        cursor.insertText(text.mid(l.start, l.length).toString(), link);
        at = l.start + l.length;
    }
    if (at < text.size())
        cursor.insertText(text.mid(at).toString(), plain);
    // Each paragraph in its own direction: the text edit would give all of them the first one's,
    // and an English line under an Arabic one would read from the right.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        format.setLayoutDirection(block.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        QTextCursor(block).setBlockFormat(format);
    }
    cursor.endEditBlock();
    return int(links.size());
}

} // namespace velmo
