// A message's text as the message screen shows it: where a reply's quote starts, which addresses
// become links and what a click on each opens, how a long text is cut into blocks laid out one at a
// time (nothing lost, no link cut), and the text documents the view fills (mail text is never read
// as markup; links are anchors).

#include "features/mail/presentation/plain_message_text.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace velmo;

namespace {

// Pairs the text shown for a link with the URI it opens. The defaulted equality lets QCOMPARE
// compare whole lists.
struct Found {
    QString text;
    QString uri;
    friend bool operator==(const Found &, const Found &) = default;
};

// Cuts each found link's start and length out of the text, so the tables can state the visible
// text rather than offsets.
QList<Found> linksOf(const QString &text)
{
    QList<Found> out;
    for (const MessageLink &l : findLinks(text))
        out.append({text.mid(l.start, l.length), l.uri});
    return out;
}

} // namespace

namespace QTest {
// Gives QCOMPARE a readable "text → uri; …" form when lists differ; QTest takes ownership of the
// qstrdup buffer.
template<>
[[maybe_unused]] char *toString(const QList<Found> &links)
{
    QStringList parts;
    for (const Found &f : links)
        parts << f.text + QStringLiteral(" → ") + f.uri;
    return qstrdup(parts.join(QStringLiteral("; ")).toUtf8().constData());
}
} // namespace QTest

class TestPlainMessageText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quote_data();
    void quote();
    void links_data();
    void links();
    void linksOfLongMixedText();
    void blocks_data();
    void blocks();
    void blockDocumentsHoldTheirLinks();
    void documentHoldsTextAndAnchors();
    void markupStaysText();
};

void TestPlainMessageText::quote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("quote");

    // The body loses the blank line before the header; the quote runs from the header line to the
    // end and loses its trailing newline.
    QTest::newRow("reply with написал(а)")
        << "Привет!\n\nПн, 1 янв. 2024 г., Анна Петрова написал(а):\n> строка один\n> строка два\n"
        << "Привет!"
        << "Пн, 1 янв. 2024 г., Анна Петрова написал(а):\n> строка один\n> строка два";
    // In the quote, CRLF line ends come out as "\n".
    QTest::newRow("пишет, CRLF lines") << "Да.\r\nИван пишет:\r\nвопрос"
                                       << "Да."
                                       << "Иван пишет:\nвопрос";
    QTest::newRow("wrote, any case, blanks before the colon") << "Sure\nOn Monday Bob WROTE :\nold"
                                                              << "Sure"
                                                              << "On Monday Bob WROTE :\nold";
    QTest::newRow("написала:") << "Ок\nМария написала:\n> да"
                               << "Ок"
                               << "Мария написала:\n> да";
    // A "wrote" word counts as a header only when the line ends with it and its colon.
    QTest::newRow("word not at the end is no header") << "Он написал: завтра\nвсё"
                                                      << "Он написал: завтра\nвсё"
                                                      << "";
    // A single '>' line does not start a quote; the body's trailing blanks are still trimmed.
    QTest::newRow("one quoted line is no quote") << "Текст\n> цитата\nдальше  \n"
                                                 << "Текст\n> цитата\nдальше"
                                                 << "";
    // Two '>' lines in a row start the quote, even with blanks before '>', and everything after
    // them goes into the quote.
    QTest::newRow("two quoted lines in a row start it") << "Текст\n> один\n  > два\nконец"
                                                        << "Текст"
                                                        << "> один\n  > два\nконец";
    QTest::newRow("Original separator") << "Ответ\n----- Original Message -----\nFrom: x"
                                        << "Ответ"
                                        << "----- Original Message -----\nFrom: x";
    // A line of dashes without the "Original Message" words leaves the text whole.
    QTest::newRow("dashes alone are no separator") << "Ответ\n-----------\nподпись"
                                                   << "Ответ\n-----------\nподпись"
                                                   << "";
    QTest::newRow("first line qualifies: empty body") << "> а\n> б"
                                                      << ""
                                                      << "> а\n> б";
    // With no quote, the body keeps its CRLF but drops trailing spaces, newlines and tabs.
    QTest::newRow("no quote keeps line ends, trims the end") << "a\r\nb \n\n\t"
                                                             << "a\r\nb"
                                                             << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestPlainMessageText::quote()
{
    QFETCH(QString, text);
    QFETCH(QString, body);
    QFETCH(QString, quote);
    // The split must match both the body and the quote at once.
    QCOMPARE(splitQuote(text), (QuoteSplit{body, quote}));
}

void TestPlainMessageText::links_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Found>>("found");

    QTest::newRow("www with a full stop after it")
        << "Смотрите www.example.com." << QList<Found>{{"www.example.com", "https://www.example.com"}};
    QTest::newRow("https with path and query, closing parenthesis left out")
        << "(см. https://example.com/a?b=1&c=2)"
        << QList<Found>{{"https://example.com/a?b=1&c=2", "https://example.com/a?b=1&c=2"}};
    // The shown text keeps the path as written, while the URI carries it percent-encoded.
    QTest::newRow("no-break space ends the link")
        << QStringLiteral("ссылка https://example.com/путь\u00a0дальше")
        << QList<Found>{{"https://example.com/путь", "https://example.com/%D0%BF%D1%83%D1%82%D1%8C"}};
    QTest::newRow("Cyrillic mail address") << "пишите иван.петров@почта.рф, спасибо"
                                           << QList<Found>{{"иван.петров@почта.рф",
                                                            "mailto:%D0%B8%D0%B2%D0%B0%D0%BD.%D0%BF%D0%B5%D1%82%D1%80%"
                                                            "D0%BE%D0%B2@%D0%BF%D0%BE%D1%87%D1%82%D0%B0.%D1%80%D1%84"}};
    QTest::newRow("mail address") << "to: a.b+c@example.co.uk"
                                  << QList<Found>{{"a.b+c@example.co.uk", "mailto:a.b+c@example.co.uk"}};
    // When a match holds both "://" and '@', the "://" wins and it is treated as a web address.
    QTest::newRow("a match with :// and @ is a web address")
        << "http://user@example.com/x" << QList<Found>{{"http://user@example.com/x", "http://user@example.com/x"}};
    // Only lower-case schemes are matched.
    QTest::newRow("capital scheme is not matched") << "HTTPS://EXAMPLE.COM/x" << QList<Found>{};
    // After "://" at least two characters are needed, since the pattern wants a body plus a last
    // character.
    QTest::newRow("one character after :// is no link") << "http://a ok" << QList<Found>{};
    QTest::newRow("quotes and angle brackets end it")
        << "<https://example.com/x>\"" << QList<Found>{{"https://example.com/x", "https://example.com/x"}};
    QTest::newRow("two links, left to right")
        << "www.a.ru и b@c.de" << QList<Found>{{"www.a.ru", "https://www.a.ru"}, {"b@c.de", "mailto:b@c.de"}};
    // A mail address needs a domain with at least one dot.
    QTest::newRow("an address without a dotted domain is text") << "me@localhost" << QList<Found>{};
    // Matches that a strict URL parse rejects, such as a bad escape here or a bad port below, are
    // dropped.
    QTest::newRow("bad escape is no URI") << "http://example.com/%zz" << QList<Found>{};
    QTest::newRow("bad port is no URI") << "http://example.com:99999999/" << QList<Found>{};
}

void TestPlainMessageText::links()
{
    QFETCH(QString, text);
    QFETCH(QList<Found>, found);
    QCOMPARE(linksOf(text), found);
}

// The links are looked for between white space only; over a long text mixing every kind of
// neighbour they are those one search over the whole text finds.
void TestPlainMessageText::linksOfLongMixedText()
{
    // The pieces mix links, links wrapped in punctuation, several kinds of white space (the
    // no-break and em spaces among them) and near-misses, so any edge between neighbours gets
    // exercised.
    const QStringList pieces = {
        "www.a.ru",
        "x@y.рф",
        "https://e.com/a?b=1)",
        "(www.b.com/p).",
        "\u00a0",
        " ",
        "\t",
        "\n",
        "\r\n",
        "слово",
        "www.foo@bar.com",
        "a@b",
        "http://u@h.com/x",
        "<https://c.org>",
        "\"d@e.org\"",
        "\u2003",
        "http://a",
        "e@f.g.h,",
        "www.",
        "@",
        "://",
        "https://x.org/%zz",
        "ftp://q.r",
    };
    QString text;
    // A fixed seed and a linear congruential step make the text the same on every run. The high
    // bits (seed >> 16) choose the piece.
    quint32 seed = 7;
    for (int i = 0; i < 6000; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += pieces[(seed >> 16) % pieces.size()];
    }
    // The reference pattern runs over the whole text at once. Web addresses may not end in closing
    // punctuation, and a mail address needs a dotted domain. Unicode properties make \w and \s
    // cover Cyrillic and the wider spaces.
    const QRegularExpression whole(QStringLiteral("(https?://"
                                                  "[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]|www\\.[^\\s<>\"']+[^\\s<>\"'.,;:!?"
                                                  ")\\]]|[\\w.+-]+@[\\w-]+(\\.[\\w-]+)+)"),
                                   QRegularExpression::UseUnicodePropertiesOption);
    QList<std::pair<qsizetype, qsizetype>> expected;
    for (auto it = whole.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString matched = m.captured(0);
        // A match counts as a mail address when it has '@' and no "://", the same rule as the
        // table row above.
        const bool mail = matched.contains(QLatin1Char('@')) && !matched.contains(QLatin1String("://"));
        if (mail
            || QUrl(matched.startsWith(QLatin1String("www.")) ? "https://" + matched : matched, QUrl::StrictMode)
                   .isValid())
            expected.append({m.capturedStart(), m.capturedLength()});
    }
    QList<std::pair<qsizetype, qsizetype>> found;
    for (const MessageLink &l : findLinks(text))
        found.append({l.start, l.length});
    // Guards against a sample so poor in links that the comparison would prove little.
    QVERIFY(expected.size() > 1000);
    QCOMPARE(found, expected);
}

void TestPlainMessageText::blocks_data()
{
    QTest::addColumn<QString>("text");
    // Size is the block length the cutting aims at, not a hard limit.
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("blocks");

    QTest::newRow("short text is one block") << "abc\n\ndef" << 4 << QStringList{"abc\n\ndef"};
    // The cut goes after the blank line: the first block keeps one "\n" and the second "\n"
    // becomes its separator.
    QTest::newRow("after a blank line where one is near")
        << "aaaa\nbbbb\n\ncccc\ndddd\neeee" << 4 << QStringList{"aaaa\nbbbb\n", "cccc", "dddd\neeee"};
    // With no blank line near, each block ends at a line end, and that "\n" is the separator.
    QTest::newRow("else at a line end") << "aaaaaa\nbbbbbb\ncc" << 4 << QStringList{"aaaaaa", "bbbbbb\ncc"};
    QTest::newRow("a long line after a white space")
        << "aaaa bbbb cccc dddd" << 2 << QStringList{"aaaa ", "bbbb ", "cccc ", "dddd"};
    // The link is longer than the size but stays whole in one block.
    QTest::newRow("never inside a link") << "x https://example.com/long/path y" << 3
                                         << QStringList{"x ", "https://example.com/long/path", " y"};
    // With no white space at all, the text is cut every three times the size, here every 6
    // characters.
    QTest::newRow("no white space: cut at three times the size")
        << "abcdefghijklmnop" << 2 << QStringList{"abcdef", "ghijkl", "mnop"};
    QTest::newRow("empty") << "" << 4 << QStringList{};
}

void TestPlainMessageText::blocks()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(QStringList, blocks);
    const QList<MessageLink> links = findLinks(text);
    QStringList cut;
    QString joined;
    for (const TextBlock &b : splitBlocks(text, links, size)) {
        cut << text.mid(b.start, b.length);
        // Adding each block's separator back must rebuild the text exactly.
        joined += text.mid(b.start, b.length + b.separator);
        // A separator is only ever a newline that follows the block.
        QVERIFY(b.separator == 0 || text.at(b.start + b.length) == QLatin1Char('\n'));
    }
    QCOMPARE(cut, blocks);
    QCOMPARE(joined, text);
}

// A long reply cut into blocks: joined they are the text, no link is cut, and each block's document
// holds its own text with its links as anchors.
void TestPlainMessageText::blockDocumentsHoldTheirLinks()
{
    // Each of the 400 lines holds one www link and one mail address, 800 links in all; the quoted
    // URL brings linkCount to 801.
    QString text;
    for (int i = 0; i < 400; ++i)
        text += QStringLiteral("Строка %1 со ссылкой www.example.com/%1 и адресом u%1@пример.рф.\n").arg(i);
    text += QStringLiteral("Иван пишет:\n> https://quote.example.org/x\n");
    PlainMessageText parts;
    parts.setText(text);
    QVERIFY(parts.hasQuote());
    QCOMPARE(parts.linkCount(), 801);
    PlainTextBlocks *body = parts.bodyBlocks();
    // The long body spreads over several blocks, while the short quote fits in one.
    QVERIFY(body->count() > 5);
    QCOMPARE(parts.quoteBlocks()->count(), 1);

    QString joined;
    int links = 0;
    for (int row = 0; row < body->count(); ++row) {
        const TextBlock b = body->blocks()[row];
        joined += parts.body().mid(b.start, b.length + b.separator);
        QTextDocument document;
        // fillDocument returns how many anchors it wrote. Over the body rows they add up to 800,
        // so the quote's link is not counted in the body.
        links += body->fillDocument(&document, row, Qt::red);
        QCOMPARE(document.toPlainText(), body->blockText(row));
        // The model's text role must give the same text as blockText.
        QCOMPARE(body->data(body->index(row), PlainTextBlocks::BlockTextRole).toString(), body->blockText(row));
        for (QTextBlock tb = document.begin(); tb.isValid(); tb = tb.next()) {
            for (auto it = tb.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (!f.isAnchor())
                    continue;
                const QString shown = it.fragment().text();
                const QString href = f.anchorHref();
                QVERIFY2(shown.startsWith(QLatin1String("www.")) ? href == "https://" + shown
                                                                 : href.startsWith(QLatin1String("mailto:u")),
                         qPrintable(shown + " " + href));
            }
        }
        // Estimated at about the lines a text that long takes.
        const qreal h = body->estimatedHeight(row, 600, 8, 20);
        // The check only bounds the estimate from below: twenty per newline in the block.
        QVERIFY(h >= 20 * body->blockText(row).count(QLatin1Char('\n')));
    }
    // Joined with their separators, the blocks must rebuild the body and nothing more.
    QCOMPARE(joined, parts.body());
    QCOMPARE(links, 800);
}

void TestPlainMessageText::documentHoldsTextAndAnchors()
{
    QTextDocument document;
    // The full stop after the www address must stay outside the anchor.
    const QString text = QStringLiteral("Привет, см. www.example.com.\nПочта: a@b.ru");
    const QColor accent(0x12, 0x34, 0x56);
    // fill returns the number of anchors written, here the two links.
    QCOMPARE(PlainMessageText::fill(&document, text, accent), 2);
    QCOMPARE(document.toPlainText(), text);

    QStringList hrefs;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isAnchor())
                continue;
            hrefs << it.fragment().text() + QLatin1Char('=') + f.anchorHref();
            // Every anchor takes the accent colour and an underline.
            QCOMPARE(f.foreground().color(), accent);
            QVERIFY(f.fontUnderline());
        }
    }
    QCOMPARE(hrefs, (QStringList{"www.example.com=https://www.example.com", "a@b.ru=mailto:a@b.ru"}));

    // Filling again replaces everything.
    QCOMPARE(PlainMessageText::fill(&document, QStringLiteral("другое"), accent), 0);
    // The new text replaces the old one, and its count is 0 because it holds no link.
    QCOMPARE(document.toPlainText(), QStringLiteral("другое"));
}

void TestPlainMessageText::markupStaysText()
{
    QTextDocument document;
    // Tags, an entity and an image tag that must all show as written.
    const QString text = QStringLiteral("<b>жирный</b> &amp; <a href=\"#x\">ссылка</a> <img src=\"p.png\">");
    // The href holds no scheme, so nothing in the markup counts as a link.
    QCOMPARE(PlainMessageText::fill(&document, text, Qt::blue), 0);
    QCOMPARE(document.toPlainText(), text);
    // The image tag stays text and never becomes an image in the document.
    QVERIFY(!document.toHtml().contains(QLatin1String("<img")));
}

QTEST_MAIN(TestPlainMessageText)
#include "test_plain_message_text.moc"
