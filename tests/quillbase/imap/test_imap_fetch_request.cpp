// What a FETCH command asked for: which responses answer it (the message named, the items asked)
// and which are flag reports of another client's change, and the bounds of what its answers hold.
#include "quillbase/imap/imap_fetch_request.h"
#include "quillbase/imap/imap_parser.h"

#include <QTest>

using namespace velmo;

namespace {

// Checks ImapFetchRequest against two tables of cases. The first decides whether a parsed FETCH
// response answers the request, judged by the message it names and the items it carries, or is
// only a flag report of a change. The second checks the byte bounds the request derives from its
// set, its items and an optional known content size: answerLimit for one response and answersLimit
// for all of them together. Responses come from wire text through fetchOf, and each row builds a
// fresh request, so no state passes between rows.
const QByteArray kSummaryItems =
    "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-ID REFERENCES)] "
    "BODY.PEEK[1]<0.2048>)";
// A minimal ENVELOPE item. Beside a UID it makes a response carry one of the summary's items and
// not only flags.
const QByteArray kEnvelope = R"(ENVELOPE ("Mon, 1 Apr 2024 08:00:00 +0000" "s" NIL NIL NIL NIL NIL NIL NIL "<m@x>"))";

ImapFetchResponse fetchOf(const QByteArray &wire)
{
    // The optional from ImapFetchResponse::from is dereferenced unchecked, so every response row
    // must be a FETCH line that from accepts.
    return *ImapFetchResponse::from(parseImapResponse(wire));
}

} // namespace

class TestImapFetchRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answersAndReports_data();
    void answersAndReports();
    void bounds_data();
    void bounds();
};

void TestImapFetchRequest::answersAndReports_data()
{
    // True matches the set against the response's UID, false against its message number.
    QTest::addColumn<bool>("byUid");
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<bool>("answer");

    // Only MODSEQ and FLAGS besides the UID. The rows below take it as an answer only to a request
    // that asked for flags alone over a range holding UID 5.
    const QByteArray report = "* 1 FETCH (UID 5 MODSEQ (33) FLAGS (\\Flagged))\r\n";
    // UID 5 lies in 5:6 and the response carries asked items (FLAGS, ENVELOPE), so it answers even
    // though most summary items are absent.
    QTest::newRow("summary") << true << QByteArray("5:6") << kSummaryItems
                             << QByteArray("* 1 FETCH (UID 5 FLAGS () " + kEnvelope + ")\r\n") << true;
    // The UID is in the set, but only flags and a modseq came, so this is a report, not part of
    // the summary.
    QTest::newRow("summary: a report for its own UID") << true << QByteArray("5:6") << kSummaryItems << report << false;
    QTest::newRow("summary: a report for another UID")
        << true << QByteArray("5:6") << kSummaryItems
        << QByteArray("* 9 FETCH (UID 1 MODSEQ (33) FLAGS (\\Flagged))\r\n") << false;
    // Without a UID the response cannot be placed in a UID set at all.
    QTest::newRow("summary: a report without UID")
        << true << QByteArray("5:6") << kSummaryItems << QByteArray("* 1 FETCH (FLAGS (\\Seen))\r\n") << false;
    QTest::newRow("summary of another UID")
        << true << QByteArray("5:6") << kSummaryItems << QByteArray("* 3 FETCH (UID 7 " + kEnvelope + ")\r\n") << false;
    // The server quotes the field name that was asked unquoted, and the header part alone still
    // counts as an answer.
    QTest::newRow("summary with the header fields only, names quoted")
        << true << QByteArray("5") << kSummaryItems
        << QByteArray("* 1 FETCH (UID 5 BODY[HEADER.FIELDS (\"LIST-ID\")] {2}\r\n\r\n)\r\n") << true;
    // Here flags are all that was asked, and 4:* covers UID 5, so the report is what was wanted.
    QTest::newRow("flags: a report is an answer")
        << true << QByteArray("4:*") << QByteArray("(UID FLAGS)") << report << true;
    // The open range starts at 6, above UID 5.
    QTest::newRow("flags: below the range")
        << true << QByteArray("6:*") << QByteArray("(UID FLAGS)") << report << false;
    // The UID matches, but none of the asked items came with it.
    QTest::newRow("flags: FLAGS missing")
        << true << QByteArray("1:*") << QByteArray("(UID FLAGS)") << QByteArray("* 1 FETCH (UID 5)\r\n") << false;
    QTest::newRow("labels: a label report") << true << QByteArray("5") << QByteArray("(UID X-GM-LABELS)")
                                            << QByteArray("* 1 FETCH (UID 5 X-GM-LABELS (\\Inbox))\r\n") << true;
    QTest::newRow("body") << true << QByteArray("5") << QByteArray("(UID BODY.PEEK[])")
                          << QByteArray("* 1 FETCH (UID 5 BODY[] {2}\r\nhi)\r\n") << true;
    QTest::newRow("body: a report") << true << QByteArray("5") << QByteArray("(UID BODY.PEEK[])") << report << false;
    // NIL for the very section asked is still its answer.
    QTest::newRow("body: NIL is an answer") << true << QByteArray("5") << QByteArray("(UID BODY.PEEK[2])")
                                            << QByteArray("* 1 FETCH (UID 5 BODY[2] NIL)\r\n") << true;
    // BODY[1] does not answer a request for BODY[2].
    QTest::newRow("body: another section") << true << QByteArray("5") << QByteArray("(UID BODY.PEEK[2])")
                                           << QByteArray("* 1 FETCH (UID 5 BODY[1] NIL)\r\n") << false;
    // Asked as <0.16384>, answered with only the origin <0>, and UID 5 is the second member of the
    // set 2,5.
    QTest::newRow("part start") << true << QByteArray("2,5") << QByteArray("(UID BODY.PEEK[1.2]<0.16384>)")
                                << QByteArray("* 1 FETCH (UID 5 BODY[1.2]<0> \"text\")\r\n") << true;
    // By message number, 3 lies in 1:30, and UID 99 plays no part in the match.
    QTest::newRow("by sequence: in the range") << false << QByteArray("1:30") << QByteArray("(UID ENVELOPE)")
                                               << QByteArray("* 3 FETCH (UID 99 " + kEnvelope + ")\r\n") << true;
    QTest::newRow("by sequence: a report") << false << QByteArray("1:30") << QByteArray("(UID ENVELOPE)")
                                           << QByteArray("* 3 FETCH (UID 99 MODSEQ (4) FLAGS ())\r\n") << false;
    QTest::newRow("by sequence: outside")
        << false << QByteArray("1:30") << QByteArray("(UID)") << QByteArray("* 31 FETCH (UID 99)\r\n") << false;
    // A range may be written high:low: 20:18 covers 18 to 20, so UID 19 answers.
    QTest::newRow("a set of ranges") << true << QByteArray("9,3:4,20:18") << QByteArray("(UID FLAGS)")
                                     << QByteArray("* 1 FETCH (UID 19 FLAGS ())\r\n") << true;
    // UID 10 is in none of 9, 3:4 or 18:20.
    QTest::newRow("between the ranges") << true << QByteArray("9,3:4,20:18") << QByteArray("(UID FLAGS)")
                                        << QByteArray("* 1 FETCH (UID 10 FLAGS ())\r\n") << false;
    // The macro FAST is expanded, so RFC822.SIZE alone counts as an asked item.
    QTest::newRow("the macro FAST") << true << QByteArray("5") << QByteArray("FAST")
                                    << QByteArray("* 1 FETCH (UID 5 RFC822.SIZE 10)\r\n") << true;
}

void TestImapFetchRequest::answersAndReports()
{
    QFETCH(bool, byUid);
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, items);
    QFETCH(QByteArray, response);
    QFETCH(bool, answer);
    const ImapFetchRequest request(byUid, set, items);
    // Each row builds its request from byUid, set and items and compares isAnsweredBy with the
    // expected flag.
    QCOMPARE(request.isAnsweredBy(fetchOf(response)), answer);
}

void TestImapFetchRequest::bounds_data()
{
    QTest::addColumn<QByteArray>("set");
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<qint64>("contentBytes"); // 0: not given
    QTest::addColumn<qint64>("answer");
    QTest::addColumn<qint64>("answers");

    // Every single answer is bounded by base plus the sizes of its items.
    constexpr qint64 base = ImapFetchRequest::kBaseBytes;
    // The 2048 comes from the partial <0.2048> in kSummaryItems, added to the fixed envelope,
    // structure and header allowances.
    constexpr qint64 summary = base + ImapFetchRequest::kEnvelopeBytes + ImapFetchRequest::kStructureBytes
        + ImapFetchRequest::kHeaderBytes + 2048;
    // The set 1:25 names 25 UIDs, so the total is 25 times one summary.
    QTest::newRow("summaries of 25") << QByteArray("1:25") << kSummaryItems << qint64(0) << summary << 25 * summary;
    // A set ending in * has no known count, so the total falls back to kAnswersBytes. FLAGS adds
    // nothing to base.
    QTest::newRow("flags of a range without end")
        << QByteArray("7:*") << QByteArray("(UID FLAGS)") << qint64(0) << base << ImapFetchRequest::kAnswersBytes;
    // The partial length 16384 bounds the text. One UID makes the total equal one answer.
    QTest::newRow("a text start") << QByteArray("3") << QByteArray("(UID BODY.PEEK[1]<0.16384>)") << qint64(0)
                                  << base + 16384 << base + 16384;
    // A given size of 1000 gives base + 2000 + kContentMarginBytes, twice the size plus a margin.
    QTest::newRow("a message of a known size")
        << QByteArray("3") << QByteArray("(UID BODY.PEEK[])") << qint64(1000)
        << base + 2000 + ImapFetchRequest::kContentMarginBytes << base + 2000 + ImapFetchRequest::kContentMarginBytes;
    // Without a size, kUnknownContentBytes is used for the content.
    QTest::newRow("a message of an unknown size")
        << QByteArray("3") << QByteArray("(UID BODY.PEEK[])") << qint64(0)
        << base + ImapFetchRequest::kUnknownContentBytes << base + ImapFetchRequest::kUnknownContentBytes;
    // A claimed size of 10^18 is held to 512 MiB above base.
    QTest::newRow("a size the server claims is capped")
        << QByteArray("3") << QByteArray("(UID BODY.PEEK[2])") << qint64(1'000'000'000'000'000)
        << base + 512LL * 1024 * 1024 << base + 512LL * 1024 * 1024;
    // Each answer may hold a whole structure, but 1000 of them are held to kAnswersBytes together
    // rather than multiplied.
    QTest::newRow("many structures, capped together")
        << QByteArray("1:1000") << QByteArray("(UID BODYSTRUCTURE)") << qint64(0)
        << base + ImapFetchRequest::kStructureBytes << ImapFetchRequest::kAnswersBytes;
}

void TestImapFetchRequest::bounds()
{
    QFETCH(QByteArray, set);
    QFETCH(QByteArray, items);
    QFETCH(qint64, contentBytes);
    QFETCH(qint64, answer);
    QFETCH(qint64, answers);
    // A content size of 0 in the table means none given, passed as nullopt. Every bounds row is by
    // UID.
    const ImapFetchRequest request(true, set, items, contentBytes ? std::optional<qint64>(contentBytes) : std::nullopt);
    QCOMPARE(request.answerLimit(), answer);
    QCOMPARE(request.answersLimit(), answers);
}

QTEST_APPLESS_MAIN(TestImapFetchRequest)
#include "test_imap_fetch_request.moc"
