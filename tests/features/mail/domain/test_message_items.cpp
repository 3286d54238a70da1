/*
 * Checks the value types and parsers behind mail items and compose requests. It covers how message
 * references key, compare and hash, and how thread keys group messages. It checks the 15-minute
 * window for a fresh code against a fake clock, the attachment JSON round trip, address-list
 * parsing that drops anything able to break a header line, and how mailto links and saved outgoing
 * messages become compose requests. Each data slot builds rows that the matching test slot fetches
 * column by column. The contact and item helpers build the expected values and fixtures, all in
 * account "a1" and INBOX.
 */
#include "core/async/clock.h"
#include "core/errors/velmo_error.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/mail/domain/message_item.h"

#include <QSet>
#include <QTest>

using namespace velmo;

// QTest can only use a type as a column, and QFETCH can only read it back, once the type is a
// declared metatype; the address-list and mailto rows need this for QList<MailContact>.
Q_DECLARE_METATYPE(QList<velmo::MailContact>)

namespace {

// A null name yields std::nullopt rather than an empty string, so rows such as "empty name" expect
// a contact with no name at all.
MailContact contact(const char *email, const char *name = nullptr)
{
    return MailContact(QString::fromUtf8(email), name ? std::optional(QString::fromUtf8(name)) : std::nullopt);
}

// The uid is set in both the ref and the summary so the two agree. With no threadId the item has
// no thread of its own, which threadKey below relies on to fall back to the ref key.
MessageItem item(qint64 uid, std::optional<QString> threadId = std::nullopt)
{
    MessageItem m;
    m.ref = MessageRef(QStringLiteral("a1"), QStringLiteral("INBOX"), uid);
    m.role = MailboxRole::inbox;
    m.summary.uid = uid;
    m.summary.threadId = std::move(threadId);
    m.summary.from = contact("shop@example.org");
    m.categoryReason = QStringLiteral("Письмо от человека");
    return m;
}

} // namespace

class TestMessageItems : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refKeyAndEquality();
    void threadKey();
    void freshCode_data();
    void freshCode();
    void attachmentJson_data();
    void attachmentJson();
    void addressLists_data();
    void addressLists();
    void mailto_data();
    void mailto();
    void restoring();
};

// The key joins account, folder path and UID with '|', e.g. "a1|INBOX|42", and keeps the path as
// given, slashes and Cyrillic included. All three parts take part in equality and hashing: the set
// built from {r, r, the same UID in another folder} holds 2 entries, because the duplicate r
// collapses.
void TestMessageItems::refKeyAndEquality()
{
    const MessageRef r(QStringLiteral("a1"), QStringLiteral("INBOX"), 42);
    QCOMPARE(r.key(), QStringLiteral("a1|INBOX|42"));
    QCOMPARE(r.toString(), r.key());
    QCOMPARE(r, MessageRef(QStringLiteral("a1"), QStringLiteral("INBOX"), 42));
    QVERIFY(r != MessageRef(QStringLiteral("a1"), QStringLiteral("INBOX"), 43));
    QVERIFY(r != MessageRef(QStringLiteral("a1"), QStringLiteral("Sent"), 42));
    QVERIFY(r != MessageRef(QStringLiteral("a2"), QStringLiteral("INBOX"), 42));
    const QSet<MessageRef> set{r, r, MessageRef(QStringLiteral("a1"), QStringLiteral("Отправленные/2024"), 42)};
    QCOMPARE(set.size(), 2);
    QCOMPARE(MessageRef(QStringLiteral("a1"), QStringLiteral("Отправленные/2024"), 7).key(),
             QStringLiteral("a1|Отправленные/2024|7"));
}

void TestMessageItems::threadKey()
{
    // Without a thread id the key is the account, then '|', then the whole ref key, giving
    // "a1|a1|INBOX|42", so unthreaded messages never group. With an id it is the account plus that
    // id, "a1|gm:1789", so UIDs 42 and 43 sharing "<x@y>" land in one thread.
    QCOMPARE(item(42).threadKey(), QStringLiteral("a1|a1|INBOX|42"));
    QCOMPARE(item(42, QStringLiteral("gm:1789")).threadKey(), QStringLiteral("a1|gm:1789"));
    QCOMPARE(item(42, QStringLiteral("<x@y>")).threadKey(), item(43, QStringLiteral("<x@y>")).threadKey());
    QVERIFY(item(42).threadKey() != item(43).threadKey());
}

// Age is the clock's now minus the summary date. A code is fresh while its age is under 15
// minutes: 15 min less 1 ms is fresh, exactly 15 min is not. A negative age, meaning a date in the
// future, still counts as fresh. Without a code a message is never fresh, whatever its date.
void TestMessageItems::freshCode_data()
{
    QTest::addColumn<bool>("hasCode");
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<bool>("fresh");
    const qint64 minute = 60'000;
    QTest::newRow("no code, just now") << false << qint64(0) << false;
    QTest::newRow("no code, future") << false << -minute << false;
    QTest::newRow("code, 14 min") << true << 14 * minute << true;
    QTest::newRow("code, 15 min less 1 ms") << true << 15 * minute - 1 << true;
    QTest::newRow("code, 15 min") << true << 15 * minute << false;
    QTest::newRow("code, a day") << true << 24 * 60 * minute << false;
    QTest::newRow("code, dated in the future") << true << -60 * minute << true;
}

void TestMessageItems::freshCode()
{
    QFETCH(bool, hasCode);
    QFETCH(qint64, ageMs);
    QFETCH(bool, fresh);
    // The fake clock returns a fixed nowMs, so setting date = now − age puts each row exactly on
    // its intended boundary.
    FakeClock clock;
    MessageItem m = item(1);
    if (hasCode)
        m.code = QStringLiteral("123456");
    m.summary.date = clock.nowMs() - ageMs;
    QCOMPARE(m.hasFreshCode(clock), fresh);
}

// A row with ok false must make fromJson throw FormatError, and its written column is unused.
// fetchId and mediaType are required strings, and a numeric fetchId is refused. A size of 10.7 is
// written back as 10. A missing or null size is left out of the output, while a size given as text
// is refused.
void TestMessageItems::attachmentJson_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("with size")
        << QByteArray(R"({"fetchId":"2","fileName":"счёт.pdf","mediaType":"application/pdf","size":1024})") << true
        << QByteArray(R"({"fetchId":"2","fileName":"счёт.pdf","mediaType":"application/pdf","size":1024})");
    QTest::newRow("fractional size")
        << QByteArray(R"({"fetchId":"1.2","fileName":"a","mediaType":"text/plain","size":10.7})") << true
        << QByteArray(R"({"fetchId":"1.2","fileName":"a","mediaType":"text/plain","size":10})");
    QTest::newRow("no size") << QByteArray(R"({"fetchId":"2","fileName":"a","mediaType":"b"})") << true
                             << QByteArray(R"({"fetchId":"2","fileName":"a","mediaType":"b"})");
    QTest::newRow("null size") << QByteArray(R"({"fetchId":"2","fileName":"a","mediaType":"b","size":null})") << true
                               << QByteArray(R"({"fetchId":"2","fileName":"a","mediaType":"b"})");
    QTest::newRow("size as text") << QByteArray(R"({"fetchId":"2","fileName":"a","mediaType":"b","size":"10"})")
                                  << false << QByteArray();
    QTest::newRow("no fetchId") << QByteArray(R"({"fileName":"a","mediaType":"b"})") << false << QByteArray();
    QTest::newRow("fetchId number") << QByteArray(R"({"fetchId":2,"fileName":"a","mediaType":"b"})") << false
                                    << QByteArray();
    QTest::newRow("no media type") << QByteArray(R"({"fetchId":"2","fileName":"a"})") << false << QByteArray();
}

void TestMessageItems::attachmentJson()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(QByteArray, written);
    // A row that should fail but parses reaches QVERIFY(ok) and fails there. A FormatError thrown
    // on a row that should parse fails QVERIFY(!ok). Any other exception is not caught here.
    try {
        const AttachmentInfo a = AttachmentInfo::fromJson(json::parse(doc));
        QVERIFY(ok);
        QCOMPARE(json::dump(a.toJson()), written);
    } catch (const FormatError &) {
        QVERIFY(!ok);
    }
}

void TestMessageItems::addressLists_data()
{
    QTest::addColumn<std::optional<QString>>("text");
    QTest::addColumn<QList<MailContact>>("contacts");
    using L = QList<MailContact>;
    using S = std::optional<QString>;
    QTest::newRow("none") << S() << L();
    QTest::newRow("empty") << S(QString()) << L();
    QTest::newRow("one") << S(QStringLiteral(" Anna@Example.ORG ")) << L{contact("anna@example.org")};
    QTest::newRow("quoted name") << S(QStringLiteral("\"Анна Петрова\" <Anna@Example.org>"))
                                 << L{contact("anna@example.org", "Анна Петрова")};
    QTest::newRow("commas and semicolons") << S(QStringLiteral("a@x.ru, b@x.ru; Вера <c@x.ru>"))
                                           << L{contact("a@x.ru"), contact("b@x.ru"), contact("c@x.ru", "Вера")};
    QTest::newRow("no @ dropped") << S(QStringLiteral("anna, b@x.ru, Друг <friend>")) << L{contact("b@x.ru")};
    QTest::newRow("empty name") << S(QStringLiteral("\"\" <a@x.ru>")) << L{contact("a@x.ru")};
    QTest::newRow("blank inside brackets trimmed")
        << S(QStringLiteral("Ann < a@x.ru >")) << L{contact("a@x.ru", "Ann")};
    QTest::newRow("empty pieces") << S(QStringLiteral(",,a@x.ru;;")) << L{contact("a@x.ru")};
    // Nothing that could end a header line, or start another, gets through.
    QTest::newRow("CR LF in address") << S(QStringLiteral("a@x.ru\r\nBcc: evil@y.ru, b@x.ru")) << L{contact("b@x.ru")};
    QTest::newRow("LF in brackets") << S(QStringLiteral("Ann <a@x.ru\nX: y>")) << L();
    QTest::newRow("blank in address") << S(QStringLiteral("a b@x.ru")) << L();
    QTest::newRow("tab in address") << S(QStringLiteral("a\t@x.ru")) << L();
    QTest::newRow("NUL in address") << S(QStringLiteral("a@x.ru") + QChar(0) + QStringLiteral("z")) << L();
    QTest::newRow("DEL in address") << S(QStringLiteral("a@x\x7f.ru")) << L();
    QTest::newRow("line separator") << S(QStringLiteral("a@x.ru") + QChar(0x2028) + QStringLiteral("b")) << L();
    QTest::newRow("CR LF in name") << S(QStringLiteral("Ann\r\nBcc: e@y.ru <a@x.ru>"))
                                   << L{contact("a@x.ru", "Ann  Bcc: e@y.ru")};
}

void TestMessageItems::addressLists()
{
    QFETCH(std::optional<QString>, text);
    QFETCH(QList<MailContact>, contacts);
    QCOMPARE(parseAddressList(text), contacts);
}

// Addresses in the path go to `to`, followed by any TO parameter. Parameter names match regardless
// of case, values are percent-decoded as UTF-8, '+' stays a plus, and a later duplicate replaces
// an earlier one. The body keeps CR LF, but in the subject each becomes a space. Addresses holding
// CR LF are dropped just as parseAddressList drops them. An empty subject= yields a present empty
// subject rather than none.
void TestMessageItems::mailto_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QList<MailContact>>("to");
    QTest::addColumn<QList<MailContact>>("cc");
    QTest::addColumn<QList<MailContact>>("bcc");
    QTest::addColumn<std::optional<QString>>("subject");
    QTest::addColumn<std::optional<QString>>("body");
    using L = QList<MailContact>;
    using S = std::optional<QString>;
    QTest::newRow("path only") << "mailto:Anna@Example.org" << L{contact("anna@example.org")} << L() << L() << S()
                               << S();
    QTest::newRow("path and TO parameter") << "mailto:a@x.ru?TO=b@x.ru&subject=Hi"
                                           << L{contact("a@x.ru"), contact("b@x.ru")} << L() << L() << S("Hi") << S();
    QTest::newRow("encoded path") << "mailto:%D0%90%D0%BD%D0%BD%D0%B0%20%3Ca@x.ru%3E,b@x.ru"
                                  << L{contact("a@x.ru", "Анна"), contact("b@x.ru")} << L() << L() << S() << S();
    QTest::newRow("cc bcc body") << "mailto:?cc=c@x.ru&Bcc=d@x.ru;e@x.ru&body=Line%201%0D%0ALine%202" << L()
                                 << L{contact("c@x.ru")} << L{contact("d@x.ru"), contact("e@x.ru")} << S()
                                 << S("Line 1\r\nLine 2");
    QTest::newRow("later parameter wins") << "mailto:?subject=one&SUBJECT=two" << L() << L() << L() << S("two") << S();
    QTest::newRow("cyrillic subject") << "mailto:a@x.ru?subject=%D0%A1%D1%87%D1%91%D1%82" << L{contact("a@x.ru")} << L()
                                      << L() << S("Счёт") << S();
    QTest::newRow("plus is a plus") << "mailto:a@x.ru?subject=1+1" << L{contact("a@x.ru")} << L() << L() << S("1+1")
                                    << S();
    QTest::newRow("empty subject") << "mailto:a@x.ru?subject=" << L{contact("a@x.ru")} << L() << L() << S("") << S();
    // A link must not be able to add header lines.
    QTest::newRow("CR LF in subject") << "mailto:a@x.ru?subject=Hi%0D%0ABcc:%20evil@y.ru" << L{contact("a@x.ru")} << L()
                                      << L() << S("Hi  Bcc: evil@y.ru") << S();
    QTest::newRow("CR LF in to") << "mailto:a@x.ru?to=b@x.ru%0D%0ABcc:evil@y.ru" << L{contact("a@x.ru")} << L() << L()
                                 << S() << S();
    QTest::newRow("CR LF in path") << "mailto:a@x.ru%0D%0ABcc:evil@y.ru,c@x.ru" << L{contact("c@x.ru")} << L() << L()
                                   << S() << S();
}

void TestMessageItems::mailto()
{
    QFETCH(QString, uri);
    QFETCH(QList<MailContact>, to);
    QFETCH(QList<MailContact>, cc);
    QFETCH(QList<MailContact>, bcc);
    QFETCH(std::optional<QString>, subject);
    QFETCH(std::optional<QString>, body);
    // A mailto link fills only the address lists, subject and body. The checks below pin that it
    // never sets an original, account, restore payload or attachments, and that its mode stays
    // blank.
    const ComposeRequest r = ComposeRequest::mailto(QUrl(uri));
    QCOMPARE(r.to, to);
    QCOMPARE(r.cc, cc);
    QCOMPARE(r.bcc, bcc);
    QCOMPARE(r.subject, subject);
    QCOMPARE(r.body, body);
    QCOMPARE(r.mode, ComposeMode::blank);
    QVERIFY(!r.original && !r.accountId && !r.restore);
    QVERIFY(r.attachments.isEmpty() && r.originalAttachments.isEmpty());
}

// A saved outgoing message that has an original is restored as a reply, with its account id and
// the whole message in restore. The request's own to, subject, body and attachments stay empty.
void TestMessageItems::restoring()
{
    OutgoingMessage reply;
    reply.account.id = QStringLiteral("a1");
    reply.to = {contact("b@x.ru")};
    reply.subject = QStringLiteral("Re: Счёт");
    reply.text = QStringLiteral("Спасибо");
    reply.attachments = {OutgoingAttachment{QStringLiteral("/tmp/a.pdf"), QStringLiteral("a.pdf"),
                                            QStringLiteral("application/pdf"), 10}};
    reply.original = item(42);

    const ComposeRequest r = ComposeRequest::restoring(reply);
    QCOMPARE(r.mode, ComposeMode::reply);
    QCOMPARE(r.original, reply.original);
    QCOMPARE(r.accountId, std::optional(QStringLiteral("a1")));
    QCOMPARE(r.restore, std::optional(reply));
    // Compose takes these from `restore`.
    QVERIFY(r.to.isEmpty() && !r.subject && !r.body && r.attachments.isEmpty());

    // The copy differs only in having no original, so the blank mode shows the mode follows from
    // whether an original is present.
    OutgoingMessage fresh = reply;
    fresh.original.reset();
    QCOMPARE(ComposeRequest::restoring(fresh).mode, ComposeMode::blank);
    QVERIFY(!ComposeRequest::restoring(fresh).original);
}

QTEST_GUILESS_MAIN(TestMessageItems)
#include "test_message_items.moc"
