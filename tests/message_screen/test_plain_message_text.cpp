// A message's text as the message screen shows it: where a reply's quote starts, which addresses
// become links and what a click on each opens, and the text documents the view fills (mail text is
// never read as markup; links are anchors).

#include "features/mail/presentation/plain_message_text.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace velmo;

namespace {

// One link as the tests see it: the characters it covers in the source text and the URI a click
// opens. Defaulted equality lets QCOMPARE check whole lists.
struct Found {
    QString text;
    QString uri;
    friend bool operator==(const Found &, const Found &) = default;
};

// Turns findLinks' offsets into the substrings they cover, so expected rows are written as visible
// text instead of positions. The list keeps findLinks' order.
QList<Found> linksOf(const QString &text)
{
    QList<Found> out;
    for (const MessageLink &l : findLinks(text))
        out.append({text.mid(l.start, l.length), l.uri});
    return out;
}

} // namespace

namespace QTest {
// Lets QCOMPARE print both lists on a mismatch as "text → uri" pairs joined by "; ". QTest frees
// the qstrdup copy after printing.
template<>
char *toString(const QList<Found> &links)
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
    void documentHoldsTextAndAnchors();
    void markupStaysText();
};

// Rows show three ways a quote starts: a line ending in a "wrote" word and a colon, two
// consecutive lines beginning with ">" (leading blanks allowed), or an Original Message separator.
// The body loses trailing whitespace.
void TestPlainMessageText::quote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("quote");

    // The header line itself opens the quote, and the blank line before it is dropped from the
    // body.
    QTest::newRow("reply with написал(а)")
        << "Привет!\n\nПн, 1 янв. 2024 г., Анна Петрова написал(а):\n> строка один\n> строка два\n"
        << "Привет!"
        << "Пн, 1 янв. 2024 г., Анна Петрова написал(а):\n> строка один\n> строка два";
    // The quote comes back with LF line ends, while the no-quote row below keeps CRLF in the body.
    QTest::newRow("пишет, CRLF lines") << "Да.\r\nИван пишет:\r\nвопрос" << "Да." << "Иван пишет:\nвопрос";
    QTest::newRow("wrote, any case, blanks before the colon")
        << "Sure\nOn Monday Bob WROTE :\nold" << "Sure" << "On Monday Bob WROTE :\nold";
    QTest::newRow("написала:") << "Ок\nМария написала:\n> да" << "Ок" << "Мария написала:\n> да";
    // The word must end the line before the colon; "написал:" followed by more text starts
    // nothing.
    QTest::newRow("word not at the end is no header")
        << "Он написал: завтра\nвсё" << "Он написал: завтра\nвсё" << "";
    // A single ">" line followed by ordinary text is not a quote, yet trailing spaces are still
    // trimmed from the body.
    QTest::newRow("one quoted line is no quote") << "Текст\n> цитата\nдальше  \n" << "Текст\n> цитата\nдальше" << "";
    QTest::newRow("two quoted lines in a row start it")
        << "Текст\n> один\n  > два\nконец" << "Текст" << "> один\n  > два\nконец";
    QTest::newRow("Original separator") << "Ответ\n----- Original Message -----\nFrom: x" << "Ответ"
                                        << "----- Original Message -----\nFrom: x";
    QTest::newRow("dashes alone are no separator") << "Ответ\n-----------\nподпись" << "Ответ\n-----------\nподпись" << "";
    // When the very first line starts the quote, the body is empty rather than the whole text.
    QTest::newRow("first line qualifies: empty body") << "> а\n> б" << "" << "> а\n> б";
    QTest::newRow("no quote keeps line ends, trims the end") << "a\r\nb \n\n\t" << "a\r\nb" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void TestPlainMessageText::quote()
{
    QFETCH(QString, text);
    QFETCH(QString, body);
    QFETCH(QString, quote);
    // The extra parentheses keep the comma in the brace list from splitting the macro arguments.
    QCOMPARE(splitQuote(text), (QuoteSplit{body, quote}));
}

void TestPlainMessageText::links_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Found>>("found");

    QTest::newRow("www with a full stop after it")
        << "Смотрите www.example.com." << QList<Found>{{"www.example.com", "https://www.example.com"}};
    QTest::newRow("https with path and query, closing parenthesis left out")
        << "(см. https://example.com/a?b=1&c=2)" << QList<Found>{{"https://example.com/a?b=1&c=2", "https://example.com/a?b=1&c=2"}};
    // The covered text keeps the Cyrillic path, but the URI carries it percent-encoded as UTF-8.
    QTest::newRow("no-break space ends the link")
        << QStringLiteral("ссылка https://example.com/путь\u00a0дальше")
        << QList<Found>{{"https://example.com/путь", "https://example.com/%D0%BF%D1%83%D1%82%D1%8C"}};
    QTest::newRow("Cyrillic mail address")
        << "пишите иван.петров@почта.рф, спасибо"
        << QList<Found>{{"иван.петров@почта.рф", "mailto:%D0%B8%D0%B2%D0%B0%D0%BD.%D0%BF%D0%B5%D1%82%D1%80%D0%BE%D0%B2@%D0%BF%D0%BE%D1%87%D1%82%D0%B0.%D1%80%D1%84"}};
    QTest::newRow("mail address") << "to: a.b+c@example.co.uk" << QList<Found>{{"a.b+c@example.co.uk", "mailto:a.b+c@example.co.uk"}};
    // With both "://" and "@", the match is treated as a web address, not a mailto link.
    QTest::newRow("a match with :// and @ is a web address")
        << "http://user@example.com/x" << QList<Found>{{"http://user@example.com/x", "http://user@example.com/x"}};
    // Scheme matching is case-sensitive, so upper-case schemes stay plain text.
    QTest::newRow("capital scheme is not matched") << "HTTPS://EXAMPLE.COM/x" << QList<Found>{};
    QTest::newRow("one character after :// is no link") << "http://a ok" << QList<Found>{};
    QTest::newRow("quotes and angle brackets end it")
        << "<https://example.com/x>\"" << QList<Found>{{"https://example.com/x", "https://example.com/x"}};
    QTest::newRow("two links, left to right")
        << "www.a.ru и b@c.de" << QList<Found>{{"www.a.ru", "https://www.a.ru"}, {"b@c.de", "mailto:b@c.de"}};
    QTest::newRow("an address without a dotted domain is text") << "me@localhost" << QList<Found>{};
    // A match that does not parse as a valid URI is dropped whole, not shortened.
    QTest::newRow("bad escape is no URI") << "http://example.com/%zz" << QList<Found>{};
    QTest::newRow("bad port is no URI") << "http://example.com:99999999/" << QList<Found>{};
}

void TestPlainMessageText::links()
{
    QFETCH(QString, text);
    QFETCH(QList<Found>, found);
    QCOMPARE(linksOf(text), found);
}

// fill returns how many anchors it made: 2 here, one web link and one mail link. The plain text
// must come back unchanged.
void TestPlainMessageText::documentHoldsTextAndAnchors()
{
    QTextDocument document;
    const QString text = QStringLiteral("Привет, см. www.example.com.\nПочта: a@b.ru");
    const QColor accent(0x12, 0x34, 0x56);
    QCOMPARE(PlainMessageText::fill(&document, text, accent), 2);
    QCOMPARE(document.toPlainText(), text);

    QStringList hrefs;
    // Walks every fragment of every block, so hrefs lists the anchors in document order, each with
    // the accent colour and an underline.
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isAnchor())
                continue;
            hrefs << it.fragment().text() + QLatin1Char('=') + f.anchorHref();
            QCOMPARE(f.foreground().color(), accent);
            QVERIFY(f.fontUnderline());
        }
    }
    QCOMPARE(hrefs, (QStringList{"www.example.com=https://www.example.com", "a@b.ru=mailto:a@b.ru"}));

    // Filling again replaces everything.
    QCOMPARE(PlainMessageText::fill(&document, QStringLiteral("другое"), accent), 0);
    // The second fill also returns 0, so the earlier anchors do not survive.
    QCOMPARE(document.toPlainText(), QStringLiteral("другое"));
}

// Tags and entities appear verbatim ("&amp;" is not decoded), and no image element is produced.
// The <a href> in the text yields no anchor, since fill returns 0.
void TestPlainMessageText::markupStaysText()
{
    QTextDocument document;
    const QString text = QStringLiteral("<b>жирный</b> &amp; <a href=\"#x\">ссылка</a> <img src=\"p.png\">");
    QCOMPARE(PlainMessageText::fill(&document, text, Qt::blue), 0);
    QCOMPARE(document.toPlainText(), text);
    QVERIFY(!document.toHtml().contains(QLatin1String("<img")));
}

QTEST_MAIN(TestPlainMessageText)
#include "test_plain_message_text.moc"
