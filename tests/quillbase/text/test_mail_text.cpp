/*
 * Tests the mail text functions (HTML to plain text, entity decoding, HTML detection, previews,
 * transfer and charset decoding) and the pattern registry against fixed rows. Each `_data` slot
 * fills a table and its partner slot reads one row with QFETCH and compares one call's result. The
 * two functions in the anonymous namespace restate the HTML and entity rules as plain regular
 * expressions. The table rows pin those reference functions as well as the library, and a seeded
 * random test then checks that both sides agree on thousands of generated inputs. A
 * million-character input checks that heavily broken markup still gives the expected lines.
 */
#include "quillbase/text/mail_text.h"
#include "quillbase/text/pattern_registry.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using namespace velmo;

using OptString = std::optional<QString>;
// Registers std::optional<QString> as a test data type, so a row can give no charset or encoding
// at all, which is different from an empty string.
Q_DECLARE_METATYPE(OptString)

namespace {

// The markup rules written as plain regular expressions. Quadratic on hostile input, which is why
// the library scans instead; on small inputs both must agree exactly.
QString referenceEntities(const QString &text)
{
    // A reference needs its closing semicolon and at least one digit or letter, so "&amp " and
    // "&#x;" stay untouched.
    static const QRegularExpression re(QStringLiteral("&(#\\d+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    // The lookup is an exact hash match, so names are case-sensitive ("&AMP;" stays). zwnj, zwj
    // and shy map to an empty string and vanish.
    static const QHash<QString, QString> names{
        {"nbsp", " "},  {"amp", "&"},   {"lt", "<"},    {"gt", ">"},    {"quot", "\""},  {"apos", "'"},
        {"laquo", "«"}, {"raquo", "»"}, {"mdash", "—"}, {"ndash", "–"}, {"hellip", "…"}, {"rsquo", "’"},
        {"lsquo", "‘"}, {"rdquo", "”"}, {"ldquo", "“"}, {"bdquo", "„"}, {"copy", "©"},   {"reg", "®"},
        {"trade", "™"}, {"euro", "€"},  {"rub", "₽"}, {"bull", "•"},  {"middot", "·"}, {"times", "×"},
        {"zwnj", ""},   {"zwj", ""},    {"shy", ""}};
    // out is built piece by piece; last is where the previous match ended, so the text between
    // matches is copied unchanged.
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString body = m.captured(1);
        // The whole match is the default replacement, so an unknown name or a number that fails
        // the checks below is copied back as it was.
        QString replacement = m.captured(0);
        if (body.startsWith('#')) {
            bool ok = false;
            // "#x41" and "#X41" are hex; the regex already requires a digit after the x.
            const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            // toULongLong reports failure on overflow, so "&#99999999999999999999999;" sets ok to
            // false and stays as text. Leading zeros parse normally: "#x00000041" gives 0x41, "A".
            const qulonglong v = body.mid(hex ? 2 : 1).toULongLong(&ok, hex ? 16 : 10);
            // Anything above 0x10FFFF stays as text; "&#1114112;" is 0x110000, one past the limit.
            if (ok && v <= 0x10FFFF) {
                // NUL and the surrogate range D800 to DFFF cannot stand alone as a character, so
                // they become U+FFFD.
                if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) {
                    replacement = QChar(QChar::ReplacementCharacter);
                } else {
                    const char32_t cp = char32_t(v);
                    // fromUcs4 gives two UTF-16 units for code points above FFFF, for example
                    // 0x1F600.
                    replacement = QString::fromUcs4(&cp, 1);
                }
            }
        } else if (names.contains(body)) {
            replacement = names.value(body);
        }
        out += text.mid(last, m.capturedStart(0) - last) + replacement;
        last = m.capturedEnd(0);
    }
    // Append whatever text follows the last match.
    return out + text.mid(last);
}

// The order of the steps matters; each later step relies on what the earlier ones already removed.
QString referenceHtmlToText(QString t)
{
    using RE = QRegularExpression;
    const auto ci = RE::CaseInsensitiveOption;
    const auto dot = RE::DotMatchesEverythingOption;
    // Closed comments become a space so the words on each side stay apart: "a<!-- x -->b" gives "a
    // b".
    t.replace(RE(QStringLiteral("<!--.*?-->"), dot), QStringLiteral(" "));
    // The back-reference \1 makes the closing tag name the same element, and \b keeps "headline"
    // from counting as "head". Matching ignores case, so "<STYLE>…</style >" pairs up.
    t.replace(RE(QStringLiteral("<(style|script|head|title|noscript|template)\\b[^>]*>.*?</\\1\\s*>"), ci | dot),
              QStringLiteral(" "));
    // The non-greedy match stops at the first matching close tag and does not count nesting: "<div
    // style=display:none><div>a</div>b</div>" loses everything up to the first "</div>", leaving
    // "b".
    t.replace(RE(QStringLiteral("<(div|span|p)\\b[^>]*display\\s*:\\s*none[^>]*>.*?</\\1\\s*>"), ci | dot),
              QStringLiteral(" "));
    // Closed comments are gone by now, so any "<!--" left is unclosed and everything from it on is
    // dropped.
    if (const qsizetype c = t.indexOf(QStringLiteral("<!--")); c >= 0)
        t.truncate(c);
    // The same applies to an opening style, script, title, noscript or template tag that survived
    // step two: it has no close, so the rest of the text is dropped. head is not in this list.
    if (const auto m = RE(QStringLiteral("<(style|script|title|noscript|template)\\b"), ci).match(t); m.hasMatch())
        t.truncate(m.capturedStart(0));
    // \z anchors at the very end, so only a tag start with no ">" after it is cut, and a space
    // takes its place: "Text <a href=\"x" keeps "Text".
    if (const auto m = RE(QStringLiteral("<[!/a-zA-Z][^>]*\\z")).match(t); m.hasMatch())
        t = t.left(m.capturedStart(0)) + QStringLiteral(" ");
    // Line-breaking tags must become newlines before the generic tag rule below turns them into
    // spaces. The \s* lets "< br >" count too.
    t.replace(RE(QStringLiteral("<\\s*(br|/p|/div|/tr|/li|/h[1-6]|/table|/blockquote|hr)\\b[^>]*>"), ci),
              QStringLiteral("\n"));
    // [^>]+ needs at least one character, so "<>" survives. In "1 < 2 and 3 > 2 <>" the span "< 2
    // and 3 >" is taken for a tag, which gives "1 2 <>".
    t.replace(RE(QStringLiteral("<[^>]+>")), QStringLiteral(" "));
    // Entities are decoded only after the tags are gone, so "&lt;b&gt;" ends up as visible "<b>"
    // text.
    t = referenceEntities(t);
    static const RE fillers(
        QStringLiteral("[ \\t\\x{00A0}\\x{2007}\\x{200B}\\x{200C}\\x{200D}\\x{034F}\\x{FEFF}\\x{00AD}]+"));
    // Each line collapses its runs of fillers to one space and is trimmed; lines left empty are
    // dropped, so the result has no blank lines.
    QStringList lines;
    for (QString line : t.split('\n')) {
        line = line.replace(fillers, QStringLiteral(" ")).trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines.join('\n');
}

// Reads a C string, so it stops at the first NUL. The binary row further down builds its
// QByteArray with an explicit length for that reason.
QByteArray bytes(const char *s)
{
    return QByteArray(s);
}

} // namespace

// Every method is a test slot. Each `_data` slot supplies the rows for the slot with the same name
// without the suffix.
class TestMailText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void patternsAreValid();
    void htmlToText_data();
    void htmlToText();
    void htmlToTextMatchesTheRules();
    void hugeBrokenHtml();
    void entities_data();
    void entities();
    void looksLikeHtml_data();
    void looksLikeHtml();
    void preview_data();
    void preview();
    void transferEncoding_data();
    void transferEncoding();
    void partialText_data();
    void partialText();
    void charsets_data();
    void charsets();
};

void TestMailText::patternsAreValid()
{
    // The registry holds every scanner's patterns: each owner once, none empty, all valid.
    QStringList owners;
    // Owners are collected in registry order, so the comparison below also checks their order and
    // that no owner appears twice.
    for (const PatternSet &set : registeredPatterns()) {
        owners << set.owner;
        QVERIFY2(!set.patterns.isEmpty(), qPrintable(set.owner));
        for (const QRegularExpression *re : set.patterns)
            QVERIFY2(re->isValid(),
                     qPrintable(set.owner + QStringLiteral(": ") + re->pattern() + QStringLiteral(": ")
                                + re->errorString()));
    }
    QCOMPARE(
        owners,
        (QStringList{QStringLiteral("mail text"), QStringLiteral("classifier"), QStringLiteral("verification code")}));
    // The "mail text" owner registers four patterns, and an unknown owner gives an empty list
    // rather than failing.
    QCOMPARE(registeredPatterns(QStringLiteral("mail text")).size(), 4);
    QVERIFY(registeredPatterns(QStringLiteral("nobody")).isEmpty());
}

void TestMailText::htmlToText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("paragraphs") << "<html><body><p>Привет,</p><p>Анна!</p></body></html>"
                                << "Привет,\nАнна!";
    // Upper case, a self-closing slash and blanks inside the angle brackets all still count as a
    // break.
    QTest::newRow("br and blanks") << "a<br>b<BR/>c < br >d"
                                   << "a\nb\nc\nd";
    QTest::newRow("head, style, script") << "<head><title>T</title><style>p{}</style></head><script>x()</script>Текст"
                                         << "Текст";
    QTest::newRow("upper-case closing tag") << "<STYLE type=x>body{}</style >видно"
                                            << "видно";
    QTest::newRow("comments") << "a<!-- скрыто -->b<!-- x\n y -->c"
                              << "a b c";
    QTest::newRow("only hidden content") << "<div style=\"display:none\">Скрытый прехедер</div>"
                                         << "";
    QTest::newRow("hidden preheader then text")
        << "<span style='font-size:0; DISPLAY : none'>прехедер</span><table><tr><td>Заказ</td></tr></table>"
        << "Заказ";
    QTest::newRow("hidden block ends at first close") << "<div style=display:none><div>a</div>b</div>"
                                                      << "b";
    QTest::newRow("unclosed style loses the rest") << "Начало<style>p { color: red } Конец"
                                                   << "Начало";
    QTest::newRow("unclosed comment loses the rest") << "Начало<!-- Конец"
                                                     << "Начало";
    QTest::newRow("tag broken off at the end") << "Текст <a href=\"http://x"
                                               << "Текст";
    // "&#8203;" and "&zwnj;" decode to invisible characters that the filler step then removes or
    // collapses.
    QTest::newRow("entities and fillers") << "Цена&nbsp;100&nbsp;&rub; &laquo;Акция&raquo;&#8203;&zwnj; &amp; &lt;b&gt;"
                                          << "Цена 100 ₽ «Акция» & <b>";
    QTest::newRow("invisible characters collapse") << "a\u200B\u200C \u00A0\u034F\uFEFF\u00AD b\t\tc"
                                                   << "a b c";
    QTest::newRow("empty lines dropped") << "<div>a</div>\n\n<div> </div><div>b</div>"
                                         << "a\nb";
    QTest::newRow("headings and lists") << "<h1>Заголовок</h1><ul><li>один</li><li>два</li></ul>"
                                        << "Заголовок\nодин\nдва";
    QTest::newRow("headline is not head") << "<headline>видно</headline>"
                                          << "видно";
    // A "<" followed by text and a later ">" reads as one tag; only the final "<>" survives.
    QTest::newRow("lone angle brackets") << "1 < 2 and 3 > 2 <>"
                                         << "1 2 <>";
    QTest::newRow("surrogate reference") << "a&#xD800;b"
                                         << "a\uFFFDb";
}

// Each row checks the library and the reference function, so a row that fails only on one side
// shows which side differs from the expected text.
void TestMailText::htmlToText()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(velmo::htmlToText(html), text);
    QCOMPARE(referenceHtmlToText(html), text);
}

// The tokens include half tags, mixed case, unclosed blocks, entities and surrogate halves, so
// random joins reach every rule and their combinations.
void TestMailText::htmlToTextMatchesTheRules()
{
    // Random markup soup from tokens that exercise every rule.
    const QStringList tokens{"<",          ">",
                             "</",         "<!--",
                             "-->",        "style",
                             "STYLE",      "script",
                             "head",       "title",
                             "template",   "noscript",
                             "div",        "span",
                             "p",          "br",
                             "hr",         "/p",
                             "h2",         "/h3",
                             "table",      "/tr",
                             "li",         " ",
                             "\n",         "\t",
                             "x",          "Ж",
                             "=",          "\"",
                             " display",   ":",
                             "none",       "DISPLAY: NONE",
                             "&amp;",      "&#65;",
                             "&#x42;",     "&nbsp;",
                             "&zwj;",      "&foo;",
                             "&",          ";",
                             "#",          "\u00A0",
                             "\u200B",     "!",
                             "/",          "a",
                             "-",          "1",
                             "_",          "</div",
                             "</style",    "</P",
                             "</span \n>", "</ style>",
                             "<br/>",      "<a href=x>",
                             "<!doctype",  "&#xD83D;",
                             "&#xDE00;"};
    // A fixed seed gives the same inputs on every run, so a failure can be reproduced.
    QRandomGenerator rng(20241215);
    for (int round = 0; round < 5000; ++round) {
        QString html;
        // bounded(40) returns 0 to 39, so each input has 1 to 40 tokens.
        const int count = 1 + rng.bounded(40);
        for (int i = 0; i < count; ++i)
            html += tokens.at(rng.bounded(tokens.size()));
        const QString expected = referenceHtmlToText(html);
        const QString got = velmo::htmlToText(html);
        // QFAIL prints the generated input, which a bare QCOMPARE would not show.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("input: ") + html + QStringLiteral("\nexpected: ") + expected
                             + QStringLiteral("\ngot: ") + got));
        // The entity decoder is checked against the regex version on the same raw input as well.
        QCOMPARE(decodeHtmlEntities(html), referenceEntities(html));
    }
}

void TestMailText::hugeBrokenHtml()
{
    // Unclosed blocks and tags by the hundred thousand; the scanner must not rescan the rest of
    // the text for each one (the bench measures the speed, here only the result counts).
    QString html = QStringLiteral("<p>Начало</p>");
    qsizetype repeats = 0;
    // Adds chunks until the text reaches one million UTF-16 units; repeats counts the chunks.
    for (; html.size() < 1'000'000; ++repeats)
        html += QStringLiteral("<div style=\"display:none\"><span>x<p>y<br<!");
    // Under the rules above, each chunk's hidden div has no close, so it and the span become
    // spaces, giving "x y". The broken "<br" runs on to the next chunk's first ">" and turns into
    // one line break. The last "<br<!" is cut as an unfinished tag, which gives 1 + repeats lines.
    const QStringList lines = velmo::htmlToText(html).split('\n');
    QCOMPARE(lines.first(), QStringLiteral("Начало"));
    QCOMPARE(lines.size(), 1 + repeats);
    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(lines.at(i), QStringLiteral("x y"));
}

void TestMailText::entities_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("hex A") << "&#x41;&#X41;"
                           << "AA";
    QTest::newRow("decimal B") << "&#66;"
                               << "B";
    QTest::newRow("nbsp is a space") << "a&nbsp;b"
                                     << "a b";
    QTest::newRow("unknown name stays") << "&unknown;"
                                        << "&unknown;";
    QTest::newRow("names are case-sensitive") << "&AMP;"
                                              << "&AMP;";
    QTest::newRow("zwnj, zwj, shy vanish") << "a&zwnj;b&zwj;c&shy;d"
                                           << "abcd";
    // 1114112 and 0x110000 are both one past the largest code point, so both stay as text.
    QTest::newRow("beyond Unicode stays") << "&#1114112;&#x110000;"
                                          << "&#1114112;&#x110000;";
    QTest::newRow("largest code point") << "&#x10FFFF;" << QString::fromUcs4(U"\U0010FFFF");
    QTest::newRow("huge number stays") << "&#99999999999999999999999;"
                                       << "&#99999999999999999999999;";
    QTest::newRow("leading zeros") << "&#x00000041;&#0000066;"
                                   << "AB";
    QTest::newRow("emoji") << "&#x1F600;"
                           << "😀";
    QTest::newRow("lone surrogate is replaced") << "&#xD800;&#57343;"
                                                << "\uFFFD\uFFFD";
    QTest::newRow("NUL is replaced") << "a&#0;b&#x0;"
                                     << "a\uFFFDb\uFFFD";
    // None of these is complete: two lack the semicolon and "&#x;" has no digits.
    QTest::newRow("no semicolon") << "&amp &#65 &#x;"
                                  << "&amp &#65 &#x;";
    // The first "&" starts no valid reference, "&amp;" decodes, and the last ";" is left over,
    // which gives "&&;".
    QTest::newRow("double ampersand") << "&&amp;;"
                                      << "&&;";
    QTest::newRow("russian quotes") << "&laquo;Да&raquo; &mdash; &bdquo;нет&ldquo;"
                                    << "«Да» — „нет“";
}

void TestMailText::entities()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(decodeHtmlEntities(text), decoded);
}

// The rows expect at least two marker tags with a word boundary after the name. A single "<br>" is
// not enough, and "<b>" or "<pre>" do not count.
void TestMailText::looksLikeHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("html");
    QTest::newRow("two markers") << "<div>Привет</div>" << true;
    QTest::newRow("doctype and body") << "<!DOCTYPE html><BODY>" << true;
    QTest::newRow("one marker") << "Смотри <br> тут" << false;
    QTest::newRow("link markers") << "<a  href=x>y</a>" << true;
    QTest::newRow("plain text with brackets") << "a <b> c <pre> d" << false;
    QTest::newRow("tr and td") << "<tr><td>" << true;
    QTest::newRow("marker needs a boundary") << "<divx><pa>" << false;
}

void TestMailText::looksLikeHtml()
{
    QFETCH(QString, text);
    QFETCH(bool, html);
    QCOMPARE(velmo::looksLikeHtml(text), html);
}

void TestMailText::preview_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("preview");
    const QString long300 = QString(300, 'a');
    // CR, LF and CRLF all end a line, and the lines are joined with single spaces.
    QTest::newRow("lines joined") << "Привет!\n\nКак дела?\r\nВсё хорошо.\rПока"
                                  << "Привет! Как дела? Всё хорошо. Пока";
    QTest::newRow("browser line skipped") << "VIEW THIS EMAIL IN YOUR BROWSER\nСкидки"
                                          << "Скидки";
    QTest::newRow("russian boilerplate")
        << "Открыть в браузере\nЕсли письмо не отображается, нажмите\nВеб-версия\nТекст"
        << "Текст";
    QTest::newRow("boilerplate in any case")
        << "ВЕБ-ВЕРСИЯ\nоткрыть в браузере\nЕСЛИ ПИСЬМО ОТОБРАЖАЕТСЯ\nweb Version\nview in browser\nТекст"
        << "Текст";
    // Boilerplate is skipped only when the line consists of it; words that appear later in a line
    // are kept.
    QTest::newRow("boilerplate words later in a line") << "Смотрите веб-версия\nТекст"
                                                       << "Смотрите веб-версия Текст";
    // A "-- " signature line ends the preview, and so does a quote header ending in a colon.
    QTest::newRow("signature ends") << "Текст\n-- \nИван"
                                    << "Текст";
    QTest::newRow("quote header ends") << "Согласен\nИван Петров написал(а):\n> старое"
                                       << "Согласен";
    QTest::newRow("english quote header ends") << "Ok\nOn Mon, 1 Jan 2024 at 10:00, Bob <b@x.org> wrote:\n> hi"
                                               << "Ok";
    QTest::newRow("quote header in capitals") << "Да\nИВАН ПИШЕТ:\n> старое"
                                              << "Да";
    QTest::newRow("quote header needs the colon at the end") << "Да\nИван написал: да\nНет"
                                                             << "Да Иван написал: да Нет";
    QTest::newRow("quoted lines skipped") << "> старое\nНовое"
                                          << "Новое";
    QTest::newRow("fillers collapse") << "a\u00A0\u00A0b\u200Bc\t d"
                                      << "a b c d";
    // The preview is capped at 240 characters; a longer text is cut and gets "…", so 300 a's give
    // 240 a's and the ellipsis.
    QTest::newRow("300 characters") << long300 << QString(240, 'a') + "…";
    // The cut at 240 leaves a trailing space, which is trimmed before "…" is added.
    QTest::newRow("cut trims right") << QString(239, 'a') + " " + QString(20, 'b') << QString(239, 'a') + "…";
    QTest::newRow("exactly 240") << QString(240, 'a') << QString(240, 'a');
    // The emoji takes two UTF-16 units at positions 239 and 240; cutting at 240 would split the
    // pair, so the whole emoji is dropped.
    QTest::newRow("cut keeps pairs whole")
        << QString(239, 'a') + QString::fromUtf8("😀") + "bbb" << QString(239, 'a') + "…";
    QTest::newRow("NUL removed") << QString("a") + QChar(0) + "b"
                                 << "ab";
    QTest::newRow("lone surrogate replaced") << QString("a") + QChar(0xD83D) + "b"
                                             << "a\uFFFDb";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMailText::preview()
{
    QFETCH(QString, text);
    QFETCH(QString, preview);
    QCOMPARE(previewFromText(text), preview);
}

// The rows expect the encoding name to be trimmed and matched in any case. Base64 ignores line
// breaks and stray characters, while quoted-printable removes soft breaks and turns bare LF into
// CRLF.
void TestMailText::transferEncoding_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptString>("encoding");
    QTest::addColumn<QByteArray>("output");
    const OptString b64 = QStringLiteral("base64");
    const OptString qp = QStringLiteral("quoted-printable");
    QTest::newRow("base64") << bytes("SGVsbG8=") << b64 << bytes("Hello");
    QTest::newRow("base64 case and blanks") << bytes("SGVs\r\nbG8=") << OptString(" BASE64 ") << bytes("Hello");
    // Seven characters leave a group of three, which still decodes to two bytes, so missing
    // padding is accepted.
    QTest::newRow("base64 missing padding") << bytes("SGVsbG8") << b64 << bytes("Hello");
    QTest::newRow("base64 junk removed") << bytes("SG*Vs!bG8=") << b64 << bytes("Hello");
    QTest::newRow("base64 too much padding") << bytes("SGVsbG8===") << b64 << QByteArray();
    // Nine characters leave a single character after two full groups; that cannot make a byte, so
    // the whole result is empty.
    QTest::newRow("base64 one extra char") << bytes("SGVsbG8gV") << b64 << QByteArray();
    QTest::newRow("base64 padding inside") << bytes("SG==VsbG8=") << b64 << QByteArray();
    // An explicit length because the expected bytes contain NUL.
    QTest::newRow("base64 binary") << bytes("AP8Q7w==") << b64 << QByteArray("\x00\xff\x10\xef", 4);
    QTest::newRow("qp soft break") << bytes("abc=\r\ndef") << qp << bytes("abcdef");
    QTest::newRow("qp soft break lf") << bytes("abc=\ndef") << qp << bytes("abcdef");
    QTest::newRow("qp hard break") << bytes("abc\ndef\r\nghi") << qp << bytes("abc\r\ndef\r\nghi");
    QTest::newRow("qp escapes") << bytes("a=3Db=3dc=C3=A9") << qp << bytes("a=b=c\xc3\xa9");
    // Escapes that are not two hex digits are copied as they stand.
    QTest::newRow("qp bad escape") << bytes("a=ZZb=4") << qp << bytes("a=ZZb=4");
    QTest::newRow("qp trailing equals") << bytes("end=") << qp << bytes("end");
    // The first "=" is followed by "=" and is kept literally, and the second "=" with its LF is a
    // soft break, which gives "x=y".
    QTest::newRow("qp equals then soft") << bytes("x==\ny") << qp << bytes("x=y");
    QTest::newRow("qp escape before soft break") << bytes("=41=\n=42") << qp << bytes("AB");
    QTest::newRow("qp trailing newline") << bytes("a\n") << qp << bytes("a\r\n");
    QTest::newRow("qp 8-bit kept") << bytes("\xcf\xf0") << qp << bytes("\xcf\xf0");
    // Other encodings and a missing one leave the bytes unchanged.
    QTest::newRow("7bit unchanged") << bytes("a=3D") << OptString("7bit") << bytes("a=3D");
    QTest::newRow("none unchanged") << bytes("SGVsbG8=") << OptString() << bytes("SGVsbG8=");
}

void TestMailText::transferEncoding()
{
    QFETCH(QByteArray, input);
    QFETCH(OptString, encoding);
    QFETCH(QByteArray, output);
    QCOMPARE(decodeTransferEncoding(input, encoding), output);
}

// Input here is cut off mid-stream, so only the complete part is decoded and any half escape, half
// group or half character at the end is dropped.
void TestMailText::partialText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptString>("charset");
    QTest::addColumn<OptString>("encoding");
    QTest::addColumn<QString>("text");
    const OptString b64 = QStringLiteral("base64");
    const OptString qp = QStringLiteral("Quoted-Printable");
    const OptString utf8 = QStringLiteral("utf-8");
    // Ten characters make two full groups plus two characters; the unfinished group is dropped,
    // leaving the six bytes of the first eight characters.
    QTest::newRow("base64 10 chars") << bytes("SGVsbG8gV2") << utf8 << b64 << "Hello ";
    QTest::newRow("base64 with breaks") << bytes("SGVs\r\nbG8gV2") << utf8 << b64 << "Hello ";
    QTest::newRow("base64 broken") << bytes("SG==SGVs") << utf8 << b64 << "";
    // The last complete group ends partway through a UTF-8 sequence, and those trailing bytes are
    // dropped instead of replaced.
    QTest::newRow("base64 cut inside a letter") << QByteArray("YdCf0YDQuA") << utf8 << b64 << "aПр";
    QTest::newRow("qp half escape") << bytes("abc=4") << utf8 << qp << "abc";
    QTest::newRow("qp lone equals") << bytes("abc=") << utf8 << qp << "abc";
    QTest::newRow("qp whole escape") << bytes("abc=41") << utf8 << qp << "abcA";
    QTest::newRow("qp utf-8 cut inside a letter") << bytes("=D0=9F=D1") << utf8 << qp << "П";
    QTest::newRow("qp windows-1251") << bytes("=CF=F0=E8=E2=E5=F2=") << OptString("windows-1251") << qp << "Привет";
    QTest::newRow("8bit utf-8 cut") << bytes("\xd0\x9f\xd1") << OptString() << OptString("8bit") << "П";
    // With no encoding the input is read as 7bit, so "=41" stays literal.
    QTest::newRow("no encoding is 7bit") << bytes("=41") << OptString() << OptString() << "=41";
}

void TestMailText::partialText()
{
    QFETCH(QByteArray, input);
    QFETCH(OptString, charset);
    QFETCH(OptString, encoding);
    QFETCH(QString, text);
    QCOMPARE(decodePartialText(input, charset, encoding), text);
}

// The rows expect charset names to be trimmed, unquoted and matched in any case, with aliases and
// a misspelling accepted.
void TestMailText::charsets_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptString>("charset");
    QTest::addColumn<OptString>("encoding");
    QTest::addColumn<QString>("text");
    const QString privet = QStringLiteral("Привет, мир");
    QTest::newRow("utf-8") << privet.toUtf8() << OptString("UTF-8") << OptString() << privet;
    QTest::newRow("utf8 spelling") << privet.toUtf8() << OptString("utf8") << OptString() << privet;
    QTest::newRow("no charset") << privet.toUtf8() << OptString() << OptString() << privet;
    // The literal is split so that "cd" is not read as more hex digits of the \xff escape. The
    // invalid byte is dropped, not replaced.
    QTest::newRow("broken byte dropped") << bytes("ab\xff"
                                                  "cd")
                                         << OptString("utf-8") << OptString() << "abcd";
    QTest::newRow("us-ascii is read as utf-8")
        << QStringLiteral("Ёж").toUtf8() << OptString("us-ascii") << OptString() << "Ёж";
    QTest::newRow("windows-1251") << bytes("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0") << OptString("windows-1251")
                                  << OptString() << privet;
    QTest::newRow("quoted upper-case name")
        << bytes("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0") << OptString(" \"Windows-1251\" ") << OptString() << privet;
    QTest::newRow("cp1251 alias") << bytes("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0") << OptString("cp1251")
                                  << OptString() << privet;
    QTest::newRow("misspelt win-1251") << bytes("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0") << OptString("win-1251")
                                       << OptString() << privet;
    QTest::newRow("koi8-r") << bytes("\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2") << OptString("koi8-r") << OptString()
                            << privet;
    QTest::newRow("koi8-u") << bytes("\xf0\xd2\xc9\xd7\xc5\xd4, \xa4") << OptString("koi8-u") << OptString()
                            << "Привет, є";
    QTest::newRow("iso-8859-5") << bytes("\xbf\xe0\xd8\xd2\xd5\xe2, \xdc\xd8\xe0") << OptString("iso-8859-5")
                                << OptString() << privet;
    QTest::newRow("ibm866") << bytes("\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0") << OptString("ibm866") << OptString()
                            << privet;
    QTest::newRow("x-mac-cyrillic") << bytes("\x8f\xf0\xe8\xe2\xe5\xf2") << OptString("x-mac-cyrillic") << OptString()
                                    << "Привет";
    // For an unknown name the rows expect both UTF-8 bytes and single-byte Cyrillic bytes to
    // decode to the same text.
    QTest::newRow("unknown name, utf-8 bytes") << privet.toUtf8() << OptString("x-unknown") << OptString() << privet;
    QTest::newRow("unknown name, 1251 bytes")
        << bytes("\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0") << OptString("x-unknown") << OptString() << privet;
    // Transfer decoding comes first and the charset then applies to the decoded bytes.
    QTest::newRow("base64 koi8-r") << bytes("8NLJ18XU") << OptString("koi8-r") << OptString("base64") << "Привет";
    // "=\r\n" is a soft break, but the space after it is data, which gives the ", " before the
    // last word.
    QTest::newRow("qp windows-1251") << bytes("=CF=F0=E8=E2=E5=F2,=\r\n =EC=E8=F0") << OptString("windows-1251")
                                     << OptString("quoted-printable") << privet;
}

void TestMailText::charsets()
{
    QFETCH(QByteArray, input);
    QFETCH(OptString, charset);
    QFETCH(OptString, encoding);
    QFETCH(QString, text);
    QCOMPARE(decodeText(input, charset, encoding), text);
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestMailText)
#include "test_mail_text.moc"
