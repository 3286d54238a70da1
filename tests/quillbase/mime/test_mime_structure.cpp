// Structure, envelope and header decoding without a server: BODYSTRUCTURE and ENVELOPE as servers
// write them, the layout rules both body loaders share, the preview part, and one summary from
// one fetched message.
#include "quillbase/imap/imap_body_structure.h"
#include "quillbase/imap/imap_envelope.h"
#include "quillbase/imap/imap_parser.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/mime/mime_message.h"
#include "quillbase/remote/summary_fetch.h"

#include <QStringEncoder>
#include <QTest>

using namespace velmo;

namespace {

// Turns one raw server line into a FETCH response through parseImapResponse and
// ImapFetchResponse::from. If the line is not a FETCH, qFatal stops the whole test binary, so a
// typo in a row fails loudly instead of surfacing later as a null dereference.
ImapFetchResponse fetchLine(const QByteArray &line)
{
    const auto f = ImapFetchResponse::from(parseImapResponse(line));
    if (!f)
        qFatal("not a FETCH line: %s", line.constData());
    return *f;
}

// Wraps a bare BODYSTRUCTURE value in a complete FETCH line, so the structure passes through the
// response parser exactly as a server line would. The dereference of value("BODYSTRUCTURE") relies
// on the wrapper always supplying that item. The caller gets the parsed root part by value.
BodyPart structureOf(const QByteArray &bodystructure)
{
    const ImapFetchResponse f = fetchLine("* 1 FETCH (UID 1 BODYSTRUCTURE " + bodystructure + ")\r\n");
    const auto s = parseBodyStructure(*f.value("BODYSTRUCTURE"));
    if (!s)
        qFatal("not a body structure");
    return *s;
}

// "fetchId type/subtype" of every part, depth first.
QString outline(const BodyPart &p)
{
    // A part with an empty fetchId prints "-", which in these rows is only ever a multipart root.
    // Each part is printed before its children, so kAlternative gives "- multipart/alternative, 1
    // text/plain, 2 text/html".
    QString s = (p.fetchId.isEmpty() ? QStringLiteral("-") : p.fetchId) + QLatin1Char(' ') + p.mediaType();
    for (const BodyPart &c : p.children)
        s += QStringLiteral(", ") + outline(c);
    return s;
}

// Entries are "fetchId|fileName|mediaType|size" joined by ';', with "-" when no size is set. One
// string comparison then checks the order of the attachments and every field of each.
QString attachmentsText(const QList<MailAttachment> &list)
{
    QStringList out;
    for (const MailAttachment &a : list)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(a.fetchId, a.fileName, a.mediaType, a.size ? QString::number(*a.size) : QStringLiteral("-"));
    return out.join(QLatin1Char(';'));
}

// A two-part multipart/alternative (quoted-printable plain, base64 html) with extension data. Rows
// embed it as a child by cutting its outer parentheses with mid(1, size - 2) and wrapping it
// again, which is why those rows begin with "((".
const QByteArray kAlternative =
    R"((("text" "plain" ("charset" "utf-8") NIL NIL "quoted-printable" 120 4 NIL NIL NIL NIL)("text" "html" ("charset" "utf-8") NIL NIL "base64" 3000 40 NIL NIL NIL NIL) "alternative" ("boundary" "b1") NIL NIL NIL))";

} // namespace

// Each _data slot fills the rows that its namesake slot then runs once per row. QTest finds the
// slots through moc, which is why the class has Q_OBJECT and the file ends with the moc include.
class TestMimeStructure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void structureNumbers_data();
    void structureNumbers();
    void layout_data();
    void layout();
    void base64SizeIsTheFiles_data();
    void base64SizeIsTheFiles();
    void previewPart_data();
    void previewPart();
    void envelope();
    void parameters_data();
    void parameters();
    void headerText_data();
    void headerText();
    void manyEncodedWords();
    void envelopePlaceholders();
    void wholeMessage_data();
    void wholeMessage();
    void deepStructures();
    void dates_data();
    void dates();
    void fetchIds_data();
    void fetchIds();
    void localNumbersMatchServerRules();
    void fetchSpec();
    void summaryFields_data();
    void summaryFields();
    void malformedStructures_data();
    void malformedStructures();
};

void TestMimeStructure::structureNumbers_data()
{
    QTest::addColumn<QByteArray>("structure");
    QTest::addColumn<QString>("expected");
    // A lone part is numbered 1 even though it is the root, whereas a multipart root gets no
    // number at all.
    QTest::newRow("single part is 1") << QByteArray(
        R"(("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 12 1 NIL NIL NIL NIL))")
                                      << "1 text/plain";
    QTest::newRow("alternative") << kAlternative << "- multipart/alternative, 1 text/plain, 2 text/html";
    // Under message/rfc822 a multipart body takes the message's own number, so both print as 2,
    // and its children become 2.1 and 2.2. In the next row a single-part body inside the message
    // becomes 2.1 instead.
    QTest::newRow("mixed with nested alternative and attached message") << QByteArray(
        "((" + kAlternative.mid(1, kAlternative.size() - 2)
        + ")"
          R"(("message" "rfc822" NIL NIL NIL "7bit" 300 ("date" "subj" NIL NIL NIL NIL NIL NIL NIL NIL) )"
          R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "png" ("name" "a.png") NIL NIL "base64" 100 NIL ("attachment" NIL) NIL NIL) "mixed" ("boundary" "in") NIL NIL NIL) )"
          R"(12 NIL NIL NIL NIL) "mixed" ("boundary" "out") NIL NIL NIL))")
                                                                        << "- multipart/mixed, 1 "
                                                                           "multipart/alternative, 1.1 text/plain, 1.2 "
                                                                           "text/html, 2 message/rfc822, "
                                                                           "2 multipart/mixed, 2.1 text/plain, 2.2 "
                                                                           "image/png";
    QTest::newRow("attached message with a single body") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 200 )"
        R"((NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" ("charset" "koi8-r") NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL ("attachment" ("filename" "fwd.eml")) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                         << "- multipart/mixed, 1 text/plain, 2 message/rfc822, 2.1 "
                                                            "text/plain";
    // Parts without extension data still get numbers. The pdf ends right after its size, since
    // only text parts carry a line count.
    QTest::newRow("no extension data") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1)("application" "pdf" NIL NIL NIL "base64" 400) "mixed"))")
                                       << "- multipart/mixed, 1 text/plain, 2 application/pdf";
}

void TestMimeStructure::structureNumbers()
{
    QFETCH(QByteArray, structure);
    QFETCH(QString, expected);
    QCOMPARE(outline(structureOf(structure)), expected);
}

void TestMimeStructure::layout_data()
{
    // Plain and HTML columns hold comma-joined fetch ids. Inline images hold Content-IDs without
    // angle brackets. Attachments use the attachmentsText form.
    QTest::addColumn<QByteArray>("structure");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("inlineImages");
    QTest::addColumn<QString>("attachments");

    QTest::newRow("alternative") << kAlternative << "1"
                                 << "2"
                                 << ""
                                 << "";
    // The footer text after the alternative joins both lists, so a reader of either form shows
    // part 2 after its own form: 1.1,2 for plain and 1.2,2 for HTML.
    QTest::newRow("list footer after an alternative") << QByteArray(
        "((" + kAlternative.mid(1, kAlternative.size() - 2)
        + R"()("text" "plain" NIL NIL NIL "7bit" 30 1 NIL ("inline" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                      << "1.1,2"
                                                      << "1.2,2"
                                                      << ""
                                                      << "";
    // The HTML form is a mixed part, and both HTML pieces in it count as HTML. The image between
    // them has a name but no Content-ID, so it is listed, and its 8 base64 bytes count as 6.
    QTest::newRow("alternative whose HTML form is two parts around an image") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)(("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "png" ("name" "a.png") NIL NIL "base64" 8 NIL NIL NIL NIL)("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL) "alternative" NIL NIL NIL NIL))")
                                                                              << "1"
                                                                              << "2.1,2.3"
                                                                              << ""
                                                                              << "2.2|a.png|image/png|6";
    // A named text that is the only part is both the text shown and a listed file. Its size stays
    // 44 because a 7bit size is not converted.
    QTest::newRow("named text alone is the text and stays listed")
        << QByteArray(R"(("text" "plain" ("name" "notes.txt") NIL NIL "7bit" 44 2 NIL NIL NIL NIL))") << "1"
        << ""
        << ""
        << "1|notes.txt|text/plain|44";
    // An empty subtype still yields plain text.
    QTest::newRow("type without subtype is plain text")
        << QByteArray(R"(("text" "" ("charset" "us-ascii") NIL NIL "7bit" 7 1 NIL NIL NIL NIL))") << "1"
        << ""
        << ""
        << "";
    // Expected 732: 1000 encoded bytes in 76-character lines hold 12 CRLF pairs, leaving 976
    // base64 characters, and 976 / 4 * 3 = 732. The file name comes from the disposition's
    // filename, not from the name parameter.
    QTest::newRow("base64 attachment size leaves out the line breaks") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("application" "pdf" ("name" "x.pdf") NIL NIL "base64" 1000 NIL ("attachment" ("filename" "Отчёт.pdf")) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                       << "1"
                                                                       << ""
                                                                       << ""
                                                                       << "2|Отчёт.pdf|application/pdf|732";
    // With neither type nor name, the part is reported as text/plain under the literal default
    // name "Вложение". Its 8bit size of 33 is kept as given.
    QTest::newRow("no name, no type") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("" "" NIL NIL NIL "8bit" 33 NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                      << "1"
                                      << ""
                                      << ""
                                      << "2|Вложение|text/plain|33";
    // The inline png with a Content-ID is embedded and not listed. The jpeg also has a Content-ID
    // but is listed by its name: its 2796203 encoded bytes lose 35848 CRLF pairs, and 2724507 * 3
    // / 4 rounds down to 2043380.
    QTest::newRow("small inline image is embedded, large one listed") << QByteArray(
        R"((("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "png" NIL "<logo@x>" NIL "base64" 2000 NIL ("inline" NIL) NIL NIL)("image" "jpeg" ("name" "big.jpg") "<big@x>" NIL "base64" 2796203 NIL NIL NIL NIL) "related" NIL NIL NIL NIL))")
                                                                      << ""
                                                                      << "1"
                                                                      << "logo@x"
                                                                      << "3|big.jpg|image/jpeg|2043380";
    // The embedded message's file name is its decoded subject plus ".eml". Its 7bit size of 200 is
    // reported unchanged.
    QTest::newRow("an embedded message is listed under its subject") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 200 )"
        R"((NIL "=?UTF-8?B?0J7RgtGH0ZHRgiA=?= =?UTF-8?B?0LfQsCDQvNCw0Lk=?=" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                     << "1"
                                                                     << ""
                                                                     << ""
                                                                     << "2|Отчёт за май.eml|message/rfc822|200";
    // A text reachable only inside an attached message still fills the plain list as 1.1, while
    // previewPart on the same structure returns nothing.
    QTest::newRow("text only inside an attached message") << QByteArray(
        R"((("message" "rfc822" NIL NIL NIL "7bit" 200 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) )"
        R"(("text" "plain" NIL NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                          << "1.1"
                                                          << ""
                                                          << ""
                                                          << "1|s.eml|message/rfc822|200";
    // The first attached message takes its disposition filename. The second has neither subject
    // nor filename, so it falls back to "Вложение.eml". Both sizes, 90 and 80, are reported as
    // given.
    QTest::newRow("embedded message without subject, named by its sender") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 90 )"
        R"((NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL ("attachment" ("filename" "fwd.eml")) NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 80 )"
        R"((NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" NIL NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                           << "1"
                                                                           << ""
                                                                           << ""
                                                                           << "2|fwd.eml|message/"
                                                                              "rfc822|90;3|Вложение.eml|message/"
                                                                              "rfc822|80";
    // A name parameter alone, with no disposition, makes both the text and the pdf attachments.
    // The named text then stays out of the plain list, which holds only part 1.
    QTest::newRow("a named part without disposition is an attachment") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("text" "plain" ("name" "notes.txt") NIL NIL "7bit" 44 2 NIL NIL NIL NIL)("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 8 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                       << "1"
                                                                       << ""
                                                                       << ""
                                                                       << "2|notes.txt|text/"
                                                                          "plain|44;3|a.pdf|application/pdf|6";
    // Having a name does not turn a Content-ID image into a file: it stays inline as "dot", and
    // nothing is listed.
    QTest::newRow("inline image with a name keeps its Content-ID role") << QByteArray(
        R"((("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "gif" ("name" "dot.gif") "<dot>" NIL "base64" 60 NIL NIL NIL NIL) "related" NIL NIL NIL NIL))")
                                                                        << ""
                                                                        << "1"
                                                                        << "dot"
                                                                        << "";
    // An attachment disposition outweighs the Content-ID: there is no inline image, and the part
    // is listed under the default name with its 60 encoded bytes counted as 45.
    QTest::newRow("image with Content-ID but attachment disposition") << QByteArray(
        R"((("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "gif" NIL "<dot>" NIL "base64" 60 NIL ("attachment" NIL) NIL NIL) "related" NIL NIL NIL NIL))")
                                                                      << ""
                                                                      << "1"
                                                                      << ""
                                                                      << "2|Вложение|image/gif|45";
    // Expected 2923: 4000 encoded bytes span 52 lines with 51 CRLF pairs, leaving 3898 characters,
    // and 3898 * 3 / 4 = 2923.5 rounds down. With no text part at all, both text columns are
    // empty.
    QTest::newRow("only an attachment") << QByteArray(
        R"(("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 4000 NIL ("attachment" ("filename" "a.pdf")) NIL NIL))")
                                        << ""
                                        << ""
                                        << ""
                                        << "1|a.pdf|application/pdf|2923";
}

void TestMimeStructure::layout()
{
    QFETCH(QByteArray, structure);
    const BodyPart root = structureOf(structure);
    const BodyLayout l = layoutBody(root);
    // Prints fetchIdOrOne for each part. It returns an empty string when hasPlain or hasHtml says
    // that kind of text is absent, so an expected "" covers both an empty list and a list the
    // layout does not count as shown.
    auto ids = [](const std::vector<const BodyPart *> &parts, bool shown) {
        QStringList out;
        for (const BodyPart *p : parts)
            out << p->fetchIdOrOne();
        return shown ? out.join(QLatin1Char(',')) : QString();
    };
    QTEST(ids(l.plainParts, l.hasPlain()), "plain");
    QTEST(ids(l.htmlParts, l.hasHtml()), "html");
    QStringList images;
    // bareContentId drops the angle brackets, so "<logo@x>" in the structure is compared as
    // "logo@x".
    for (const BodyPart *p : l.inlineImages)
        images << p->bareContentId();
    QTEST(images.join(QLatin1Char(',')), "inlineImages");
    QTEST(attachmentsText(l.attachments), "attachments");
}

void TestMimeStructure::previewPart_data()
{
    QTest::addColumn<QByteArray>("structure");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("hasAttachments");
    // Plain is chosen over HTML, and a message with only text parts reports no attachment.
    QTest::newRow("plain wins over html") << kAlternative << "1" << false;
    QTest::newRow("html only") << QByteArray(
        R"(("text" "html" ("charset" "utf-8") NIL NIL "8bit" 30000 300 NIL NIL NIL NIL))")
                               << "1" << false;
    // The preview is the outer text, not the text inside the attached message. hasAttachmentPart
    // is true because of the message part's attachment disposition.
    QTest::newRow("attached message's text is not the preview beside a text of its own") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 200 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) )"
        R"(("text" "plain" NIL NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                                         << "1" << true;
    QTest::newRow("text only inside an attached message: none") << QByteArray(
        R"((("message" "rfc822" NIL NIL NIL "7bit" 200 (NIL "s" NIL NIL NIL NIL NIL NIL NIL NIL) )"
        R"(("text" "plain" NIL NIL NIL "8bit" 20 2 NIL NIL NIL NIL) 8 NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                << "" << true;
    // A text whose disposition is attachment never becomes the preview, even when it is the only
    // part.
    QTest::newRow("a text attached alone: none")
        << QByteArray(R"(("text" "plain" NIL NIL NIL "base64" 40 1 NIL ("attachment" NIL) NIL NIL))") << "" << true;
    // A name without a disposition keeps the text out of the preview, so the HTML part 2 is
    // chosen. Yet hasAttachmentPart stays false, so the two functions disagree on such a part.
    QTest::newRow("a named text without a disposition is a file") << QByteArray(
        R"((("text" "plain" ("name" "log.txt") NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                                  << "2" << false;
    // An inline disposition outweighs the name, so the named text is the preview.
    QTest::newRow("a named text shown inline is text")
        << QByteArray(R"(("text" "plain" ("name" "a.txt") NIL NIL "7bit" 10 1 NIL ("inline" NIL) NIL NIL))") << "1"
        << false;
    // Plain is preferred even when it comes after the HTML part.
    QTest::newRow("plain after html wins") << QByteArray(
        R"((("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                           << "2" << false;
    QTest::newRow("only a file") << QByteArray(
        R"(("application" "pdf" NIL NIL NIL "base64" 40 NIL ("attachment" NIL) NIL NIL))")
                                 << "" << true;
    QTest::newRow("html after an attached plain text") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1 NIL ("attachment" NIL) NIL NIL)("text" "html" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                       << "2" << true;
    // The disposition is matched without regard to case ("ATTACHMENT"), and the search reaches a
    // nested child. The preview comes from inside the alternative, as 1.1.
    QTest::newRow("attachment at depth") << QByteArray(
        "((" + kAlternative.mid(1, kAlternative.size() - 2)
        + R"()("application" "zip" NIL NIL NIL "base64" 40 NIL ("ATTACHMENT" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))")
                                         << "1.1" << true;
}

void TestMimeStructure::previewPart()
{
    QFETCH(QByteArray, structure);
    const BodyPart root = structureOf(structure);
    // The call is qualified because the slot named previewPart would otherwise hide the free
    // function inside the class scope.
    const BodyPart *p = velmo::previewPart(root);
    QTEST(p ? p->fetchIdOrOne() : QString(), "expected");
    QTEST(hasAttachmentPart(root), "hasAttachments");
}

void TestMimeStructure::envelope()
{
    // The To list opens a group with (NIL NIL "team" NIL), holds bob, closes with an all-NIL
    // marker, then lists carol. The from name is an encoded word, and the address keeps the mixed
    // case of both mailbox and host.
    const ImapFetchResponse f = fetchLine(
        "* 3 FETCH (UID 9 ENVELOPE (\"Tue, 2 Apr 2024 10:00:00 +0300\" \"=?windows-1251?B?0fe48iDn4CDg7/Dl6/w=?=\" "
        "((\"=?UTF-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?=\" NIL \"Ivan\" \"Example.RU\")) NIL NIL "
        "((NIL NIL \"team\" NIL)(\"Bob\" NIL \"bob\" \"b.test\")(NIL NIL NIL NIL)(NIL NIL \"carol\" \"c.test\")) NIL "
        "NIL "
        "\"<parent@x>\" \" <id@x> \"))\r\n");
    const auto e = parseEnvelope(*f.value("ENVELOPE"));
    QVERIFY(e);
    // 10:00 at +0300 is 07:00 UTC, given in milliseconds since the epoch.
    QCOMPARE(e->date, std::optional<qint64>(Q_INT64_C(1712041200000)));
    QCOMPARE(e->subject, std::optional<QString>(QStringLiteral("Счёт за апрель")));
    QCOMPARE(e->from.size(), 1);
    QCOMPARE(e->from[0].name, QStringLiteral("Иван Петров"));
    QCOMPARE(e->from[0].address(), QStringLiteral("Ivan@Example.RU"));
    // A NIL reply-to gives an empty list here, not a copy of the sender.
    QVERIFY(e->replyTo.isEmpty());
    QCOMPARE(e->to.size(), 2); // group markers dropped, members kept
    QCOMPARE(e->to[0].address(), QStringLiteral("bob@b.test"));
    QCOMPARE(e->to[1].address(), QStringLiteral("carol@c.test"));
    QCOMPARE(e->inReplyTo, std::optional<QString>(QStringLiteral("<parent@x>")));
    // The envelope keeps Message-ID raw, spaces included. The summary trims it later:
    // summaryFields expects id=<id@x> from the same " <id@x> ".
    QCOMPARE(e->messageId, std::optional<QString>(QStringLiteral(" <id@x> ")));

    // A list too short to be an envelope yields nullopt rather than a partly filled envelope.
    QVERIFY(!parseEnvelope(ImapValue::list({ImapValue::string("x")})));
}

void TestMimeStructure::envelopePlaceholders()
{
    // Dovecot's stand-ins for a missing domain or local part, and a NIL host outside a group.
    const ImapFetchResponse f =
        fetchLine("* 3 FETCH (UID 9 ENVELOPE (NIL \"s\" ((\"Ivan\" NIL \"ivan\" \"MISSING_DOMAIN\")) NIL ((NIL NIL "
                  "\"help\" \"MISSING_DOMAIN\")) "
                  "((NIL NIL \"team\" NIL)(NIL NIL \"MISSING_MAILBOX\" \"MISSING_DOMAIN\")(\"G\" NIL \"group\" "
                  "NIL)(NIL NIL \"m\" \"x.test\")(NIL NIL NIL NIL)) "
                  "NIL NIL NIL NIL))\r\n");
    // The message is built from the response without checking the optional, so this row relies on
    // FetchedMessage::from succeeding.
    const auto m = FetchedMessage::from(f);
    // The empty preview and fetch time 0 do not matter here; only the address fields are checked.
    const MailSummary s = MailSummary::fromMimeMessage(*m, QString(), 0);
    // The placeholder domain leaves the sender with no address, only the name Ivan.
    QCOMPARE(s.from, MailContact(QString(), QStringLiteral("Ivan")));
    // The reply-to's only mailbox has a placeholder domain, so there is no reply-to at all rather
    // than an empty contact.
    QVERIFY(!s.replyTo); // nothing to reply to
    QCOMPARE(
        s.to,
        (QList<MailContact>{MailContact(QString(), QStringLiteral("team")), MailContact(QStringLiteral("m@x.test"))}));
}

void TestMimeStructure::wholeMessage_data()
{
    QTest::addColumn<QByteArray>("structure");
    QTest::addColumn<bool>("whole");
    // The rows that expect true each have a text part of size 0 and 0 lines. The row "multipart
    // without extension data" has no boundary parameter either, yet is false because its parts
    // have content.
    QTest::newRow("all read as header") << QByteArray(
        R"(("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 0 0 NIL NIL NIL NIL))")
                                        << true;
    QTest::newRow("a text") << QByteArray(
        R"(("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 1 NIL NIL NIL NIL))")
                            << false;
    QTest::newRow("multipart without boundary") << QByteArray(
        R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 0 0 NIL NIL NIL NIL) "mixed" NIL NIL NIL NIL))")
                                                << true;
    QTest::newRow("multipart without extension data") << QByteArray(
        R"((("text" "plain" NIL NIL NIL "7bit" 10 1)("application" "pdf" NIL NIL NIL "base64" 400) "mixed"))")
                                                      << false;
    QTest::newRow("boundary never found") << QByteArray(
        R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 0 0 NIL NIL NIL NIL) "mixed" ("boundary" "zz") NIL NIL NIL))")
                                          << true;
    QTest::newRow("ordinary multipart") << kAlternative << false;
}

void TestMimeStructure::wholeMessage()
{
    QFETCH(QByteArray, structure);
    QTEST(showsWholeMessage(structureOf(structure)), "whole");
}

void TestMimeStructure::deepStructures()
{
    // Wraps one text part in the given number of mixed levels. Each level adds one component to
    // the text's fetch id.
    auto nested = [](int levels) {
        QByteArray s = R"(("text" "plain" NIL NIL NIL "7bit" 5 1 NIL NIL NIL NIL))";
        for (int i = 0; i < levels; ++i)
            s = '(' + s + " \"mixed\" NIL NIL NIL NIL)";
        return s;
    };
    // As deep as Dovecot goes: read whole.
    const BodyPart hundred = structureOf(nested(100));
    QCOMPARE(layoutBody(hundred).plainParts.size(), size_t(1));
    // 100 levels put the text 100 components deep, so its id has 99 dots.
    QCOMPARE(layoutBody(hundred).plainParts[0]->fetchId.count(QLatin1Char('.')), 99);
    // Far deeper: refused, without taking the response (or the connection) with it.
    const ImapFetchResponse f = fetchLine("* 1 FETCH (UID 1 BODYSTRUCTURE " + nested(5000) + " FLAGS (\\Seen))\r\n");
    QVERIFY(!parseBodyStructure(*f.value("BODYSTRUCTURE")));
    QVERIFY(f.hasFlag("\\Seen"));
    const auto m = FetchedMessage::from(f);
    // FetchedMessage is still built, with its structure left empty, so the message itself is not
    // lost.
    QVERIFY(m && !m->structure);
}

void TestMimeStructure::parameters_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("name") << QByteArray("report.pdf") << "report.pdf";
    // An RFC 2231 extended value: charset, an empty language, then percent-escaped bytes decoded
    // in that charset.
    QTest::newRow("rfc2231") << QByteArray("filename*") << QByteArray("utf-8''%D0%9E%D1%82%D1%87%D1%91%D1%82.pdf")
                             << "Отчёт.pdf";
    QTest::newRow("rfc2231 windows-1251 with language")
        << QByteArray("filename*") << QByteArray("windows-1251'ru'%D1%F7%E5%F2.txt") << "Счет.txt";
    QTest::newRow("rfc2047 in a quoted value")
        << QByteArray("name") << QByteArray("=?UTF-8?B?0J7RgtGH0ZHRgi5wZGY=?=") << "Отчёт.pdf";
    QTest::newRow("raw utf-8") << QByteArray("name") << QByteArray("Отчёт.pdf") << "Отчёт.pdf";
    // With an empty charset and language, the value after the two quotes is returned as it stands.
    QTest::newRow("rfc2231 without a charset")
        << QByteArray("boundary*") << QByteArray("''EeQfGwPcQSOJBaQU") << "EeQfGwPcQSOJBaQU";
    // The percent escapes %51 and %3D are undone, while the plain '_' is kept.
    QTest::newRow("rfc2231 us-ascii, escaped")
        << QByteArray("boundary*") << QByteArray("us-ascii'en'Ee%51f%3D_") << "EeQf=_";
    // Raw 8-bit bytes that are not UTF-8 come back as the expected windows-1251 text.
    QTest::newRow("raw windows-1251") << QByteArray("name") << QByteArray("\xd1\xf7\xe5\xf2.txt") << "Счет.txt";
    // Quotes and backslashes inside the value are kept literally, with no unescaping.
    QTest::newRow("quote and backslash") << QByteArray("name") << QByteArray("a \"b\" \\c") << "a \"b\" \\c";
}

void TestMimeStructure::parameters()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    const auto params = mime::decodeParameters({{name, value}});
    // The lookup key drops the '*' and lowercases the name, so "filename*" is read back as
    // "filename", the key decodeParameters is expected to store under.
    const QString key = QString::fromLatin1(name).remove(QLatin1Char('*')).toLower();
    QTEST(params.value(key), "expected");
}

void TestMimeStructure::headerText_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << QByteArray("Hello") << "Hello";
    QTest::newRow("b utf-8") << QByteArray("=?UTF-8?B?0J/RgNC40LLQtdGC?=") << "Привет";
    QTest::newRow("q windows-1251") << QByteArray("=?windows-1251?Q?=CF=F0=E8=E2=E5=F2?= world") << "Привет world";
    QTest::newRow("adjacent words join") << QByteArray("=?UTF-8?Q?a?= =?UTF-8?Q?b?=") << "ab";
    QTest::newRow("raw utf-8") << QByteArray("Счёт за апрель") << "Счёт за апрель";
    QTest::newRow("raw windows-1251") << QByteArray("\xd1\xf7\xe5\xf2") << "Счет";
    // Builds a B-encoded word of the text in the given charset, so rows can state readable text
    // instead of base64.
    auto b = [](const QString &text, const QByteArray &charset = "UTF-8") {
        QStringEncoder encoder(charset.constData());
        return "=?" + charset + "?B?" + QByteArray(encoder.encode(text)).toBase64() + "?=";
    };
    // Each word ends in base64 padding, so the words must be decoded one by one. The space inside
    // the first word is kept, while the whitespace between the words is dropped.
    QTest::newRow("padded word, then another") << QByteArray("=?UTF-8?B?UmF6IA==?= =?UTF-8?B?RHZh?=") << "Raz Dva";
    // A fold (CRLF plus a space) between words counts as whitespace between words and vanishes
    // too.
    QTest::newRow("three padded words") << b(QStringLiteral("Раз ")) + " " + b(QStringLiteral("Два ")) + "\r\n "
            + b(QStringLiteral("Три")) << "Раз Два Три";
    // Words with their padding left off are still accepted.
    QTest::newRow("unpadded words") << QByteArray("=?UTF-8?B?UmF6IA?= =?UTF-8?B?RHZh?=") << "Raz Dva";
    QTest::newRow("b and q mixed") << b(QStringLiteral("Счёт "))
            + " =?utf-8?q?=E2=84=96_5?= " + b(QStringLiteral(" оплачен"))
                                   << "Счёт № 5 оплачен";
    // Adjacent words in different charsets each decode in their own charset.
    QTest::newRow("two charsets") << b(QStringLiteral("Привет, "), "KOI8-R") + " "
            + b(QStringLiteral("мир"), "windows-1251")
                                  << "Привет, мир";
    // The 6 bytes of three two-byte characters are split in the middle of a character across two
    // words. Only joining the bytes of adjacent same-charset words before decoding gives "Раз".
    QTest::newRow("a character split across two words") << "=?UTF-8?B?" + QByteArray("\xd0\xa0\xd0").toBase64()
            + "?= =?UTF-8?B?" + QByteArray("\xb0\xd0\xb7").toBase64() + "?="
                                                        << "Раз";
    // Ordinary text between encoded words keeps the spaces around it.
    QTest::newRow("text between words stays") << QByteArray("=?UTF-8?Q?a?= and =?UTF-8?Q?b?=") << "a and b";
    // A language suffix after '*' in the charset is ignored.
    QTest::newRow("language suffix") << QByteArray("=?UTF-8*ru?Q?=D0=94=D0=B0?=") << "Да";
    // An unknown charset does not discard the word: its bytes are read as 8-bit text, and being
    // UTF-8 here they come back intact.
    QTest::newRow("unknown charset read as 8-bit text")
        << b(QStringLiteral("Раз")).replace("UTF-8", "x-unknown") << "Раз";
    // An unknown encoding letter and a word with no closing "?=" are both left untouched.
    QTest::newRow("not an encoded word") << QByteArray("=?UTF-8?X?abc?= =?UTF-8?B?abc")
                                         << "=?UTF-8?X?abc?= =?UTF-8?B?abc";
    // Bytes the declared charset cannot read are U+FFFD; no other charset is guessed for them.
    const QString bad(QChar::ReplacementCharacter);
    // The three bytes of this word cannot be read as UTF-8, and each gives its own U+FFFD.
    QTest::newRow("undecodable bytes in a utf-8 word") << QByteArray("=?UTF-8?B?////?=") << bad + bad + bad;
    QTest::newRow("one broken byte among good ones")
        << QByteArray("=?utf-8?Q?=D0=94=FF=D0=B0?=") << QStringLiteral("Д") + bad + QStringLiteral("а");
    // Four windows-1251 bytes under a UTF-8 label give four replacement characters, not a
    // windows-1251 reading.
    QTest::newRow("windows-1251 bytes labelled utf-8")
        << b(QStringLiteral("Счет"), "windows-1251").replace("windows-1251", "UTF-8") << bad + bad + bad + bad;
}

void TestMimeStructure::headerText()
{
    QFETCH(QByteArray, raw);
    QTEST(mime::decodeHeaderText(raw), "expected");
}

void TestMimeStructure::manyEncodedWords()
{
    // 100 KB of words, every one padded: all of them come back, joined.
    QByteArray raw;
    QString expected;
    // Appends folded encoded words until the input reaches 100 KiB. The trailing space of each
    // word survives decoding, so the expected text is the words concatenated.
    for (int i = 0; raw.size() < 100 * 1024; ++i) {
        const QString word = QStringLiteral("Слово%1 ").arg(i % 10);
        raw += "=?UTF-8?B?" + word.toUtf8().toBase64() + "?=\r\n ";
        expected += word;
    }
    // Removes the final "\r\n " so the input does not end in a fold.
    raw.chop(3); // the last fold
    QCOMPARE(mime::decodeHeaderText(raw), expected);
    // Names and file names take the same way.
    QCOMPARE(mime::decodePhrase("\"=?UTF-8?B?UmF6IA==?= =?UTF-8?B?RHZh?=\""), QStringLiteral("Raz Dva"));
    // Backslash escapes are removed and the run of two spaces becomes one.
    QCOMPARE(mime::decodePhrase("\"Smith,  \\\"J\\\"\""), QStringLiteral("Smith, \"J\""));
    // A parameter value made of two encoded words decodes as one joined file name.
    QCOMPARE(mime::decodeParameters({{"name", "=?UTF-8?B?0J7RgtGH0ZHRgiA=?= =?UTF-8?B?MjAyNC5wZGY=?="}})
                 .value(QStringLiteral("name")),
             QStringLiteral("Отчёт 2024.pdf"));
}

void TestMimeStructure::dates_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("internal");
    // -1 stands for nullopt and matches value_or(-1) in dates().
    QTest::addColumn<qint64>("expected"); // -1: none
    // Every valid row names the same instant, so one expected value serves all of them, e.g.
    // 07:00:00 GMT equals 10:00:00 +0300.
    QTest::newRow("rfc 5322") << QByteArray("Tue, 2 Apr 2024 10:00:00 +0300") << false << Q_INT64_C(1712041200000);
    QTest::newRow("no weekday, named zone")
        << QByteArray("2 Apr 2024 07:00:00 GMT") << false << Q_INT64_C(1712041200000);
    QTest::newRow("garbage") << QByteArray("not a date") << false << Q_INT64_C(-1);
    QTest::newRow("internal") << QByteArray("02-Apr-2024 10:00:00 +0300") << true << Q_INT64_C(1712041200000);
    // The internal-date form with a space-padded day parses the same as the two-digit form.
    QTest::newRow("internal, padded day")
        << QByteArray(" 2-Apr-2024 07:00:00 +0000") << true << Q_INT64_C(1712041200000);
    QTest::newRow("internal, bad month") << QByteArray("02-Foo-2024 10:00:00 +0300") << true << Q_INT64_C(-1);
    // A zone name is refused in the internal form, although the RFC 5322 row with GMT is accepted.
    QTest::newRow("internal, bad zone") << QByteArray("02-Apr-2024 10:00:00 MSK") << true << Q_INT64_C(-1);
}

void TestMimeStructure::dates()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, internal);
    QFETCH(qint64, expected);
    // The internal flag selects parseInternalDate for the IMAP INTERNALDATE form and
    // mime::parseDate for header dates.
    const std::optional<qint64> got = internal ? parseInternalDate(text) : mime::parseDate(text);
    QCOMPARE(got.value_or(-1), expected);
}

void TestMimeStructure::fetchIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("1.2.3") << "1.2.3" << true;
    QTest::newRow("empty") << "" << false;
    // Only dot-separated runs of digits pass; an empty id, a trailing dot or a section word are
    // refused.
    QTest::newRow("trailing dot") << "1." << false;
    QTest::newRow("section word") << "1.MIME" << false;
    // A closing bracket or a line break would end a BODY[...] section or a command line if such an
    // id were written into one, so both are refused.
    QTest::newRow("injection") << "1] BODY[]" << false;
    QTest::newRow("line break") << "1\r\nA1 LOGOUT" << false;
    // U+0661 is a digit to Unicode but is refused, so only ASCII digits count.
    QTest::newRow("arabic-indic digit") << QStringLiteral("\u0661") << false;
}

void TestMimeStructure::fetchIds()
{
    QFETCH(QString, id);
    QTEST(isValidFetchId(id), "valid");
}

void TestMimeStructure::localNumbersMatchServerRules()
{
    // Numbers of a locally parsed message follow the same rules as the server's.
    const QByteArray raw =
        "From: a@b\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=out\r\n\r\n"
        "--out\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n"
        "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
        "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n--alt--\r\n"
        "--out\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n"
        "From: c@d\r\nSubject: inner\r\n\r\ninner text\r\n"
        "--out\r\nContent-Type: application/octet-stream; name=\"=?UTF-8?B?0KTQsNC50Ls=?=\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--out--\r\n";
    const MimeMessage m = MimeMessage::parse(raw);
    // A locally parsed message is numbered as a server would number it: the root gets no number,
    // and the attached message's single body is 2.1.
    QCOMPARE(outline(m.structure()),
             QStringLiteral("- multipart/mixed, 1 multipart/alternative, 1.1 text/plain, "
                            "1.2 text/html, 2 message/rfc822, 2.1 text/plain, 3 application/octet-stream"));
    const BodyLayout l = layoutBody(m.structure());
    // Locally parsed parts carry their decoded content, so the first plain part holds "plain".
    QCOMPARE(l.plainParts.front()->content.value_or(QByteArray()), QByteArray("plain"));
    // The embedded message counts its bytes as the server does: as it stands, up to the boundary's line break.
    QCOMPARE(attachmentsText(l.attachments),
             QStringLiteral("2|inner.eml|message/rfc822|39;3|Файл|application/octet-stream|3"));
    QCOMPARE(m.header("Subject"), std::optional<QString>(QStringLiteral("s")));

    // A message without a Content-Type is a single text/plain part numbered 1.
    const MimeMessage single = MimeMessage::parse("Subject: x\r\n\r\nbody\r\n");
    QCOMPARE(outline(single.structure()), QStringLiteral("1 text/plain"));
}

void TestMimeStructure::fetchSpec()
{
    // The 24 header names the summary asks for, in the order the spec lists them.
    const QByteArray headers =
        "LIST-UNSUBSCRIBE LIST-ID PRECEDENCE AUTO-SUBMITTED X-SPAM-FLAG X-SPAM-STATUS X-SPAM "
        "X-YANDEX-SPAM FEEDBACK-ID IN-REPLY-TO REFERENCES X-MC-USER X-MAILCHIMP-CAMPAIGN X-CAMPAIGN "
        "X-CAMPAIGNID X-CAMPAIGN-ID X-MAILGUN-TAG X-SG-EID X-SES-OUTGOING X-UNISENDER-MESSAGE-ID "
        "X-SENDSAY-ID X-SENDPULSE-ID X-MINDBOX-MESSAGE X-DASHAMAIL-ID";
    // BODY.PEEK fetches the header fields without setting \Seen, as IMAP defines it.
    QCOMPARE(summaryFetchSpec(false),
             "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (" + headers + ")])");
    // Passing true adds X-GM-LABELS and X-GM-THRID just before the header section, leaving the
    // rest of the spec the same.
    QCOMPARE(summaryFetchSpec(true),
             "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE X-GM-LABELS X-GM-THRID "
             "BODY.PEEK[HEADER.FIELDS ("
                 + headers + ")])");
    // The count matches the 24 names listed above.
    QCOMPARE(signalHeaderNames().size(), 24);
}

void TestMimeStructure::summaryFields_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");

    // The subject is padded with spaces, the from name is quoted with escaped quotes, and the from
    // address is in mixed case while the reply-to is lowercase.
    const QByteArray env =
        "ENVELOPE (\"Tue, 2 Apr 2024 10:00:00 +0300\" \" Subj \" ((\"\\\"Ann\\\"\" NIL \"Ann\" \"A.test\")) NIL "
        "((NIL NIL \"ann\" \"a.test\")) ((NIL NIL \"me\" \"m.test\")) NIL NIL \"<p@x>\" \" <id@x> \")";
    // The envelope date beats the INTERNALDATE. The email is lowercased, the quotes leave the
    // name, and the subject and Message-ID are trimmed. The thread comes from In-Reply-To. The
    // reply-to is still reported even though it differs from the sender only in case.
    QTest::newRow("envelope first, reply-to differs only in case")
        << QByteArray(
               "* 1 FETCH (UID 5 FLAGS (\\Seen \\Answered) INTERNALDATE \"01-Jan-2020 00:00:00 +0000\" RFC822.SIZE 321 "
               + env + " BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL NIL NIL NIL))\r\n")
        << "uid=5 from=ann@a.test/Ann to=me@m.test cc= replyTo=ann@a.test subject=Subj date=1712041200000 "
           "seen=1 flagged=0 answered=1 att=0 size=321 id=<id@x> irt=<p@x> thread=<p@x> headers= labels=";
    const QByteArray same =
        "ENVELOPE (NIL NIL ((NIL NIL \"x\" \"y.test\")) NIL ((NIL NIL \"x\" \"y.test\")) NIL NIL NIL NIL NIL)";
    // A reply-to equal to the sender gives "-". The INTERNALDATE supplies the date because the
    // envelope date is NIL.
    QTest::newRow("internal date when the envelope has none; reply-to equal to sender")
        << QByteArray("* 1 FETCH (UID 6 INTERNALDATE \"02-Apr-2024 07:00:00 +0000\" " + same + ")\r\n")
        << "uid=6 from=x@y.test to= cc= replyTo=- subject= date=1712041200000 seen=0 flagged=0 answered=0 att=0 size=0 "
           "id=- irt=- thread=- headers= labels=";
    // List-ID appears twice, References is folded over two lines, X-Empty has no value, and Date
    // is present.
    const QByteArray block = "List-ID: <one.list>\r\nReferences: <r1@x>\r\n <r2@x>\r\nList-ID: <two.list>\r\n"
                             "X-Empty:\r\nDate: 2 Apr 2024 07:00:00 GMT\r\n\r\n";
    QTest::newRow("date header, threading headers, repeated signal header keeps the last")
        << QByteArray("* 1 FETCH (UID 7 " + same + " BODY[HEADER.FIELDS (LIST-ID REFERENCES)] {"
                      + QByteArray::number(block.size()) + "}\r\n" + block + ")\r\n")
        << "uid=7 from=x@y.test to= cc= replyTo=- subject= date=1712041200000 seen=0 flagged=0 answered=0 att=0 size=0 "
           "id=- irt=- thread=<r1@x> headers=date:2 Apr 2024 07:00:00 GMT|list-id:<two.list>|references:<r1@x> <r2@x> "
           "labels=";
    // The thread is "gm:" plus the X-GM-THRID number, the labels keep their order, and att=1 comes
    // from the attachment disposition. With no date anywhere, the fetch time of 42 is used.
    QTest::newRow("nothing gives a date: the fetch time; gmail thread and labels")
        << QByteArray(
               "* 1 FETCH (UID 8 X-GM-THRID 1278455344230334865 X-GM-LABELS (\\Important \"Work\") " + same
               + " BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL NIL NIL NIL)(\"application\" "
                 "\"pdf\" NIL NIL NIL \"base64\" 8 NIL (\"attachment\" NIL) NIL NIL) \"mixed\" NIL NIL NIL NIL))\r\n")
        << "uid=8 from=x@y.test to= cc= replyTo=- subject= date=42 seen=0 flagged=0 answered=0 att=1 size=0 "
           "id=- irt=- thread=gm:1278455344230334865 headers= labels=\\Important,Work";
    // With no envelope the sender is empty, every other field takes its default, and the date is
    // again the fetch time.
    QTest::newRow("no envelope at all") << QByteArray("* 1 FETCH (UID 9)\r\n")
                                        << "uid=9 from= to= cc= replyTo=- subject= date=42 seen=0 flagged=0 answered=0 "
                                           "att=0 size=0 id=- irt=- thread=- headers= labels=";
}

void TestMimeStructure::summaryFields()
{
    QFETCH(QByteArray, line);
    const auto m = FetchedMessage::from(fetchLine(line));
    QVERIFY(m);
    // The preview "p" and the fetch time 42 are passed in; the rows expect them back as the
    // preview and, where nothing else gives a date, as the date.
    const MailSummary s = MailSummary::fromMimeMessage(*m, QStringLiteral("p"), 42);
    auto contact = [](const MailContact &c) {
        // Prints the email, plus "/name" only when a name is set.
        return c.email() + (c.name() ? QLatin1Char('/') + *c.name() : QString());
    };
    auto contacts = [&](const QList<MailContact> &l) {
        QStringList out;
        for (const MailContact &c : l)
            out << contact(c);
        return out.join(QLatin1Char(','));
    };
    // Prints "-" for an unset optional, so the expected text can tell an unset value from an empty
    // one.
    auto opt = [](const std::optional<QString> &s) { return s ? *s : QStringLiteral("-"); };
    QStringList headers;
    // The headers are printed in the container's iteration order, which the expected text fixes as
    // date, list-id, references.
    for (auto it = s.signalHeaders.constBegin(); it != s.signalHeaders.constEnd(); ++it)
        headers << it.key() + QLatin1Char(':') + it.value();
    // Builds one line per message in the same field order as the expected strings, so a single
    // QTEST shows every differing field.
    const QString got = QStringLiteral("uid=%1 from=%2 to=%3 cc=%4 replyTo=%5 subject=%6 date=%7 seen=%8 flagged=%9 ")
                            .arg(s.uid)
                            .arg(contact(s.from), contacts(s.to), contacts(s.cc),
                                 s.replyTo ? contact(*s.replyTo) : QStringLiteral("-"), s.subject)
                            .arg(s.date)
                            .arg(int(s.seen))
                            .arg(int(s.flagged))
        + QStringLiteral("answered=%1 att=%2 size=%3 id=%4 irt=%5 thread=%6 headers=%7 labels=%8")
              .arg(int(s.answered))
              .arg(int(s.hasAttachments))
              .arg(s.size)
              .arg(opt(s.messageId), opt(s.inReplyTo), opt(s.threadId), headers.join(QLatin1Char('|')),
                   s.labels.join(QLatin1Char(',')));
    QTEST(got, "expected");
    // The preview is taken as passed, not derived from the message.
    QCOMPARE(s.preview, QStringLiteral("p"));
}

void TestMimeStructure::malformedStructures_data()
{
    QTest::addColumn<QByteArray>("structure");
    // Rows covering a part cut short, an empty list, a child too short to be a part, and a bare
    // atom where a list is needed. Each must make parseBodyStructure fail.
    QTest::newRow("too short") << QByteArray(R"(("text" "plain"))");
    QTest::newRow("empty") << QByteArray("()");
    QTest::newRow("bad child") << QByteArray(R"((("text") "mixed"))");
    QTest::newRow("atom") << QByteArray("NIL");
}

void TestMimeStructure::malformedStructures()
{
    QFETCH(QByteArray, structure);
    const ImapFetchResponse f = fetchLine("* 1 FETCH (UID 1 BODYSTRUCTURE " + structure + ")\r\n");
    QVERIFY(!parseBodyStructure(*f.value("BODYSTRUCTURE")));
}

void TestMimeStructure::base64SizeIsTheFiles_data()
{
    QTest::addColumn<int>("bytes");
    // 0 gives an empty body. 57 bytes fill exactly one 76-character line and 58 spill into a
    // second. 114 fills two full lines, and the larger sizes span many lines.
    for (const int n : {0, 1, 2, 3, 57, 58, 114, 86'002, 3'000'000})
        QTest::newRow(qPrintable(QString::number(n))) << n;
}

void TestMimeStructure::base64SizeIsTheFiles()
{
    // The part as mail programs write it: 76 characters a line, CRLF between the lines (the
    // break before the boundary belongs to the boundary).
    QFETCH(int, bytes);
    const QByteArray encoded = QByteArray(bytes, 'x').toBase64();
    QByteArray body;
    // A CRLF goes only between lines, never after the last one.
    for (qsizetype at = 0; at < encoded.size(); at += 76) {
        if (at > 0)
            body += "\r\n";
        body += encoded.mid(at, 76);
    }
    // Only the encoded length is passed, line breaks included, so the function has to work out the
    // file size from the length alone.
    const qint64 size = base64DecodedSize(body.size());
    // The padding is all that is left to guess.
    QVERIFY2(size >= bytes && size <= bytes + 2, qPrintable(QString::number(size)));
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestMimeStructure)
#include "test_mime_structure.moc"
