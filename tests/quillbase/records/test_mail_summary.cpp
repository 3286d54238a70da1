/*
 * Exercises the mail record layer with Qt Test: how MailContact normalises, displays, compares and
 * hashes addresses and converts them to JSON and GMime addresses; how threadKey picks a thread
 * key; how MailSummary writes, reads and rejects JSON; and which MailSignals it derives. Each
 * data-driven slot is paired with its _data slot, and QTest runs the slot once per row.
 * initTestCase starts GMime before any slot runs, which the GMime round trip needs. fullSummary
 * builds one record with every field set, and both the JSON round trip and the signals test use
 * it.
 */
#include <gmime/gmime.h>

#include "quillbase/records/mail_summary.h"

#include "core/errors/velmo_error.h"

#include <QTest>

using namespace velmo;

using OptString = std::optional<QString>;
// Registers std::optional<QString> with the meta-type system so addColumn<OptString> and QFETCH
// can carry optional names and keys through row data.
Q_DECLARE_METATYPE(OptString)

namespace {
// Row helper for an absent optional; some("") is different, an engaged optional that holds an
// empty string.
OptString none()
{
    return std::nullopt;
}
// Builds the engaged optional from UTF-8 so Cyrillic literals in rows arrive as the same text the
// code under test sees.
OptString some(const char *s)
{
    return QString::fromUtf8(s);
}

// Every optional field is set and one recipient has no name, so serialising covers both shapes of
// contact and every optional key; the label with a backslash checks JSON escaping.
MailSummary fullSummary()
{
    MailSummary s;
    s.uid = 4242;
    s.messageId = QStringLiteral("<m1@example.com>");
    s.inReplyTo = QStringLiteral("<m0@example.com>");
    s.threadId = QStringLiteral("gm:1798311");
    s.from = MailContact(QStringLiteral("anna@mail.ru"), QStringLiteral("Анна Петрова"));
    s.to = {MailContact(QStringLiteral("me@yandex.ru")), MailContact(QStringLiteral("b@x.org"), QStringLiteral("B"))};
    s.cc = {MailContact(QStringLiteral("c@x.org"))};
    s.replyTo = MailContact(QStringLiteral("reply@mail.ru"));
    s.subject = QStringLiteral("Re: встреча");
    s.preview = QStringLiteral("Давай в пятницу…");
    s.date = 1734260000123;
    s.seen = true;
    s.flagged = false;
    s.answered = true;
    s.hasAttachments = true;
    s.size = 18231;
    // Header keys are lower case here; signalsFromSummary replaces them with a mixed-case key to
    // show that lookups ignore case.
    s.signalHeaders = {{QStringLiteral("list-id"), QStringLiteral("<news.example.com>")},
                       {QStringLiteral("x-spam-flag"), QStringLiteral("NO")}};
    s.labels = {QStringLiteral("\\Important"), QStringLiteral("Работа")};
    return s;
}
} // namespace

class TestMailSummary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test slot; converting contacts to and from InternetAddress needs
    // GMime initialised.
    void initTestCase() { g_mime_init(); }
    void fromAddress_data();
    void fromAddress();
    void displayName_data();
    void displayName();
    void contactEqualityAndHash();
    void contactJson_data();
    void contactJson();
    void gmimeAddressRoundTrip();
    void threadKey_data();
    void threadKey();
    void summaryJsonRoundTrip();
    void summaryJsonOmitsUnsetFields();
    void summaryJsonDefaults();
    void summaryJsonLenientValues_data();
    void summaryJsonLenientValues();
    void summaryJsonRejects_data();
    void summaryJsonRejects();
    void signalsFromSummary();
};

// The rows pin down fromAddress. The email is trimmed of spaces and tabs and lower-cased. The name
// is trimmed, loses at most one quote at each end, and is trimmed again, so a quoted name with
// blanks inside and outside the quotes comes out bare. A name that ends up empty becomes none.
// Quote stripping works per end: three quotes lose the outer two and keep the middle one, a lone
// leading quote is dropped, and quotes inside the text stay.
void TestMailSummary::fromAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("email");
    QTest::addColumn<OptString>("expectedName");
    QTest::newRow("plain") << "Anna"
                           << "anna@mail.ru"
                           << "anna@mail.ru" << some("Anna");
    QTest::newRow("email trimmed and lowered") << ""
                                               << "  Anna.P@Mail.RU \t"
                                               << "anna.p@mail.ru" << none();
    QTest::newRow("quoted name") << "\"Анна Петрова\""
                                 << "a@b.c"
                                 << "a@b.c" << some("Анна Петрова");
    QTest::newRow("blanks inside quotes") << "  \" Anna \"  "
                                          << "a@b.c"
                                          << "a@b.c" << some("Anna");
    QTest::newRow("only quotes") << "\"\""
                                 << "a@b.c"
                                 << "a@b.c" << none();
    QTest::newRow("only blanks") << "   "
                                 << "a@b.c"
                                 << "a@b.c" << none();
    QTest::newRow("three quotes keep middle") << "\"\"\""
                                              << "a@b.c"
                                              << "a@b.c" << some("\"");
    QTest::newRow("leading quote only") << "\"Shop"
                                        << "a@b.c"
                                        << "a@b.c" << some("Shop");
    QTest::newRow("inner quotes kept") << "Shop \"Best\" Ltd"
                                       << "a@b.c"
                                       << "a@b.c" << some("Shop \"Best\" Ltd");
}

void TestMailSummary::fromAddress()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, email);
    QFETCH(OptString, expectedName);
    // fromAddress returns the normalised contact, and both of its parts are checked against the
    // row.
    const MailContact c = MailContact::fromAddress(name, address);
    QCOMPARE(c.email(), email);
    QCOMPARE(c.name(), expectedName);
}

// displayName uses the name when it is non-empty, else the text before the first '@'; when '@' is
// at index 0 or missing, the whole email is shown, so "a@b@c" gives a and an email starting with
// '@' stays whole.
void TestMailSummary::displayName_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<OptString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("name") << "anna@mail.ru" << some("Анна") << "Анна";
    QTest::newRow("local part") << "anna@mail.ru" << none() << "anna";
    QTest::newRow("empty name is none") << "anna@mail.ru" << some("") << "anna";
    QTest::newRow("at first") << "@mail.ru" << none() << "@mail.ru";
    QTest::newRow("no at") << "postmaster" << none() << "postmaster";
    QTest::newRow("first at counts") << "a@b@c" << none() << "a";
    QTest::newRow("empty") << "" << none() << "";
}

void TestMailSummary::displayName()
{
    QFETCH(QString, email);
    QFETCH(OptString, name);
    QFETCH(QString, shown);
    QCOMPARE(MailContact(email, name).displayName(), shown);
}

// Equality and hashing include the name, so a named and a nameless contact with the same email
// differ, while a null QString name equals no name. The set built from three contacts holds 2
// because a and same collapse.
void TestMailSummary::contactEqualityAndHash()
{
    const MailContact a(QStringLiteral("a@b.c"), QStringLiteral("A"));
    const MailContact same(QStringLiteral("a@b.c"), QStringLiteral("A"));
    const MailContact noName(QStringLiteral("a@b.c"));
    QCOMPARE(a, same);
    QCOMPARE(qHash(a), qHash(same));
    QVERIFY(a != noName);
    QVERIFY(noName == MailContact(QStringLiteral("a@b.c"), QString()));
    QSet<MailContact> set{a, same, noName};
    QCOMPARE(set.size(), 2);
}

// fromJson does none of fromAddress's normalising, so the "not normalised" row keeps its blanks,
// capitals and quotes. A non-string or empty name is dropped rather than rejected, and toJson
// writes email before name whatever the input order.
void TestMailSummary::contactJson_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("email");
    QTest::addColumn<OptString>("name");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("both") << QByteArray(R"({"email":"a@b.c","name":"A"})") << "a@b.c" << some("A")
                          << QByteArray(R"({"email":"a@b.c","name":"A"})");
    QTest::newRow("no name") << QByteArray(R"({"email":"a@b.c"})") << "a@b.c" << none()
                             << QByteArray(R"({"email":"a@b.c"})");
    QTest::newRow("name not text") << QByteArray(R"({"email":"a@b.c","name":5})") << "a@b.c" << none()
                                   << QByteArray(R"({"email":"a@b.c"})");
    QTest::newRow("empty name") << QByteArray(R"({"name":"","email":"a@b.c"})") << "a@b.c" << none()
                                << QByteArray(R"({"email":"a@b.c"})");
    QTest::newRow("not normalised") << QByteArray(R"({"email":" A@B.C ","name":" \"X\" "})") << " A@B.C "
                                    << some(" \"X\" ") << QByteArray(R"({"email":" A@B.C ","name":" \"X\" "})");
}

void TestMailSummary::contactJson()
{
    QFETCH(QByteArray, doc);
    QFETCH(QString, email);
    QFETCH(OptString, name);
    QFETCH(QByteArray, written);
    const MailContact c = MailContact::fromJson(json::parse(doc));
    QCOMPARE(c.email(), email);
    QCOMPARE(c.name(), name);
    QCOMPARE(json::dump(c.toJson()), written);
}

// toMailAddress hands back an InternetAddress that the test releases with g_object_unref after
// reading it back; fromAddress(nullptr) gives a default contact instead of failing.
void TestMailSummary::gmimeAddressRoundTrip()
{
    const MailContact c(QStringLiteral("anna@mail.ru"), QStringLiteral("Анна"));
    InternetAddress *address = c.toMailAddress();
    QVERIFY(address);
    QCOMPARE(MailContact::fromAddress(address), c);
    g_object_unref(address);
    QCOMPARE(MailContact::fromAddress(nullptr), MailContact());
}

// The rows fix threadKey's order. A non-empty gm id wins as "gm:" plus the id. Next comes
// References, taking a bracketed id wherever it appears or else the first whitespace-separated
// word, with CRLF counting as whitespace. Then In-Reply-To, then the trimmed Message-ID. Empty or
// blank values are skipped, and with nothing left the key is none. "<>" is not taken as a
// bracketed id, so the first word, itself "<>", becomes the key.
void TestMailSummary::threadKey_data()
{
    QTest::addColumn<OptString>("gm");
    QTest::addColumn<OptString>("references");
    QTest::addColumn<OptString>("inReplyTo");
    QTest::addColumn<OptString>("messageId");
    QTest::addColumn<OptString>("key");
    QTest::newRow("gmail wins") << some("1798311") << some("<a@x>") << some("<b@x>") << some("<c@x>")
                                << some("gm:1798311");
    QTest::newRow("empty gmail id falls through") << some("") << some("<a@x>") << none() << none() << some("<a@x>");
    QTest::newRow("first of two references")
        << none() << some(" <r1@x>\r\n <r2@x>") << some("<b@x>") << some("<c@x>") << some("<r1@x>");
    QTest::newRow("references without brackets")
        << none() << some("  word1 word2 ") << none() << none() << some("word1");
    QTest::newRow("blank references") << none() << some("   ") << some("<b@x>") << some("<c@x>") << some("<b@x>");
    QTest::newRow("message id only") << none() << none() << none() << some(" <c@x> ") << some("<c@x>");
    QTest::newRow("bracket later in text") << none() << some("junk <id@x> more") << none() << none() << some("<id@x>");
    QTest::newRow("empty brackets are no id") << none() << some("<>") << none() << none() << some("<>");
    QTest::newRow("nothing") << none() << none() << some("") << none() << none();
}

void TestMailSummary::threadKey()
{
    QFETCH(OptString, gm);
    QFETCH(OptString, references);
    QFETCH(OptString, inReplyTo);
    QFETCH(OptString, messageId);
    QFETCH(OptString, key);
    QCOMPARE(velmo::threadKey(gm, references, inReplyTo, messageId), key);
}

// The expected text fixes the key order and shows that non-ASCII text is written as raw UTF-8 and
// that the label's backslash is escaped; reading it back must give a record equal to the original,
// so no field is lost in either direction.
void TestMailSummary::summaryJsonRoundTrip()
{
    const MailSummary s = fullSummary();
    const QByteArray text = json::dump(s.toJson());
    QCOMPARE(text,
             QByteArray(R"({"uid":4242,"messageId":"<m1@example.com>","inReplyTo":"<m0@example.com>",)"
                        R"("threadId":"gm:1798311","from":{"email":"anna@mail.ru","name":"Анна Петрова"},)"
                        R"("to":[{"email":"me@yandex.ru"},{"email":"b@x.org","name":"B"}],"cc":[{"email":"c@x.org"}],)"
                        R"("replyTo":{"email":"reply@mail.ru"},"subject":"Re: встреча","preview":"Давай в пятницу…",)"
                        R"("date":1734260000123,"seen":true,"flagged":false,"answered":true,"hasAttachments":true,)"
                        R"("size":18231,"signalHeaders":{"list-id":"<news.example.com>","x-spam-flag":"NO"},)"
                        R"("labels":["\\Important","Работа"]})"));
    QCOMPARE(MailSummary::fromJson(json::parse(text)), s);
}

// Only the four optional fields (messageId, inReplyTo, threadId, replyTo) are left out when unset;
// strings, lists, the header map and all booleans are always written. A negative date and an empty
// from email still round-trip.
void TestMailSummary::summaryJsonOmitsUnsetFields()
{
    MailSummary s;
    s.uid = 7;
    s.from = MailContact(QString());
    s.date = -1;
    QCOMPARE(json::dump(s.toJson()),
             QByteArray(R"({"uid":7,"from":{"email":""},"to":[],"cc":[],"subject":"","preview":"","date":-1,)"
                        R"("seen":false,"flagged":false,"answered":false,"hasAttachments":false,"size":0,)"
                        R"("signalHeaders":{},"labels":[]})"));
    QCOMPARE(MailSummary::fromJson(s.toJson()), s);
}

// Only uid, from and date are required; every other field falls back to empty or false, and a null
// "to" reads as an empty list rather than an error.
void TestMailSummary::summaryJsonDefaults()
{
    const MailSummary s =
        MailSummary::fromJson(json::parse(R"({"uid":3,"from":{"email":"x@y.z"},"date":-86400000,"to":null})"));
    QCOMPARE(s.uid, 3);
    QVERIFY(!s.messageId && !s.inReplyTo && !s.threadId && !s.replyTo);
    QVERIFY(s.to.isEmpty() && s.cc.isEmpty());
    QCOMPARE(s.subject, QString());
    QCOMPARE(s.preview, QString());
    QCOMPARE(s.size, 0);
    QVERIFY(s.signalHeaders.isEmpty());
    QVERIFY(s.labels.isEmpty());
    QCOMPARE(s.date, -86400000);
    QVERIFY(!s.seen && !s.flagged && !s.answered && !s.hasAttachments);
}

// Booleans are true only for JSON true; 1, the text "true" and null all read as false. Numbers
// with a fraction are cut toward zero, so 12.9 gives 12, and a null size reads as 0.
void TestMailSummary::summaryJsonLenientValues_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("field");
    QTest::addColumn<qint64>("value");
    QTest::newRow("seen 1 is false") << QByteArray(R"("seen":1)") << "seen" << qint64(0);
    QTest::newRow("seen text is false") << QByteArray(R"("seen":"true")") << "seen" << qint64(0);
    QTest::newRow("seen true") << QByteArray(R"("seen":true)") << "seen" << qint64(1);
    QTest::newRow("flagged null") << QByteArray(R"("flagged":null)") << "flagged" << qint64(0);
    QTest::newRow("size truncated") << QByteArray(R"("size":12.9)") << "size" << qint64(12);
    QTest::newRow("size null") << QByteArray(R"("size":null)") << "size" << qint64(0);
    QTest::newRow("uid truncated") << QByteArray(R"("uid":99.7)") << "uid" << qint64(99);
    QTest::newRow("date truncated") << QByteArray(R"("date":1500.5)") << "date" << qint64(1500);
}

void TestMailSummary::summaryJsonLenientValues()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, field);
    QFETCH(qint64, value);
    // The extra value replaces the base document's one.
    Json j = json::parse(R"({"uid":1,"from":{"email":"a@b.c"},"date":0})");
    // Each key of the patch overwrites or adds to the base document, so one row changes a single
    // field while uid, from and date stay valid.
    const Json patch = json::parse("{" + extra + "}");
    for (auto it = patch.begin(); it != patch.end(); ++it)
        j[it.key()] = *it;
    const MailSummary s = MailSummary::fromJson(j);
    // Booleans widen to 0 or 1 in this qint64 map, so a single column compares both flags and
    // numbers.
    const QHash<QString, qint64> got{
        {"seen", s.seen}, {"flagged", s.flagged}, {"size", s.size}, {"uid", s.uid}, {"date", s.date}};
    QCOMPARE(got.value(field), value);
}

// Each row breaks one rule and must raise FormatError: a non-object; a missing, textual or
// out-of-range uid (1e300 cannot fit); no from, or a from without email; a missing or textual
// date; and wrong types for to, its items, subject, header values, labels and replyTo. A wrongly
// typed string or list field is rejected, while a wrongly typed boolean only reads as false.
void TestMailSummary::summaryJsonRejects_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::newRow("not an object") << QByteArray(R"([1,2])");
    QTest::newRow("no uid") << QByteArray(R"({"from":{"email":"a"},"date":0})");
    QTest::newRow("uid text") << QByteArray(R"({"uid":"1","from":{"email":"a"},"date":0})");
    QTest::newRow("uid huge") << QByteArray(R"({"uid":1e300,"from":{"email":"a"},"date":0})");
    QTest::newRow("no from") << QByteArray(R"({"uid":1,"date":0})");
    QTest::newRow("from without email") << QByteArray(R"({"uid":1,"from":{"name":"a"},"date":0})");
    QTest::newRow("no date") << QByteArray(R"({"uid":1,"from":{"email":"a"}})");
    QTest::newRow("date text") << QByteArray(R"({"uid":1,"from":{"email":"a"},"date":"2024"})");
    QTest::newRow("to not array") << QByteArray(R"({"uid":1,"from":{"email":"a"},"date":0,"to":{}})");
    QTest::newRow("to item not contact") << QByteArray(R"({"uid":1,"from":{"email":"a"},"date":0,"to":["a"]})");
    QTest::newRow("subject number") << QByteArray(R"({"uid":1,"from":{"email":"a"},"date":0,"subject":5})");
    QTest::newRow("header value number") << QByteArray(
        R"({"uid":1,"from":{"email":"a"},"date":0,"signalHeaders":{"x":1}})");
    QTest::newRow("label number") << QByteArray(R"({"uid":1,"from":{"email":"a"},"date":0,"labels":[1]})");
    QTest::newRow("replyTo text") << QByteArray(R"({"uid":1,"from":{"email":"a"},"date":0,"replyTo":"a"})");
}

void TestMailSummary::summaryJsonRejects()
{
    QFETCH(QByteArray, doc);
    QVERIFY_THROWS_EXCEPTION(FormatError, MailSummary::fromJson(json::parse(doc)));
}

// The from address is given with blanks and capitals to show that signals normalises it before
// splitting it into domain and local part.
void TestMailSummary::signalsFromSummary()
{
    MailSummary s = fullSummary();
    s.from = MailContact(QStringLiteral(" Anna@Mail.RU "));
    s.signalHeaders = {{QStringLiteral("List-Id"), QStringLiteral("<x>")}};

    // In these calls the first flag comes back as inJunkFolder and the second as
    // knownCorrespondent; the list holds the user's own addresses, matched against the to and cc
    // recipients.
    const MailSignals toMe = s.signals(false, true, {QStringLiteral("me@yandex.ru")});
    QCOMPARE(toMe.from(), QStringLiteral("anna@mail.ru"));
    QCOMPARE(toMe.fromDomain(), QStringLiteral("mail.ru"));
    QCOMPARE(toMe.fromLocalPart(), QStringLiteral("anna"));
    QVERIFY(toMe.addressedToMe());
    QVERIFY(toMe.knownCorrespondent());
    QVERIFY(!toMe.inJunkFolder());
    // Two to recipients plus one cc give 3; replyTo is set in fullSummary yet is not counted.
    QCOMPARE(toMe.recipientCount(), 3);
    // The header was stored as "List-Id" and is found as both "LIST-ID" and "list-id"; x-spam-flag
    // is absent because the header map was replaced above.
    QCOMPARE(toMe.header(QStringLiteral("LIST-ID")), some("<x>"));
    QVERIFY(toMe.hasHeader(QStringLiteral("list-id")));
    QVERIFY(!toMe.hasHeader(QStringLiteral("x-spam-flag")));
    QCOMPARE(toMe.labels(), s.labels);

    // Own addresses are compared exactly; a copy recipient counts.
    QVERIFY(!s.signals(true, false, {QStringLiteral("ME@yandex.ru")}).addressedToMe());
    QVERIFY(s.signals(true, false, {QStringLiteral("c@x.org")}).addressedToMe());
    // An empty own-address list still yields the junk flag passed as the first argument.
    QVERIFY(s.signals(true, false, {}).inJunkFolder());
}

QTEST_GUILESS_MAIN(TestMailSummary)
#include "test_mail_summary.moc"
