// The response parser, the framer, command building and its wire form, sequence sets, IMAP dates and
// modified UTF-7: pure logic, no sockets.
#include "quillbase/imap/imap_command.h"
#include "quillbase/imap/imap_date.h"
#include "quillbase/imap/imap_envelope.h"
#include "quillbase/imap/imap_parser.h"
#include "quillbase/imap/imap_sequence_set.h"
#include "quillbase/imap/modified_utf7.h"

#include <QTimeZone>

#include <QTest>

using namespace velmo;

// Tests the IMAP wire layer without sockets. ImapResponseFramer cuts an incoming byte stream into
// whole responses, keeping literal bytes intact, reading large literals aside, and enforcing size
// limits while tracking peak memory. parseImapResponse turns a line or a framed response into
// kind, tag, name, response code, text and data values, and ImapFetchResponse reads items, flags
// and body sections out of a parsed FETCH. In the framer tests data passes framer → parser → fetch
// response. ImapCommand builds commands and encodes them into segments cut at synchronising
// literals, and helpers for sequence sets, date-times and modified UTF-7 are compared with fixed
// wire forms. Only dateTimes touches shared state: the default QLocale, which it restores.
class TestImapParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesValues_data();
    void parsesValues();
    void statusResponses_data();
    void statusResponses();
    void literalsAreRawBytes();
    void fetchItems();
    void bodySections_data();
    void bodySections();
    void gmailItems();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void deepNestingIsKeptRaw();
    void framerSplitsAnywhere();
    void framerKeepsLiteralBytes();
    void framerTextLineEndingInBraceIsNoLiteral();
    void framerRefusesHugeLiteral();
    void framerReadsLargeLiteralsAside();
    void framerHoldsALargeLiteralOnce();
    void framerBounds_data();
    void framerBounds();
    void asideLiteralWhereNoneIsAnnounced();
    void modifiedUtf7_data();
    void modifiedUtf7();
    void modifiedUtf7Lenient();
    void commandArguments_data();
    void commandArguments();
    void commandRefusesLineBreaksInTokens();
    void sequenceSets_data();
    void sequenceSets();
    void dateTimes_data();
    void dateTimes();
    void commandWireForm_data();
    void commandWireForm();
};

void TestImapParser::parsesValues_data()
{
    // The values written back show what the parser keeps: the data after the response name and any
    // message number, each value rendered by toWire and joined with single blanks.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("wire"); // data values written back
    QTest::newRow("atoms and numbers") << QByteArray("* SEARCH 2 84 882\r\n") << QByteArray("2 84 882");
    QTest::newRow("capability") << QByteArray("* CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN\r\n")
                                << QByteArray("IMAP4rev1 IDLE AUTH=PLAIN");
    QTest::newRow("quoted with escapes") << QByteArray("* LIST (\\Noselect) \"/\" \"a \\\"b\\\" \\\\c\"\r\n")
                                         << QByteArray("(\\Noselect) \"/\" \"a \\\"b\\\" \\\\c\"");
    // A lower-case nil is read as NIL and written back upper-case.
    QTest::newRow("nil any case") << QByteArray("* LIST () nil NIL\r\n") << QByteArray("() NIL NIL");
    // An ordinary list is rebuilt from its parts, so a blank appears between ")(" when written
    // back.
    QTest::newRow("nested lists without blanks")
        << QByteArray("* 1 FETCH (X-LISTS ((\"text\" \"plain\" NIL)(\"text\" \"html\" NIL) \"alternative\"))\r\n")
        << QByteArray("(X-LISTS ((\"text\" \"plain\" NIL) (\"text\" \"html\" NIL) \"alternative\"))");
    // The same bytes under BODYSTRUCTURE come back unchanged, blanks and all, because that item is
    // kept as the bytes the server wrote.
    QTest::newRow("a body structure stays as written")
        << QByteArray("* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL)(\"text\" \"html\" NIL) \"alternative\"))\r\n")
        << QByteArray("(BODYSTRUCTURE ((\"text\" \"plain\" NIL)(\"text\" \"html\" NIL) \"alternative\"))");
    QTest::newRow("empty quoted") << QByteArray("* LIST (\\HasNoChildren) NIL \"\"\r\n")
                                  << QByteArray("(\\HasNoChildren) NIL \"\"");
    // A section with brackets, blanks and a parenthesised list stays one value.
    QTest::newRow("section atom") << QByteArray("* 3 FETCH (BODY[HEADER.FIELDS (LIST-ID X-SPAM)] \"x\")\r\n")
                                  << QByteArray("(BODY[HEADER.FIELDS (LIST-ID X-SPAM)] \"x\")");
    QTest::newRow("partial origin") << QByteArray("* 3 FETCH (BODY[1]<0> \"abc\")\r\n")
                                    << QByteArray("(BODY[1]<0> \"abc\")");
    // A bare LF ends the line just as CRLF does.
    QTest::newRow("bare LF") << QByteArray("* SEARCH 1\n") << QByteArray("1");
    // 8-bit bytes inside a quoted string pass through untouched.
    QTest::newRow("8-bit quoted") << QByteArray("* LIST () \"/\" \"Почта\"\r\n") << QByteArray("() \"/\" \"Почта\"");
}

void TestImapParser::parsesValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, wire);
    const ImapResponse r = parseImapResponse(line);
    QCOMPARE(r.kind, ImapResponseKind::Untagged);
    QByteArrayList parts;
    for (const ImapValue &v : r.data)
        parts << v.toWire();
    QCOMPARE(parts.join(' '), wire);
}

void TestImapParser::statusResponses_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("name");
    // The response code as toWire gives it: NIL when absent, and a parenthesised list in place of
    // the brackets when present.
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("tagged ok") << QByteArray("V0001 OK LOGIN completed\r\n") << int(ImapResponseKind::Tagged)
                               << QByteArray("V0001") << QByteArray("OK") << QByteArray("NIL")
                               << QStringLiteral("LOGIN completed");
    QTest::newRow("no without text") << QByteArray("V0002 NO\r\n") << int(ImapResponseKind::Tagged)
                                     << QByteArray("V0002") << QByteArray("NO") << QByteArray("NIL") << QString();
    // The status name is upper-cased to BAD; the tag keeps the case it was written in.
    QTest::newRow("lower-case status") << QByteArray("a1 bad oops\r\n") << int(ImapResponseKind::Tagged)
                                       << QByteArray("a1") << QByteArray("BAD") << QByteArray("NIL")
                                       << QStringLiteral("oops");
    QTest::newRow("uidvalidity") << QByteArray("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n")
                                 << int(ImapResponseKind::Untagged) << QByteArray() << QByteArray("OK")
                                 << QByteArray("(UIDVALIDITY 3857529045)") << QStringLiteral("UIDs valid");
    QTest::newRow("permanentflags") << QByteArray("* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n")
                                    << int(ImapResponseKind::Untagged) << QByteArray() << QByteArray("OK")
                                    << QByteArray("(PERMANENTFLAGS (\\Deleted \\Seen \\*))")
                                    << QStringLiteral("Limited");
    QTest::newRow("code without text") << QByteArray("V3 OK [READ-ONLY]\r\n") << int(ImapResponseKind::Tagged)
                                       << QByteArray("V3") << QByteArray("OK") << QByteArray("(READ-ONLY)")
                                       << QString();
    QTest::newRow("trycreate") << QByteArray("V4 NO [TRYCREATE] No such mailbox\r\n") << int(ImapResponseKind::Tagged)
                               << QByteArray("V4") << QByteArray("NO") << QByteArray("(TRYCREATE)")
                               << QStringLiteral("No such mailbox");
    // In a status response a trailing {5} is part of the text, not a literal announcement.
    QTest::newRow("text with braces is text")
        << QByteArray("* OK see {5}\r\n") << int(ImapResponseKind::Untagged) << QByteArray() << QByteArray("OK")
        << QByteArray("NIL") << QStringLiteral("see {5}");
    // A continuation has no tag and no name, only text.
    QTest::newRow("continuation") << QByteArray("+ idling\r\n") << int(ImapResponseKind::Continuation) << QByteArray()
                                  << QByteArray() << QByteArray("NIL") << QStringLiteral("idling");
    QTest::newRow("bare continuation") << QByteArray("+\r\n") << int(ImapResponseKind::Continuation) << QByteArray()
                                       << QByteArray() << QByteArray("NIL") << QString();
    QTest::newRow("bye") << QByteArray("* BYE Server shutting down\r\n") << int(ImapResponseKind::Untagged)
                         << QByteArray() << QByteArray("BYE") << QByteArray("NIL")
                         << QStringLiteral("Server shutting down");
}

void TestImapParser::statusResponses()
{
    QFETCH(QByteArray, line);
    QFETCH(int, kind);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, code);
    QFETCH(QString, text);
    const ImapResponse r = parseImapResponse(line);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(r.tag, tag);
    QCOMPARE(r.name, name);
    QCOMPARE(r.code.toWire(), code);
    QCOMPARE(r.text, text);
}

void TestImapParser::literalsAreRawBytes()
{
    // CRLF, a closing parenthesis, an embedded NUL, an open quote and a fake literal announcement,
    // all of which would end or confuse a text parse. sizeof - 1 drops only the array's
    // terminating NUL.
    static const char raw[] = "line1\r\n) NIL \"q\0x\r\n{3}\r\nabc";
    const QByteArray body(raw, sizeof raw - 1);
    // The announced size is the body's own length, so the parser must take exactly those bytes and
    // then resume at FLAGS.
    const QByteArray line =
        "* 7 FETCH (UID 12 BODY[] {" + QByteArray::number(body.size()) + "}\r\n" + body + " FLAGS ())\r\n";
    const ImapResponse r = parseImapResponse(line);
    auto f = ImapFetchResponse::from(r);
    QVERIFY(f);
    QCOMPARE(f->sequence, 7);
    QCOMPARE(f->uid().value_or(-1), 12);
    // The empty section names BODY[], the whole message.
    const ImapValue *v = f->body("");
    QVERIFY(v);
    QVERIFY(v->isLiteral());
    QCOMPARE(v->bytes(), body);
    QVERIFY(f->flags().isEmpty());
}

void TestImapParser::fetchItems()
{
    // Item names are matched regardless of case, as the lower-case uid and rfc822.size show.
    const QByteArray line =
        "* 2 FETCH (uid 41 FLAGS (\\Seen $Forwarded) RFC822.SIZE 2031 "
        "ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" \"Re: x\" ((\"Fred\" NIL \"fred\" \"example.org\")) "
        "NIL NIL NIL NIL NIL NIL \"<b27@example>\") "
        "BODY[HEADER.FIELDS (LIST-ID PRECEDENCE)] {18}\r\nList-Id: <a.b>\r\n\r\n)\r\n";
    auto f = ImapFetchResponse::from(parseImapResponse(line));
    QVERIFY(f);
    QCOMPARE(f->uid().value_or(0), 41);
    QCOMPARE(f->flags(), QByteArrayList({"\\Seen", "$Forwarded"}));
    // Flag lookup ignores case.
    QVERIFY(f->hasFlag("\\seen"));
    QVERIFY(!f->hasFlag("\\Flagged"));
    QCOMPARE(f->value("rfc822.size")->number().value_or(0), 2031);
    // Read in place later: kept as the bytes the server wrote.
    const ImapValue *env = f->value("ENVELOPE");
    // The envelope is held raw, not parsed into a list.
    QVERIFY(env && env->isRaw());
    QCOMPARE(env->bytes(),
             QByteArray("(\"Mon, 7 Feb 1994 21:52:25 -0800\" \"Re: x\" ((\"Fred\" NIL \"fred\" \"example.org\")) "
                        "NIL NIL NIL NIL NIL NIL \"<b27@example>\")"));
    // Section lookup ignores case and collapses runs of blanks, here the double blank.
    const ImapValue *headers = f->body("header.fields (list-id  precedence)");
    QVERIFY(headers);
    QCOMPARE(headers->bytes(), QByteArray("List-Id: <a.b>\r\n\r\n"));
    // A section that is only a prefix of the served one does not match.
    QVERIFY(!f->body("HEADER"));
}

void TestImapParser::bodySections_data()
{
    QTest::addColumn<QByteArray>("served"); // the section as the server names it
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("same") << QByteArray("1.2") << QByteArray("1.2") << true;
    QTest::newRow("case") << QByteArray("HEADER.FIELDS (LIST-ID)") << QByteArray("header.fields (list-id)") << true;
    // Tabs and runs of blanks, even just inside the parentheses, compare equal to single blanks.
    QTest::newRow("blanks") << QByteArray("HEADER.FIELDS  ( LIST-ID\tX-SPAM )")
                            << QByteArray("HEADER.FIELDS (LIST-ID X-SPAM)") << true;
    // A missing blank before the list is not added, so the names differ.
    QTest::newRow("no blank before the list")
        << QByteArray("HEADER.FIELDS(LIST-ID)") << QByteArray("HEADER.FIELDS (LIST-ID)") << false;
    QTest::newRow("names run together") << QByteArray("HEADER.FIELDS (LIST-IDX-SPAM)")
                                        << QByteArray("HEADER.FIELDS (LIST-ID X-SPAM)") << false;
    QTest::newRow("prefix") << QByteArray("1.2") << QByteArray("1") << false;
    QTest::newRow("longer") << QByteArray("1") << QByteArray("1.2") << false;
    // Both empty name BODY[], and they match.
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << true;
    QTest::newRow("empty asked") << QByteArray("TEXT") << QByteArray("") << false;
}

void TestImapParser::bodySections()
{
    QFETCH(QByteArray, served);
    QFETCH(QByteArray, asked);
    QFETCH(bool, found);
    // Each served section gets the same two-byte literal, so a match can also be checked by its
    // bytes.
    const QByteArray line = "* 3 FETCH (UID 7 BODY[" + served + "] {2}\r\nab)\r\n";
    auto f = ImapFetchResponse::from(parseImapResponse(line));
    QVERIFY(f);
    const ImapValue *v = f->body(asked);
    QCOMPARE(v != nullptr, found);
    if (v)
        QCOMPARE(v->bytes(), QByteArray("ab"));
}

void TestImapParser::gmailItems()
{
    // Items may come in any order; the UID here is last.
    const QByteArray line =
        "* 1 FETCH (X-GM-THRID 1278455344230334865 X-GM-LABELS (\\Inbox \\Sent \"&BCAEMAQxBD4EQgQw-\" "
        "Friends) UID 9)\r\n";
    auto f = ImapFetchResponse::from(parseImapResponse(line));
    QVERIFY(f);
    QCOMPARE(f->value("X-GM-THRID")->number().value_or(0), Q_INT64_C(1278455344230334865));
    const ImapValue *labels = f->value("X-GM-LABELS");
    // The label list holds four values: two backslash atoms, a quoted modified UTF-7 name and a
    // plain atom.
    QCOMPARE(labels->size(), 4);
    QCOMPARE(decodeModifiedUtf7((*labels)[2].bytes()), QStringLiteral("Работа"));
    // isAtom compares without regard to case.
    QVERIFY((*labels)[0].isAtom("\\inbox"));

    // A number past what 64 bits hold is none, and a message number of that kind no response.
    QCOMPARE(ImapValue::atom("9223372036854775807").number(), std::optional<qint64>(Q_INT64_C(9223372036854775807)));
    // 2^63 is one past the largest qint64, so number() yields nothing rather than wrapping.
    QCOMPARE(ImapValue::atom("9223372036854775808").number(), std::nullopt);
    QCOMPARE(ImapValue::atom("9999999999999999999").number(), std::nullopt);
    // In the message-number position such a number fails the whole response rather than yielding
    // one.
    QVERIFY_THROWS_EXCEPTION(MailProtocolError, parseImapResponse("* 9999999999999999999 EXISTS\r\n"));
}

void TestImapParser::rejectsMalformed_data()
{
    // Each row must throw MailProtocolError from parseImapResponse.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no tag") << QByteArray(" OK\r\n");
    QTest::newRow("unterminated quote") << QByteArray("* LIST () \"/\" \"abc\r\n");
    QTest::newRow("unterminated list") << QByteArray("* 1 FETCH (UID 1\r\n");
    QTest::newRow("stray close") << QByteArray("* SEARCH )\r\n");
    // Ten bytes are announced but only "abc)" and the line end follow.
    QTest::newRow("short literal") << QByteArray("* 1 FETCH (BODY[] {10}\r\nabc)\r\n");
    QTest::newRow("bad literal size") << QByteArray("* 1 FETCH (BODY[] {x}\r\n)\r\n");
    QTest::newRow("unterminated code") << QByteArray("* OK [UIDNEXT 4\r\n");
    // 5000 opens against 4999 closes: depth alone is tolerated, as deepNestingIsKeptRaw shows, but
    // an unbalanced list is refused.
    QTest::newRow("deep nesting left open")
        << QByteArray("* X " + QByteArray(5000, '(') + QByteArray(4999, ')') + "\r\n");
    QTest::newRow("unterminated section") << QByteArray("* 1 FETCH (BODY[HEADER \"x\")\r\n");
}

void TestImapParser::rejectsMalformed()
{
    QFETCH(QByteArray, line);
    QVERIFY_THROWS_EXCEPTION(MailProtocolError, parseImapResponse(line));
}

void TestImapParser::deepNestingIsKeptRaw()
{
    // A hostile depth neither fails the response nor recurses without end: below some depth a
    // list is kept as its bytes, quoted parentheses and literals included, and reading goes on.
    const QByteArray deep = QByteArray(100000, '(') + "\"(\" {3}\r\n)x( " + QByteArray(100000, ')');
    const ImapResponse r =
        parseImapResponse("* 7 FETCH (X-DEEP (" + deep + ") BODYSTRUCTURE (" + deep + ") UID 9)\r\n");
    const auto f = ImapFetchResponse::from(r);
    QVERIFY(f);
    QCOMPARE(f->uid(), std::optional<qint64>(9));
    // BODYSTRUCTURE is returned byte for byte even at this depth.
    QCOMPARE(f->value("BODYSTRUCTURE")->bytes(), "(" + deep + ")");
    const ImapValue *v = f->value("X-DEEP");
    QVERIFY(v && v->isList());
    const ImapValue *inner = v;
    int depth = 0;
    // Follows first elements down until a value that is no longer a parsed list.
    while (inner->isList()) {
        inner = &(*inner)[0];
        ++depth;
    }
    QVERIFY(inner->isRaw());
    QVERIFY(depth > 100); // Dovecot's deepest structures are trees still
    QVERIFY(inner->bytes().startsWith('(') && inner->bytes().endsWith(')'));
    // The raw bytes still contain the announcement and the literal bytes, in the form they had on
    // the wire.
    QVERIFY(inner->bytes().contains("{3}\r\n)x("));
}

void TestImapParser::framerSplitsAnywhere()
{
    // Four responses. The FETCH literal {5} holds "ab\r\nc", so the framer must not end a response
    // at that CRLF.
    const QByteArray stream = "* 3 EXISTS\r\n* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 3)\r\n+ go on\r\nV0001 OK done\r\n";
    // Every cut point: the first piece alone must yield only the responses it completes, and the
    // rest must finish them.
    for (int cut = 1; cut < stream.size(); ++cut) {
        ImapResponseFramer framer;
        QList<QByteArray> out;
        framer.append(stream.left(cut));
        while (auto r = framer.next())
            out << r->wire();
        framer.append(stream.mid(cut));
        while (auto r = framer.next())
            out << r->wire();
        QCOMPARE(out.size(), 4);
        QCOMPARE(out[1], QByteArray("* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 3)\r\n"));
        // Nothing may be left buffered once all four are out.
        QCOMPARE(framer.pendingBytes(), 0);
    }
    // One byte at a time.
    ImapResponseFramer framer;
    int count = 0;
    for (char c : stream) {
        framer.append(QByteArrayView(&c, 1));
        while (framer.next())
            ++count;
    }
    QCOMPARE(count, 4);
}

void TestImapParser::framerKeepsLiteralBytes()
{
    // A literal whose content looks like a literal announcement and a tagged answer.
    const QByteArray inner = "{9}\r\nV0001 OK\r\n";
    const QByteArray stream =
        "* 1 FETCH (BODY[] {" + QByteArray::number(inner.size()) + "}\r\n" + inner + ")\r\nV0001 OK\r\n";
    ImapResponseFramer framer;
    framer.append(stream);
    auto first = framer.next();
    QVERIFY(first);
    const auto f = ImapFetchResponse::from(parseImapResponse(std::move(*first)));
    QVERIFY(f);
    QCOMPARE(f->body("")->bytes(), inner);
    auto second = framer.next();
    QVERIFY(second);
    QCOMPARE(second->wire(), QByteArray("V0001 OK\r\n"));
    // Exactly two responses; the inner "V0001 OK" was not framed as one.
    QVERIFY(!framer.next());
}

void TestImapParser::framerTextLineEndingInBraceIsNoLiteral()
{
    ImapResponseFramer framer;
    // If "{5}" at the end of a tagged line were taken as a literal, the next five bytes would be
    // swallowed into the first response.
    framer.append("V0001 NO quota {5}\r\n* 1 EXISTS\r\n");
    QCOMPARE(framer.next()->wire(), QByteArray("V0001 NO quota {5}\r\n"));
    QCOMPARE(framer.next()->wire(), QByteArray("* 1 EXISTS\r\n"));
}

void TestImapParser::framerRefusesHugeLiteral()
{
    ImapResponseFramer framer;
    // The size is refused on the announcement alone, before any literal bytes have arrived.
    framer.append("* 1 FETCH (BODY[] {99999999999}\r\n");
    QVERIFY_THROWS_EXCEPTION(MailProtocolError, framer.next());
}

void TestImapParser::framerReadsLargeLiteralsAside()
{
    // With the subject sent as a literal, a ')' first byte tests that literal bytes are never read
    // as list syntax.
    QByteArray subject(300, 's');
    subject[0] = ')'; // literal bytes that would end the envelope's list if read as text
    QByteArray body;
    // The body repeats literal announcements, a tagged OK, an open parenthesis and a quote until
    // it passes 5000 bytes, none of which may be framed or parsed.
    while (body.size() < 5000)
        body += "{4}\r\nV0001 OK\r\n(\"";
    const QByteArray stream = "* 1 FETCH (UID 3 ENVELOPE (NIL {" + QByteArray::number(subject.size()) + "}\r\n"
        + subject + " NIL NIL NIL NIL NIL NIL NIL \"<m@x>\") BODY[] {" + QByteArray::number(body.size()) + "}\r\n"
        + body + " FLAGS (\\Seen))\r\nV0001 OK\r\n";
    // Literals from 64 bytes on are read aside when they have not all come: cut anywhere, in two
    // pieces or in bytes, the response is the same.
    QList<QList<qsizetype>> splits{{}}; // the last: byte by byte
    // Single cuts at every byte below 400, then every 37th byte, each added as a one-cut split
    // ahead of the byte-by-byte split kept last.
    for (qsizetype cut = 1; cut < stream.size(); cut += cut < 400 ? 1 : 37)
        splits.prepend({cut});
    for (qsizetype at = 1; at < stream.size(); ++at)
        splits.last().append(at);
    for (const QList<qsizetype> &cuts : splits) {
        // 64 is the size from which literals are read aside, as the comment above states.
        ImapResponseFramer framer(64);
        QByteArrayList wires;
        std::optional<ImapFetchResponse> f;
        bool bodyAside = false;
        bool samePlace = true;
        qsizetype from = 0;
        // The stream's size is appended as the last bound so the tail after the final cut is fed
        // too.
        for (qsizetype to : cuts + QList<qsizetype>{stream.size()}) {
            framer.append(QByteArrayView(stream).sliced(from, to - from));
            from = to;
            while (auto r = framer.next()) {
                wires << r->wire();
                // Only the first response, the FETCH, is parsed; the tagged OK is just collected.
                if (f)
                    continue;
                // A response's size counts its text and any aside literals, so it must equal its
                // wire length.
                QCOMPARE(r->size(), wires.last().size());
                // The body is taken as aside when the last aside literal has the body's length.
                bodyAside = !r->literals.empty() && r->literals.back().bytes.size() == body.size();
                // What is read aside is handed on as it is, not copied again.
                const char *asideBytes = bodyAside ? r->literals.back().bytes.constData() : nullptr;
                f = ImapFetchResponse::from(parseImapResponse(std::move(*r)));
                QVERIFY(f);
                // Pointer equality shows the parser moved the aside buffer into the body value
                // rather than copying it.
                samePlace = !bodyAside || f->body("")->bytes().constData() == asideBytes;
            }
        }
        // Rejoined, the wire forms must give back the stream exactly, whatever the cuts.
        QCOMPARE(wires.join(), stream);
        QCOMPARE(wires.size(), 2);
        QVERIFY(samePlace);
        QCOMPARE(f->body("")->bytes(), body);
        QCOMPARE(f->uid(), std::optional<qint64>(3));
        QVERIFY(f->hasFlag("\\Seen"));
        const auto envelope = parseEnvelope(*f->value("ENVELOPE"));
        QVERIFY(envelope);
        QCOMPARE(envelope->subject, std::optional<QString>(QString::fromLatin1(subject)));
        QCOMPARE(framer.pendingBytes(), 0);
        // A cut inside the body's literal puts it aside.
        if (cuts.size() == 1 && cuts[0] > stream.indexOf(body) && cuts[0] < stream.indexOf(body) + body.size())
            QVERIFY(bodyAside);
    }
}

void TestImapParser::framerHoldsALargeLiteralOnce()
{
    // 1 MiB, fed in 4096-byte pieces until the framer yields the response.
    const QByteArray body(1024 * 1024, 'x');
    const QByteArray stream = "* 1 FETCH (UID 3 BODY[] {" + QByteArray::number(body.size()) + "}\r\n" + body + ")\r\n";
    ImapResponseFramer framer;
    std::optional<ImapFramedResponse> framed;
    for (qsizetype at = 0; at < stream.size() && !framed; at += 4096) {
        framer.append(QByteArrayView(stream).sliced(at, std::min<qsizetype>(4096, stream.size() - at)));
        framed = framer.next();
    }
    QVERIFY(framed);
    // The literal in its own buffer of its size, the text beside it: no buffer grown by doubling,
    // no copy of the response.
    QVERIFY2(framer.peakBytes() <= body.size() + 64 * 1024, qPrintable(QString::number(framer.peakBytes())));
    // The text part holds only the lines around the literal, not its megabyte.
    QVERIFY(framed->text.size() < 100);
    const auto f = ImapFetchResponse::from(parseImapResponse(std::move(*framed)));
    QCOMPARE(f->body("")->bytes().size(), body.size());
}

void TestImapParser::framerBounds_data()
{
    // The first bound applies to FETCH responses, the second to all others, as the row names
    // state.
    QTest::addColumn<qint64>("fetchLimit");
    QTest::addColumn<qint64>("otherLimit");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<bool>("refused");

    const qint64 deflt = ImapResponseFramer::kDefaultLimit;
    // 100 MiB is announced against a 4096-byte bound, with only 1000 bytes sent.
    QTest::newRow("a literal announced past the bound")
        << qint64(4096) << deflt << QByteArray("* 1 FETCH (UID 1 BODY[] {104857600}\r\n" + QByteArray(1000, 'x'))
        << true;
    QByteArray flags = "* 1 FETCH (UID 1 FLAGS (";
    // A FLAGS list grown past 10000 bytes with no line end yet.
    while (flags.size() < 10000)
        flags += "$Keyword ";
    QTest::newRow("a line past the bound") << qint64(4096) << deflt << flags << true;
    // Each literal alone fits 10000, but together with about 53 bytes of text the response is
    // 12053 bytes.
    const QByteArray two = "* 1 FETCH (UID 1 BODY[1] {6000}\r\n" + QByteArray(6000, 'a') + " BODY[2] {6000}\r\n"
        + QByteArray(6000, 'b') + ")\r\n";
    QTest::newRow("two literals past the bound together") << qint64(10000) << deflt << two << true;
    // 12100 holds both literals and the text.
    QTest::newRow("two literals within it") << qint64(12100) << deflt << two << false;
    QByteArray search = "* SEARCH";
    // A SEARCH line grown past 100000 bytes: not a FETCH, so only the second bound applies.
    for (int i = 1; search.size() < 100000; ++i)
        search += ' ' + QByteArray::number(i);
    search += "\r\n";
    QTest::newRow("other responses take the other bound") << qint64(4096) << deflt << search << false;
    // The same line with the bounds swapped is refused.
    QTest::newRow("and are refused past it") << deflt << qint64(4096) << search << true;
    QTest::newRow("a status line past it")
        << deflt << qint64(4096) << QByteArray("* OK " + QByteArray(8000, 't') + "\r\n") << true;
}

void TestImapParser::framerBounds()
{
    QFETCH(qint64, fetchLimit);
    QFETCH(qint64, otherLimit);
    QFETCH(QByteArray, stream);
    QFETCH(bool, refused);
    ImapResponseFramer framer;
    framer.setLimits(fetchLimit, otherLimit);
    int responses = 0;
    bool tooLarge = false;
    try {
        // Fed in 1000-byte pieces, so a refusal can come partway through a response.
        for (qsizetype at = 0; at < stream.size(); at += 1000) {
            framer.append(QByteArrayView(stream).sliced(at, std::min<qsizetype>(1000, stream.size() - at)));
            while (framer.next())
                ++responses;
        }
    } catch (const ImapResponseTooLargeError &) {
        tooLarge = true;
    }
    QCOMPARE(tooLarge, refused);
    // A refused stream yields no response; each accepted stream is exactly one.
    QCOMPARE(responses, refused ? 0 : 1);
    // Refused before more than a piece past the bound is held (in a buffer grown by doubling).
    if (refused)
        QVERIFY2(framer.peakBytes() <= 2 * (std::min(fetchLimit, otherLimit) + 1000),
                 qPrintable(QString::number(framer.peakBytes())));
}

void TestImapParser::asideLiteralWhereNoneIsAnnounced()
{
    const QByteArray text = "* 1 FETCH (UID 1 BODY[] {3}\r\n)\r\n";
    // An aside literal is given as an offset into the text plus its bytes. Offset 5 is not where
    // the {3} announcement ends, so the parse throws.
    ImapFramedResponse misplaced{text, {{5, "abc"}}};
    QVERIFY_THROWS_EXCEPTION(MailProtocolError, parseImapResponse(std::move(misplaced)));
    // The offset just after the announcing line is right, but two bytes cannot fill three
    // announced.
    ImapFramedResponse shorter{text, {{qsizetype(text.indexOf('\n') + 1), "ab"}}};
    QVERIFY_THROWS_EXCEPTION(MailProtocolError, parseImapResponse(std::move(shorter)));
    // Offset and length both match, and the bytes become BODY[].
    ImapFramedResponse right{text, {{qsizetype(text.indexOf('\n') + 1), "abc"}}};
    QCOMPARE(ImapFetchResponse::from(parseImapResponse(std::move(right)))->body("")->bytes(), QByteArray("abc"));
}

void TestImapParser::modifiedUtf7_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("ascii") << QStringLiteral("INBOX/Work") << QByteArray("INBOX/Work");
    // A literal ampersand is written as "&-".
    QTest::newRow("ampersand") << QStringLiteral("A&B") << QByteArray("A&-B");
    QTest::newRow("cyrillic") << QStringLiteral("Отправленные") << QByteArray("&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-");
    QTest::newRow("rfc example") << QStringLiteral("~peter/mail/台北/日本語")
                                 << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
    QTest::newRow("mixed") << QStringLiteral("Спам & Co") << QByteArray("&BCEEPwQwBDw- &- Co");
    // A character outside the basic plane is encoded through its surrogate pair.
    QTest::newRow("emoji surrogates") << QStringLiteral("x😀") << QByteArray("x&2D3eAA-");
    // Empty maps to empty both ways.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestImapParser::modifiedUtf7()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, wire);
    // Each row is checked both ways, so encoding and decoding must be exact inverses.
    QCOMPARE(encodeModifiedUtf7(name), wire);
    QCOMPARE(decodeModifiedUtf7(wire), name);
}

void TestImapParser::modifiedUtf7Lenient()
{
    // "!" is no valid character inside an encoded run, and "&BB4" never closes; both decode as the
    // plain text they are instead of failing.
    QCOMPARE(decodeModifiedUtf7("a&bad!-z"), QStringLiteral("a&bad!-z"));
    QCOMPARE(decodeModifiedUtf7("open&BB4"), QStringLiteral("open&BB4"));
    QCOMPARE(decodeModifiedUtf7("Почта"), QStringLiteral("Почта")); // raw UTF-8 from a lax server
}

void TestImapParser::commandArguments_data()
{
    // When literal is false, quoted is the exact quoted form expected.
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<bool>("literal");
    QTest::addColumn<QByteArray>("quoted");
    // Plain printable bytes are quoted, with quote and backslash escaped.
    QTest::newRow("plain") << QByteArray("hello world") << false << QByteArray("\"hello world\"");
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << false << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("empty") << QByteArray() << false << QByteArray("\"\"");
    // CR or LF, 8-bit bytes and a long value all force a literal instead of a quoted string.
    QTest::newRow("CRLF injection") << QByteArray("x\r\nV9 DELETE INBOX") << true << QByteArray();
    QTest::newRow("bare LF") << QByteArray("x\ny") << true << QByteArray();
    QTest::newRow("utf-8") << QByteArray("счёт") << true << QByteArray();
    QTest::newRow("long") << QByteArray(2000, 'a') << true << QByteArray();
}

void TestImapParser::commandArguments()
{
    QFETCH(QByteArray, argument);
    QFETCH(bool, literal);
    QFETCH(QByteArray, quoted);
    ImapCommand c("UID SEARCH");
    c.raw("CHARSET UTF-8 SUBJECT").string(argument);
    QCOMPARE(c.hasLiterals(), literal);
    // With a literal the command splits into two pieces: the text up to the argument, then the
    // argument bytes alone.
    if (literal) {
        QCOMPARE(c.pieces().size(), size_t(2));
        QCOMPARE(c.pieces()[0].bytes, QByteArray("UID SEARCH CHARSET UTF-8 SUBJECT "));
        QCOMPARE(c.pieces()[1].bytes, argument);
    } else {
        QCOMPARE(c.pieces()[0].bytes, "UID SEARCH CHARSET UTF-8 SUBJECT " + quoted);
    }
    // A NUL byte in a string is refused with FormatError.
    QVERIFY_THROWS_EXCEPTION(FormatError, ImapCommand("LOGIN").string(QByteArray("a\0b", 3)));
}

void TestImapParser::commandRefusesLineBreaksInTokens()
{
    // Raw tokens, list elements and the command name all refuse line breaks, so no second command
    // can be smuggled in.
    QVERIFY_THROWS_EXCEPTION(FormatError, ImapCommand("UID FETCH").raw("1:*\r\nV2 LOGOUT"));
    QVERIFY_THROWS_EXCEPTION(FormatError, ImapCommand("UID STORE").list({"\\Seen\n"}));
    QVERIFY_THROWS_EXCEPTION(FormatError, ImapCommand("NOOP\r\n"));
    ImapCommand m("SELECT");
    // Each level is encoded in modified UTF-7, the name is joined with "/" and quoted.
    m.mailbox(QStringLiteral("Входящие/Работа"));
    QCOMPARE(m.pieces()[0].bytes, QByteArray("SELECT \"&BBIERQQ+BDQETwRJBDgENQ-/&BCAEMAQxBD4EQgQw-\""));
    ImapCommand inbox("SELECT");
    inbox.mailbox(QStringLiteral("inbox"));
    // The inbox name is normalised to INBOX in any case and written as an unquoted atom.
    QCOMPARE(inbox.pieces()[0].bytes, QByteArray("SELECT INBOX"));
}

void TestImapParser::sequenceSets_data()
{
    // imapSequenceSet sorts the numbers, drops duplicates and joins consecutive values into
    // low:high runs.
    QTest::addColumn<QList<qint64>>("numbers");
    QTest::addColumn<QByteArray>("set");
    QTest::newRow("empty") << QList<qint64>{} << QByteArray();
    QTest::newRow("one") << QList<qint64>{5} << QByteArray("5");
    QTest::newRow("runs") << QList<qint64>{7, 1, 2, 3, 9, 10, 3} << QByteArray("1:3,7,9:10");
    QTest::newRow("duplicates only") << QList<qint64>{4, 4, 4} << QByteArray("4");
    // Even two consecutive numbers form a run, 11:12.
    QTest::newRow("pair is a run") << QList<qint64>{12, 11} << QByteArray("11:12");
    QTest::newRow("no runs") << QList<qint64>{9, 1, 5} << QByteArray("1,5,9");
    // Numbers near 2^32 stay exact and join as a run.
    QTest::newRow("large uids") << QList<qint64>{4294967295, 4294967294, 1} << QByteArray("1,4294967294:4294967295");
}

void TestImapParser::sequenceSets()
{
    QFETCH(QList<qint64>, numbers);
    QFETCH(QByteArray, set);
    QCOMPARE(imapSequenceSet(std::vector<qint64>(numbers.begin(), numbers.end())), set);
}

void TestImapParser::dateTimes_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QByteArray>("wire");
    const QDate day(2026, 3, 6);
    const QTime time(9, 5, 0);
    QTest::newRow("utc") << QDateTime(day, time, QTimeZone::utc()) << QByteArray("\"06-Mar-2026 09:05:00 +0000\"");
    // The offset is given in seconds: 3 * 3600 becomes +0300.
    QTest::newRow("east, hours") << QDateTime(day, time, QTimeZone(3 * 3600))
                                 << QByteArray("\"06-Mar-2026 09:05:00 +0300\"");
    // -(3600 + 1800) seconds becomes -0130.
    QTest::newRow("west, half hours") << QDateTime(day, time, QTimeZone(-(1 * 3600 + 30 * 60)))
                                      << QByteArray("\"06-Mar-2026 09:05:00 -0130\"");
    QTest::newRow("east, quarter hours") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59),
                                                      QTimeZone(5 * 3600 + 45 * 60))
                                         << QByteArray("\"31-Dec-2026 23:59:59 +0545\"");
    // English month names whatever the locale the app runs in.
    QTest::newRow("may") << QDateTime(QDate(2025, 5, 1), QTime(0, 0), QTimeZone::utc())
                         << QByteArray("\"01-May-2025 00:00:00 +0000\"");
    // An invalid date-time gives an empty result.
    QTest::newRow("invalid") << QDateTime() << QByteArray();
}

void TestImapParser::dateTimes()
{
    QFETCH(QDateTime, when);
    QFETCH(QByteArray, wire);
    const QLocale previous;
    // A Russian default locale shows month names do not follow it; the default is restored before
    // the compare so a failing compare still leaves it restored.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QByteArray got = imapDateTime(when);
    QLocale::setDefault(previous);
    QCOMPARE(got, wire);
}

void TestImapParser::commandWireForm_data()
{
    // plus enables LITERAL+ and minus LITERAL-; the rows show which literals each makes
    // non-synchronising.
    QTest::addColumn<bool>("plus");
    QTest::addColumn<bool>("minus");
    QTest::addColumn<int>("literalSize");
    QTest::addColumn<QByteArrayList>("segments");
    const QByteArray small(10, 'a');
    const QByteArray big(5000, 'b');
    const QByteArray head = "A1 APPEND INBOX (\\Seen) ";
    // A synchronising literal cuts the wire after its announcement, so the rest is sent as a
    // separate segment.
    QTest::newRow("synchronising") << false << false << 10 << QByteArrayList{head + "{10}\r\n", small + "\r\n"};
    // LITERAL+ marks even 5000 bytes "+", and the command is sent as one segment.
    QTest::newRow("literal+") << true << false << 5000 << QByteArrayList{head + "{5000+}\r\n" + big + "\r\n"};
    // With LITERAL- a 10-byte literal goes non-synchronising in one segment.
    QTest::newRow("literal- small") << false << true << 10 << QByteArrayList{head + "{10+}\r\n" + small + "\r\n"};
    // With LITERAL- 5000 bytes stays synchronising and is cut after the announcement.
    QTest::newRow("literal- too big") << false << true << 5000 << QByteArrayList{head + "{5000}\r\n", big + "\r\n"};
    // Without a literal the command is one line ending in CRLF.
    QTest::newRow("no literal") << false << false << 0 << QByteArrayList{"A1 APPEND INBOX (\\Seen)\r\n"};
}

void TestImapParser::commandWireForm()
{
    QFETCH(bool, plus);
    QFETCH(bool, minus);
    QFETCH(int, literalSize);
    QFETCH(QByteArrayList, segments);
    ImapCommand command("APPEND");
    command.mailbox(QStringLiteral("INBOX")).list({"\\Seen"});
    // The fill byte follows the row's size so the encoded literal equals small or big in the
    // expected segments.
    if (literalSize > 0)
        command.literal(QByteArray(literalSize, literalSize > 4096 ? 'b' : 'a'));
    // encode takes the tag and the literal options and returns the segments in sending order.
    const std::vector<QByteArray> got = command.encode("A1", {.plus = plus, .minus = minus});
    QCOMPARE(QByteArrayList(got.begin(), got.end()), segments);

    // Two synchronising literals: three segments, each cut after an announcement.
    ImapCommand login("LOGIN");
    // Cyrillic user name and password force two literals, and with no options both are
    // synchronising.
    login.string(QStringLiteral("пользователь")).string(QStringLiteral("пароль"));
    const std::vector<QByteArray> parts = login.encode("A2", {});
    QCOMPARE(parts.size(), size_t(3));
    QVERIFY(parts[0].endsWith("}\r\n") && parts[1].endsWith("}\r\n") && parts[2].endsWith("\r\n"));
}

QTEST_GUILESS_MAIN(TestImapParser)
#include "test_imap_parser.moc"
