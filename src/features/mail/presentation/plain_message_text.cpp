#include "features/mail/presentation/plain_message_text.h"

#include <QRegularExpression>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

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
    static const QRegularExpression re(
        QStringLiteral("(https?://[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]"
                       "|www\\.[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]"
                       "|[\\w.+-]+@[\\w-]+(\\.[\\w-]+)+)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool startsQuote(const QStringList &lines, qsizetype i)
{
    const QString line = lines[i].trimmed();
    if (quoteHeader().match(line).hasMatch())
        return true;
    if (line.startsWith(QLatin1Char('>')) && i + 1 < lines.size()
        && lines[i + 1].trimmed().startsWith(QLatin1Char('>')))
        return true;
    return line.startsWith(QLatin1String("-----")) && line.contains(QLatin1String("Original"));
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
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QStringList lines = normalised.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!startsQuote(lines, i))
            continue;
        return {trimmedEnd(lines.mid(0, i).join(QLatin1Char('\n'))),
                lines.mid(i).join(QLatin1Char('\n')).trimmed()};
    }
    return {trimmedEnd(text), QString()};
}

QList<MessageLink> findLinks(QStringView text)
{
    QList<MessageLink> found;
    const QString subject = text.toString();
    auto it = links().globalMatch(subject);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString matched = m.captured(0);
        QUrl url;
        if (matched.contains(QLatin1Char('@')) && !matched.contains(QLatin1String("://"))) {
            url.setScheme(QStringLiteral("mailto"));
            url.setPath(matched);
        } else {
            const QString written = matched.startsWith(QLatin1String("www.")) ? QStringLiteral("https://") + matched : matched;
            url = QUrl(written, QUrl::StrictMode);
        }
        if (!url.isValid())
            continue;
        found.append({m.capturedStart(0), m.capturedLength(0), url.toString(QUrl::FullyEncoded)});
    }
    return found;
}

PlainMessageText::PlainMessageText(QObject *parent) : QObject(parent) {}

void PlainMessageText::setText(const QString &text)
{
    if (text == _text && !_text.isNull())
        return;
    _text = text;
    _split = splitQuote(text);
    Q_EMIT textChanged();
    _fillBody();
    _fillQuote();
}

void PlainMessageText::setBodyDocument(QQuickTextDocument *document)
{
    if (_bodyDocument == document)
        return;
    _bodyDocument = document;
    Q_EMIT bodyDocumentChanged();
    _fillBody();
}

void PlainMessageText::setQuoteDocument(QQuickTextDocument *document)
{
    if (_quoteDocument == document)
        return;
    _quoteDocument = document;
    Q_EMIT quoteDocumentChanged();
    _fillQuote();
}

void PlainMessageText::setLinkColor(const QColor &color)
{
    if (_linkColor == color)
        return;
    _linkColor = color;
    Q_EMIT linkColorChanged();
    _fillBody();
    _fillQuote();
}

int PlainMessageText::fill(QTextDocument *document, const QString &text, const QColor &linkColor)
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
    const QList<MessageLink> found = findLinks(text);
    for (const MessageLink &l : found) {
        if (l.start > at)
            cursor.insertText(text.mid(at, l.start - at), plain);
        link.setAnchorHref(l.uri);
        cursor.insertText(text.mid(l.start, l.length), link);
        at = l.start + l.length;
    }
    if (at < text.size())
        cursor.insertText(text.mid(at), plain);
    cursor.endEditBlock();
    return int(found.size());
}

void PlainMessageText::componentComplete()
{
    _building = false;
    _fillBody();
    _fillQuote();
}

void PlainMessageText::_fillBody()
{
    if (_building)
        return;
    _bodyLinks = 0;
    if (_bodyDocument && _bodyDocument->textDocument())
        _bodyLinks = fill(_bodyDocument->textDocument(), _split.body, _linkColor);
    _linkCount = _bodyLinks + _quoteLinks;
    Q_EMIT filled();
}

void PlainMessageText::_fillQuote()
{
    if (_building)
        return;
    _quoteLinks = 0;
    if (_quoteDocument && _quoteDocument->textDocument())
        _quoteLinks = fill(_quoteDocument->textDocument(), _split.quote, _linkColor);
    _linkCount = _bodyLinks + _quoteLinks;
    Q_EMIT filled();
}

} // namespace velmo
