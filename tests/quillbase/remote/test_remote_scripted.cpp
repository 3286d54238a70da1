// The remote mailbox against a scripted server for what Dovecot cannot show: Gmail's X-GM items,
// a preview request refused for one group only, a plain part full of markup, a dropped link,
// another client's flag reports among the answers of every fetch, answers larger than what was
// asked, a SELECT without UIDNEXT, an attached message answered by part with its body alone or a
// stray CR, a message without MIME-Version that the server takes for one text part.
#include "await.h"
#include "fake_server.h"

#include "core/async/clock.h"
#include "core/logging/log.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/imap/imap_parser.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "quillbase/remote/summary_fetch.h"
#include "quillbase/text/mail_text.h"

#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::ScriptedServer;

namespace {

// Advertises the Gmail extension and LITERAL+, which the search below uses to send its query as a
// non-synchronizing {n+} literal.
const QByteArray kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+ X-GM-EXT-1 MOVE UIDPLUS] Gimap ready\r\n";
// A SELECT answer of 9 messages with UIDVALIDITY 3 and UIDNEXT 20, given wherever INBOX is
// selected after the Gmail greeting.
const QByteArray kSelectAnswer = "* FLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen)\r\n* 9 EXISTS\r\n"
                                 "* OK [UIDVALIDITY 3] UIDs valid.\r\n* OK [UIDNEXT 20] Predicted next UID.\r\n"
                                 "$TAG OK [READ-WRITE] INBOX selected.\r\n";

// An IMAP literal: the byte count in braces, CRLF, then the bytes, so "abc" gives "{3}\r\nabc";
// the count is of bytes, so UTF-8 Cyrillic counts more than one per letter.
QByteArray literal(const QByteArray &bytes)
{
    return '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes;
}

QByteArray envelope(const QByteArray &subject)
{
    return "ENVELOPE (\"Mon, 1 Apr 2024 08:00:00 +0000\" \"" + subject
        + "\" ((\"Anna\" NIL \"anna\" \"gmail.com\")) NIL NIL ((NIL NIL \"me\" \"gmail.com\")) NIL NIL NIL \"<m"
        + subject + "@mail.gmail.com>\")";
}

// The header fields block of a summary answer, holding only a Feedback-ID header and the empty
// line ending the block.
QByteArray headerBlock()
{
    return "BODY[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID PRECEDENCE AUTO-SUBMITTED X-SPAM-FLAG X-SPAM-STATUS X-SPAM "
           "X-YANDEX-SPAM FEEDBACK-ID IN-REPLY-TO REFERENCES X-MC-USER X-MAILCHIMP-CAMPAIGN X-CAMPAIGN X-CAMPAIGNID "
           "X-CAMPAIGN-ID X-MAILGUN-TAG X-SG-EID X-SES-OUTGOING X-UNISENDER-MESSAGE-ID X-SENDSAY-ID X-SENDPULSE-ID "
           "X-MINDBOX-MESSAGE X-DASHAMAIL-ID)] "
        + literal("Feedback-ID: 7:gmail\r\n\r\n");
}

// Expectations are matched as regular expressions, so command text built from data is escaped to
// be matched as it stands.
QString escaped(const QByteArray &text)
{
    return QRegularExpression::escape(QString::fromUtf8(text));
}

// The holder owns the client for the whole test; the returned pointer is valid only while the
// holder lives.
ImapClient *connectTo(ScriptedServer &server, std::unique_ptr<ImapClient> &holder)
{
    holder = std::make_unique<ImapClient>();
    await(holder->connectToServer(QStringLiteral("localhost"), server.port(), false));
    return holder.get();
}

// True only when the task throws E; another exception or a normal finish gives false, so a test
// can tell failure kinds apart.
template<typename E, typename T>
bool failsWith(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

} // namespace

class TestRemoteScripted : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gmailSummariesAndPreviewGroups();
    void gmailSearchAndFolders();
    void summaryFetchFailureEndsTheCall();
    void lostConnectionDuringPreviewsEndsTheCall();
    void flagReportsAreNoAnswers_data();
    void flagReportsAreNoAnswers();
    void answersPastWhatWasAskedFail_data();
    void answersPastWhatWasAskedFail();
    void largePartHeldOnce();
    void uidNextFromStatus_data();
    void uidNextFromStatus();
    void attachedMessageOfALargeMessage_data();
    void attachedMessageOfALargeMessage();
    void messageWithoutMimeVersion();
};

void TestRemoteScripted::gmailSummariesAndPreviewGroups()
{
    // Grows the markup past 3000 bytes, longer than the 2048 bytes of part 1 that come with the
    // summaries, so that start holds only style rules and no text.
    QByteArray markup = "<html><head><style>";
    while (markup.size() < 3000)
        markup += "p{margin:0}td{padding:0}";
    markup += "</style></head><body><p>Markup in a plain part, text at the end.</p></body></html>";

    // One text/plain part whose start, sent with the summary, gives the preview directly.
    const QByteArray plainStructure =
        "BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"UTF-8\") NIL NIL \"7bit\" 40 1 NIL NIL NIL NIL)";
    // An alternative whose plain part is the markup, with its real size, so the remote sees a
    // plain part longer than the first 2048-byte window.
    const QByteArray markupStructure = "BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"UTF-8\") NIL NIL \"7bit\" "
        + QByteArray::number(markup.size())
        + " 1 NIL NIL NIL NIL)(\"text\" \"html\" NIL NIL NIL \"7bit\" 100 2 NIL NIL NIL NIL) \"alternative\" NIL NIL "
          "NIL NIL)";
    // A mixed part of an alternative and a PDF attachment: the preview part is 1.1 and the summary
    // has attachments.
    const QByteArray nestedStructure =
        "BODYSTRUCTURE (((\"text\" \"plain\" NIL NIL NIL \"7bit\" 10 1 NIL NIL NIL NIL)(\"text\" \"html\" NIL NIL NIL "
        "\"7bit\" 10 1 NIL NIL NIL NIL) \"alternative\" NIL NIL NIL NIL)"
        "(\"application\" \"pdf\" NIL NIL NIL \"base64\" 100 NIL (\"attachment\" NIL) NIL NIL) \"mixed\" NIL NIL NIL "
        "NIL)";
    // A lone quoted-printable HTML part in windows-1251, whose preview needs a request of its own.
    const QByteArray htmlStructure = "BODYSTRUCTURE (\"text\" \"html\" (\"charset\" \"windows-1251\") NIL NIL "
                                     "\"quoted-printable\" 900 10 NIL NIL NIL NIL)";

    ScriptedServer server;
    // The asked UIDs {8,5,6,7} become the range 5:8, and chopped(1) drops the spec's closing
    // parenthesis so the part-1 window joins the same item list. The answers put X-GM items before
    // UID and add an unsolicited FETCH without UID. Preview requests then come in order: part 1.1
    // of UID 7, refused; the HTML part of UID 8 with 16384 bytes; and a second pass for UID 6 with
    // 65536 bytes, because its 2048-byte start held no text.
    server.send(kGreeting)
        .expect("V0001 SELECT INBOX")
        .send(kSelectAnswer)
        // Part 1's start comes with the summaries: a plain part 1 needs no preview request of its own.
        .expect(escaped("V0002 UID FETCH 5:8 " + summaryFetchSpec(true).chopped(1) + " BODY.PEEK[1]<0.2048>)"))
        .send("* 1 FETCH (X-GM-THRID 1278455344230334865 X-GM-LABELS (\\Important \"&BCAEMAQxBD4EQgQw-\") UID 5 FLAGS "
              "(\\Seen) "
              "INTERNALDATE \"01-Apr-2024 08:00:00 +0000\" RFC822.SIZE 500 "
              + envelope("one") + " " + plainStructure + " " + headerBlock() + " BODY[1]<0> "
              + literal("Привет, это первое письмо.")
              + ")\r\n"
                "* 2 FETCH (UID 6 X-GM-THRID 42 X-GM-LABELS () FLAGS () "
              + envelope("two") + " " + markupStructure + " BODY[1]<0> " + literal(markup.left(2048))
              + ")\r\n"
                "* 3 FETCH (UID 7 X-GM-LABELS (\\Inbox) FLAGS (\\Flagged) "
              + envelope("three") + " " + nestedStructure
              + ")\r\n"
                "* 4 FETCH (UID 8 FLAGS () "
              + envelope("four") + " " + htmlStructure
              + ")\r\n"
                "* 5 FETCH (FLAGS (\\Seen))\r\n" // unsolicited, no UID: not a message of ours
                "$TAG OK Success\r\n")
        .expect(R"(V0003 UID FETCH 7 \(UID BODY\.PEEK\[1\.1\]<0\.2048>\))")
        .send("$TAG NO [UNAVAILABLE] Try later\r\n")
        .expect(R"(V0004 UID FETCH 8 \(UID BODY\.PEEK\[1\]<0\.16384>\))")
        .send("* 4 FETCH (UID 8 BODY[1]<0> " + literal("<p>=CF=F0=E8=E2=E5=F2 =E8=E7 HTML</p>")
              + ")\r\n$TAG OK Success\r\n")
        // Part 1's start came with the summary and made no preview: the second pass as always.
        .expect(R"(V0005 UID FETCH 6 \(UID BODY\.PEEK\[1\]<0\.65536>\))")
        .send("* 2 FETCH (UID 6 BODY[1]<0> " + literal(markup) + ")\r\n$TAG OK Success\r\n");

    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    FakeClock clock;
    ImapMailRemote remote(*client, true, clock);
    // The UIDs are asked out of order; the summaries come back sorted by UID.
    const QList<MailSummary> s = await(remote.summaries(QStringLiteral("INBOX"), {8, 5, 6, 7}));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QCOMPARE(s.size(), 4);

    QCOMPARE(s[0].uid, 5);
    QCOMPARE(s[0].labels, (QList<QString>{QStringLiteral("\\Important"), QStringLiteral("&BCAEMAQxBD4EQgQw-")}));
    // A Gmail thread id gets the "gm:" prefix, while labels are kept exactly as the server sent
    // them, still encoded.
    QCOMPARE(s[0].threadId, std::optional<QString>(QStringLiteral("gm:1278455344230334865")));
    QCOMPARE(s[0].preview, QStringLiteral("Привет, это первое письмо."));
    // Header names become lower-case keys.
    QCOMPARE(s[0].signalHeaders.value(QStringLiteral("feedback-id")), QStringLiteral("7:gmail"));
    QVERIFY(s[0].seen);
    QCOMPARE(s[0].size, 500);
    // The sender comes from the envelope's mailbox and host, with its display name.
    QCOMPARE(s[0].from, MailContact(QStringLiteral("anna@gmail.com"), QStringLiteral("Anna")));

    QCOMPARE(s[1].uid, 6);
    QCOMPARE(s[1].threadId, std::optional<QString>(QStringLiteral("gm:42")));
    QVERIFY(s[1].labels.isEmpty());
    // A plain part full of markup is read as HTML: the preview is what htmlToText and
    // previewFromText make of the whole part fetched in the second pass.
    QCOMPARE(s[1].preview, previewFromText(htmlToText(QString::fromLatin1(markup))));
    QVERIFY(s[1].preview.startsWith(QStringLiteral("Markup in a plain part")));

    QCOMPARE(s[2].uid, 7);
    QCOMPARE(s[2].preview, QString()); // its group was refused; the summary is still there
    QVERIFY(s[2].hasAttachments);
    QVERIFY(s[2].flagged);
    QCOMPARE(s[2].labels, QList<QString>{QStringLiteral("\\Inbox")});
    // Without X-GM-THRID the thread id is the envelope's message id.
    QCOMPARE(s[2].threadId, std::optional<QString>(QStringLiteral("<mthree@mail.gmail.com>")));

    QCOMPARE(s[3].uid, 8);
    // The quoted-printable windows-1251 part is decoded into this preview.
    QCOMPARE(s[3].preview, QStringLiteral("Привет из HTML"));
    // No INTERNALDATE came for UID 8, so the date is taken from the envelope, in milliseconds
    // since the epoch.
    QCOMPARE(s[3].date, Q_INT64_C(1711958400000));
}

void TestRemoteScripted::gmailSearchAndFolders()
{
    // A query with non-ASCII bytes, which cannot go in a quoted string.
    const QByteArray cyrillic = QStringLiteral("from:anna \"счёт\"").toUtf8();
    ScriptedServer server;
    // The query bytes follow the command at once as a {n+} literal, so they are a second
    // expectation with nothing sent in between. The ASCII query is trimmed and quoted, with its
    // quotes and backslash escaped. The LIST answer includes a \Noselect parent and an encoded
    // folder name.
    server.send(kGreeting)
        .expect(R"(V0001 SELECT "\[Gmail\]/All Mail")")
        .send(kSelectAnswer)
        .expect(QStringLiteral(R"(V0002 UID SEARCH CHARSET UTF-8 X-GM-RAW \{%1\+\})").arg(cyrillic.size()))
        .expect(escaped(cyrillic))
        .send("* SEARCH 4 8\r\n$TAG OK SEARCH completed\r\n")
        .expect(R"(V0003 UID SEARCH CHARSET UTF-8 X-GM-RAW "has:attachment \\"q\\" \\\\x")")
        .send("* SEARCH\r\n$TAG OK SEARCH completed\r\n")
        .expect(R"(V0004 LIST "" "\*")")
        .send("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
              "* LIST (\\HasChildren \\Noselect) \"/\" \"[Gmail]\"\r\n"
              "* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n"
              "* LIST (\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"\r\n"
              "* LIST (\\HasNoChildren \\Junk) \"/\" \"[Gmail]/Spam\"\r\n"
              "* LIST (\\HasNoChildren) \"/\" \"&BCAEMAQxBD4EQgQw-\"\r\n"
              "$TAG OK Success\r\n");
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, true);
    const QString all = QStringLiteral("[Gmail]/All Mail");
    // Matching UIDs come from the untagged SEARCH line; an empty SEARCH line gives an empty list,
    // as the next call shows.
    QCOMPARE(await(remote.searchText(all, QString::fromUtf8(cyrillic))), (QList<qint64>{4, 8}));
    QCOMPARE(await(remote.searchText(all, QStringLiteral("  has:attachment \"q\" \\x "))), QList<qint64>());
    const QList<RemoteFolder> folders = await(remote.folders());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    // The \Noselect "[Gmail]" entry is left out, \All on this Gmail remote makes archive, and
    // names are last path segments. The encoded last path comes back decoded as both path and
    // name, with role other.
    QCOMPARE(folders,
             (QList<RemoteFolder>{{QStringLiteral("INBOX"), QStringLiteral("INBOX"), MailboxRole::inbox},
                                  {all, QStringLiteral("All Mail"), MailboxRole::archive},
                                  {QStringLiteral("[Gmail]/Sent Mail"), QStringLiteral("Sent Mail"), MailboxRole::sent},
                                  {QStringLiteral("[Gmail]/Spam"), QStringLiteral("Spam"), MailboxRole::junk},
                                  {QStringLiteral("Работа"), QStringLiteral("Работа"), MailboxRole::other}}));
}

void TestRemoteScripted::summaryFetchFailureEndsTheCall()
{
    ScriptedServer server;
    server.send(kGreeting)
        .expect("V0001 SELECT INBOX")
        .send(kSelectAnswer)
        .expect("V0002 UID FETCH 3 .*")
        .send("$TAG NO [LIMIT] Too much\r\n");
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, true);
    // Unlike a refused preview, a refused summary fetch fails the whole call with the server's
    // error.
    QVERIFY(failsWith<ServerResponseError>(remote.summaries(QStringLiteral("INBOX"), {3})));
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

void TestRemoteScripted::lostConnectionDuringPreviewsEndsTheCall()
{
    ScriptedServer server;
    // The summary answer carries no part-1 start, so a preview request follows, which the server
    // answers by closing the connection.
    server.send(kGreeting)
        .expect("V0001 SELECT INBOX")
        .send(kSelectAnswer)
        .expect("V0002 UID FETCH 3 .*")
        .send("* 1 FETCH (UID 3 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 40 1 NIL NIL NIL NIL))\r\n$TAG "
              "OK done\r\n")
        .expect(R"(V0003 UID FETCH 3 \(UID BODY\.PEEK\[1\]<0\.2048>\))")
        .close();
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    // The lost connection surfaces as ConnectionLostError, not as summaries without previews.
    QVERIFY(failsWith<ConnectionLostError>(remote.summaries(QStringLiteral("INBOX"), {3})));
}

namespace {

// A complete attached message, headers and body, which every case expects back as part 2.
const QByteArray kInner = QStringLiteral("From: Bob <bob@b.test>\r\nSubject: Inner\r\nMIME-Version: 1.0\r\n"
                                         "Content-Type: text/plain; charset=utf-8\r\n\r\nВнутреннее письмо.\r\n")
                              .toUtf8();

} // namespace

void TestRemoteScripted::attachedMessageOfALargeMessage_data()
{
    QTest::addColumn<QByteArray>("answer"); // BODY[2] as the server gives it
    // Whether part 2's answer falls short of a whole message, so the remote must fetch BODY[] and
    // cut the part from it.
    QTest::addColumn<bool>("wholeFetched");
    QTest::newRow("as asked") << kInner << false;
    // A server that answers BODY[2] of a message/rfc822 part with the inner body only, without its
    // headers.
    QTest::newRow("the inner body only") << kInner.sliced(kInner.indexOf("\r\n\r\n") + 4) << true;
    QTest::newRow("a stray CR") << QByteArray("\r") << true;
    QTest::newRow("nothing") << QByteArray() << true;
}

void TestRemoteScripted::attachedMessageOfALargeMessage()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, wholeFetched);
    // The whole message: a text part, then kInner as message/rfc822 part 2, so cutting part 2 out
    // of these bytes gives kInner.
    const QByteArray raw = "From: a@b.test\r\nSubject: Fwd\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"c\"\r\n\r\n"
                           "--c\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
                           "--c\r\nContent-Type: message/rfc822\r\n\r\n"
        + kInner + "\r\n--c--\r\n";
    // The structure gives part 2 kInner's size, an inner envelope and the inner body structure.
    const QByteArray structure =
        R"(BODYSTRUCTURE (("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" )"
        + QByteArray::number(kInner.size())
        + R"( (NIL "Inner" NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 35 1 NIL NIL NIL NIL) 7 NIL NIL NIL NIL) "mixed" ("boundary" "c") NIL NIL NIL))";
    ScriptedServer server;
    // With RFC822.SIZE 300000 the remote fetches by part, asking for part 2's MIME header and
    // bytes in one command.
    server.send(kGreeting)
        .expect("V0001 SELECT INBOX")
        .send(kSelectAnswer)
        .expect(R"(V0002 UID FETCH 7 \(UID RFC822\.SIZE BODYSTRUCTURE\))")
        .send("* 1 FETCH (UID 7 RFC822.SIZE 300000 " + structure + ")\r\n$TAG OK done\r\n")
        .expect(R"(V0003 UID FETCH 7 \(UID BODY\.PEEK\[2\.MIME\] BODY\.PEEK\[2\]\))")
        .send("* 1 FETCH (UID 7 BODY[2.MIME] " + literal("Content-Type: message/rfc822\r\n\r\n") + " BODY[2] "
              + literal(answer) + ")\r\n$TAG OK done\r\n");
    // The fallback fetches the whole message once and cuts part 2 from it.
    if (wholeFetched) {
        server.expect(R"(V0004 UID FETCH 7 \(UID BODY\.PEEK\[\]\))")
            .send("* 1 FETCH (UID 7 BODY[] " + literal(raw) + ")\r\n$TAG OK done\r\n");
    }
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    // Every row yields the same bytes, whether they come from the part or from the whole message.
    QCOMPARE(await(remote.attachment(QStringLiteral("INBOX"), 7, QStringLiteral("2"))), kInner);
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

void TestRemoteScripted::messageWithoutMimeVersion()
{
    // The server reads the message as one text part; our reading finds an attached message in it,
    // and lists it: the download must find the same bytes, with no structure to agree with.
    const QByteArray inner = "From: x@y.test\r\nTo: c@d.test\r\n\r\nText without a MIME header.\r\n";
    // No MIME-Version header, yet a message/rfc822 Content-Type, so the remote's own reading lists
    // inner as an attachment.
    const QByteArray raw =
        "From: a@b.test\r\nTo: c@d.test\r\nSubject: Fwd\r\nContent-Type: message/rfc822\r\n\r\n" + inner;
    // The server's structure: one text/plain part the size of inner, with no attached message to
    // fetch by part.
    const QByteArray answer = "* 1 FETCH (UID 9 RFC822.SIZE " + QByteArray::number(raw.size())
        + R"( BODYSTRUCTURE ("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" )" + QByteArray::number(inner.size())
        + " 3 NIL NIL NIL NIL))\r\n$TAG OK done\r\n";
    ScriptedServer server;
    // The first remote loads the whole body and keeps its bytes. The second starts with its own
    // SELECT, gets the structure and, finding no matching part, fetches BODY[] once.
    server.send(kGreeting)
        .expect("V0001 SELECT INBOX")
        .send(kSelectAnswer)
        .expect(R"(V0002 UID FETCH 9 \(UID BODY\.PEEK\[\]\))")
        .send("* 1 FETCH (UID 9 BODY[] " + literal(raw) + ")\r\n$TAG OK done\r\n")
        // A remote that did not load the body: the structure, then the message once.
        .expect("V0003 SELECT INBOX")
        .send(kSelectAnswer)
        .expect(R"(V0004 UID FETCH 9 \(UID RFC822\.SIZE BODYSTRUCTURE\))")
        .send(answer)
        .expect(R"(V0005 UID FETCH 9 \(UID BODY\.PEEK\[\]\))")
        .send("* 1 FETCH (UID 9 BODY[] " + literal(raw) + ")\r\n$TAG OK done\r\n");
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    // Given the message's size, this remote fetches BODY[] whole rather than the structure and
    // parts.
    const MailBody body = await(remote.body(QStringLiteral("INBOX"), 9, raw.size()));
    QCOMPARE(body.attachments.size(), 1);
    const MailAttachment listed = body.attachments.front();
    // With no file name in the message, the listed attachment gets a default .eml name.
    QCOMPARE(listed.fileName, QStringLiteral("Вложение.eml"));
    QCOMPARE(listed.mediaType, QStringLiteral("message/rfc822"));
    // Cut from the bytes the body came from: no command.
    QCOMPARE(await(remote.attachment(QStringLiteral("INBOX"), 9, listed.fetchId)), inner);
    // Asked again, still no command is sent.
    QCOMPARE(await(remote.attachment(QStringLiteral("INBOX"), 9, listed.fetchId)), inner);

    // A second remote on the same client holds none of the first one's bytes, so it must get the
    // same bytes from the server.
    ImapMailRemote other(*client, false);
    QCOMPARE(await(other.attachment(QStringLiteral("INBOX"), 9, listed.fetchId)), inner);
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    // Five commands in all show that the cached attachments sent none.
    QCOMPARE(server.received().size(), 5);
}

namespace {

// A SELECT answer without a FLAGS line, for a server without the Gmail extension.
const QByteArray kSelectNoGmail = "* 9 EXISTS\r\n* OK [UIDVALIDITY 3] UIDs valid.\r\n* OK [UIDNEXT 20] next\r\n"
                                  "$TAG OK [READ-WRITE] INBOX selected.\r\n";
// A greeting without X-GM-EXT-1.
const QByteArray kPlainGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+ UIDPLUS] ready\r\n";
const QByteArray kMessage = "From: Anna <anna@example.org>\r\nSubject: hello\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\nThe text itself.\r\n";
// A 16-byte text part 1 and an 8-byte base64 PDF part 2.
const QByteArray kTwoParts =
    R"(BODYSTRUCTURE (("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 16 1 NIL NIL NIL NIL))"
    R"(("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 8 NIL ("attachment" NIL) NIL NIL))"
    R"( "mixed" NIL NIL NIL NIL))";

// A full summary answer for one message: UID, empty flags, envelope, a one-part structure, the
// header block and a part-1 start "Text of <subject>" that becomes its preview.
QByteArray summaryOf(int sequence, int uid, const QByteArray &subject)
{
    return "* " + QByteArray::number(sequence) + " FETCH (UID " + QByteArray::number(uid) + " FLAGS () "
        + envelope(subject) + R"( BODYSTRUCTURE ("text" "plain" NIL NIL NIL "7bit" 40 1 NIL NIL NIL NIL) )"
        + headerBlock() + " BODY[1]<0> " + literal("Text of " + subject) + ")\r\n";
}

} // namespace

void TestRemoteScripted::flagReportsAreNoAnswers_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("report");
    // Dovecot with QRESYNC puts the UID in the FETCH that tells of another client's flag change.
    const QByteArray own = "* 1 FETCH (UID 5 MODSEQ (33) FLAGS (\\Flagged))\r\n";
    // A report for UID 1, a message that was not asked for.
    const QByteArray other = "* 7 FETCH (UID 1 MODSEQ (34) FLAGS (\\Flagged \\Seen))\r\n";
    // A report with no UID, which can be tied to no message.
    const QByteArray noUid = "* 2 FETCH (FLAGS (\\Deleted))\r\n";
    // Each of six operations meets each of three reports, 18 rows in all.
    for (const char *op : {"summaries", "whole body", "body by parts", "attachment", "recipients", "latest"}) {
        QTest::addRow("%s, report for the message asked", op) << QString::fromLatin1(op) << own;
        QTest::addRow("%s, report for another", op) << QString::fromLatin1(op) << other;
        QTest::addRow("%s, report without UID", op) << QString::fromLatin1(op) << noUid;
    }
}

void TestRemoteScripted::flagReportsAreNoAnswers()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, report);
    ScriptedServer server;
    server.send(kPlainGreeting).expect("V0001 SELECT INBOX").send(kSelectNoGmail);
    // The report comes before and after the answers.
    auto answer = [&](const QString &command, const QByteArray &answers) {
        server.expect(command).send(report + answers + report + "$TAG OK done\r\n");
    };
    if (op == u"summaries") {
        // Summaries also get the report between the two messages' answers.
        answer("V0002 UID FETCH 5:6 .*", summaryOf(1, 5, "one") + report + summaryOf(2, 6, "two"));
    } else if (op == u"whole body") {
        answer(R"(V0002 UID FETCH 5 \(UID BODY\.PEEK\[\]\))", "* 1 FETCH (UID 5 BODY[] " + literal(kMessage) + ")\r\n");
    } else if (op == u"body by parts") {
        // Body with no size given: structure first, then part 1 alone.
        answer(R"(V0002 UID FETCH 5 \(UID BODYSTRUCTURE\))", "* 1 FETCH (UID 5 " + kTwoParts + ")\r\n");
        answer(R"(V0003 UID FETCH 5 \(UID BODY\.PEEK\[1\]\))",
               "* 1 FETCH (UID 5 BODY[1] " + literal("The text itself.") + ")\r\n");
    } else if (op == u"attachment") {
        answer(R"(V0002 UID FETCH 5 \(UID RFC822\.SIZE BODYSTRUCTURE\))",
               "* 1 FETCH (UID 5 RFC822.SIZE 300000 " + kTwoParts + ")\r\n");
        answer(R"(V0003 UID FETCH 5 \(UID BODY\.PEEK\[2\]\))", "* 1 FETCH (UID 5 BODY[2] {8}\r\nJVBERi0x)\r\n");
    } else if (op == u"recipients") {
        // Recipients and latest UIDs go by sequence number: with 9 messages, the last two are 8:9.
        answer(R"(V0002 FETCH 8:9 \(UID ENVELOPE\))",
               "* 8 FETCH (UID 4 " + envelope("a") + ")\r\n* 9 FETCH (UID 5 " + envelope("b") + ")\r\n");
    } else {
        answer(R"(V0002 FETCH 8:9 \(UID\))", "* 8 FETCH (UID 4)\r\n* 9 FETCH (UID 5)\r\n");
    }
    // A closing NOOP with any tag number, since the count of commands before it differs by row.
    server.expect("V00.. NOOP").send("$TAG OK done\r\n");

    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    const QString inbox = QStringLiteral("INBOX");
    if (op == u"summaries") {
        const QList<MailSummary> s = await(remote.summaries(inbox, {5, 6}));
        QCOMPARE(s.size(), 2);
        QCOMPARE(s[0].uid, 5);
        QCOMPARE(s[0].subject, QStringLiteral("one"));
        QCOMPARE(s[0].preview, QStringLiteral("Text of one"));
        QVERIFY(!s[0].flagged); // the report is left to the next flag comparison
        QCOMPARE(s[1].uid, 6);
        QCOMPARE(s[1].subject, QStringLiteral("two"));
        QCOMPARE(s[1].from.email(), QStringLiteral("anna@gmail.com"));
    } else if (op == u"whole body") {
        const MailBody body = await(remote.body(inbox, 5, kMessage.size()));
        QCOMPARE(body.plain.value_or(QString()).trimmed(), QStringLiteral("The text itself."));
    } else if (op == u"body by parts") {
        // A size of 0 leads the remote to the structure and parts instead of BODY[].
        const MailBody body = await(remote.body(inbox, 5, 0));
        QCOMPARE(body.plain, std::optional<QString>(QStringLiteral("The text itself.")));
        QCOMPARE(body.attachments.size(), 1);
    } else if (op == u"attachment") {
        QCOMPARE(await(remote.attachment(inbox, 5, QStringLiteral("2"))), QByteArray("%PDF-1"));
    } else if (op == u"recipients") {
        QCOMPARE(await(remote.recentRecipients(inbox, 2)).size(), 2);
    } else {
        // Sequence numbers 8 and 9 carry UIDs 4 and 5.
        QCOMPARE(await(remote.latestUids(inbox, 2)), (QList<qint64>{4, 5}));
    }
    // The NOOP must complete and the connection stay up: the reports were skipped, not taken for
    // answers or errors.
    await(client->noop());
    QVERIFY2(server.finished(), qPrintable(server.failure()));
    QVERIFY(client->isConnected());
}

void TestRemoteScripted::answersPastWhatWasAskedFail_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("refused");

    // Ten answers of 100 MiB each to one summary fetch: refused at the first announcement.
    QByteArray hundreds;
    // Each answer announces 104857600 bytes but sends only 64 KiB of it; the client must refuse at
    // the first announcement rather than wait for or buffer the literal.
    for (int i = 1; i <= 10; ++i)
        hundreds += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) + " " + envelope("x")
            + " BODY[1]<0> {104857600}\r\n" + QByteArray(65536, 'x');
    QTest::newRow("summaries, ten literals of 100 MiB")
        << QStringLiteral("summaries") << QStringLiteral("V0002 UID FETCH 1:10 .*") << hundreds << true;
    // One summary for ten UIDs asked: fewer answers than asked is no failure.
    QByteArray oneSummaryTooMany = summaryOf(1, 1, "one");
    QTest::newRow("summaries, the bound kept")
        << QStringLiteral("summaries") << QStringLiteral("V0002 UID FETCH 1:10 .*")
        << QByteArray(oneSummaryTooMany + "$TAG OK done\r\n") << false;
    // A message of 1,000 bytes: its BODY[] may take twice that and a margin, not 5 MiB.
    const QString whole = QStringLiteral(R"(V0002 UID FETCH 5 \(UID BODY\.PEEK\[\]\))");
    QTest::newRow("whole body of 5 MiB for 1,000 bytes")
        << QStringLiteral("whole") << whole
        << QByteArray("* 1 FETCH (UID 5 BODY[] {5242880}\r\n" + QByteArray(65536, 'x')) << true;
    // A 1500-byte literal, padded with line feeds, for a message said to be 1000 bytes: 1500 is
    // under twice 1000, so it is accepted.
    QTest::newRow("whole body, lines counted otherwise")
        << QStringLiteral("whole") << whole
        << QByteArray("* 1 FETCH (UID 5 BODY[] " + literal(kMessage + QByteArray(1500 - kMessage.size(), '\n'))
                      + ")\r\n$TAG OK done\r\n")
        << false;
    // A part the structure gives 8 bytes.
    QTest::newRow("attachment part of 3 MiB for 8 bytes")
        << QStringLiteral("attachment") << QStringLiteral(R"(V0003 UID FETCH 5 \(UID BODY\.PEEK\[2\]\))")
        << QByteArray("* 1 FETCH (UID 5 BODY[2] {3145728}\r\n" + QByteArray(65536, 'x')) << true;
    // Flags: a line of keywords without end.
    QByteArray keywords = "* 1 FETCH (UID 5 FLAGS (";
    // Grows a FLAGS line past 1 MiB with no closing parenthesis or line end, so no literal size
    // applies and only a line limit can stop it.
    while (keywords.size() < 1024 * 1024)
        keywords += "$Keyword" + QByteArray::number(keywords.size()) + ' ';
    // UID FETCH 5:* asks for the flags of UID 5 onward.
    QTest::newRow("flags, a line of a megabyte")
        << QStringLiteral("flags") << QStringLiteral(R"(V0002 UID FETCH 5:\* \(UID FLAGS\))") << keywords << true;
}

void TestRemoteScripted::answersPastWhatWasAskedFail()
{
    QFETCH(QString, op);
    QFETCH(QString, command);
    QFETCH(QByteArray, answer);
    QFETCH(bool, refused);
    ScriptedServer server;
    server.send(kPlainGreeting).expect("V0001 SELECT INBOX").send(kSelectNoGmail);
    // The attachment row needs the structure answer first, which gives part 2 its 8 bytes.
    if (op == u"attachment")
        server.expect(R"(V0002 UID FETCH 5 \(UID RFC822\.SIZE BODYSTRUCTURE\))")
            .send("* 1 FETCH (UID 5 RFC822.SIZE 300000 " + kTwoParts + ")\r\n$TAG OK done\r\n");
    // In the refused rows the answer has no tagged completion, so the client must stop on its own.
    server.expect(command).send(answer);
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    const QString inbox = QStringLiteral("INBOX");
    std::exception_ptr failure;
    if (op == u"summaries") {
        QList<qint64> uids;
        for (qint64 u = 1; u <= 10; ++u)
            uids.append(u);
        // failureOf keeps the thrown exception, or none, for the checks below.
        failure = velmo::test::failureOf(remote.summaries(inbox, uids));
    } else if (op == u"whole") {
        failure = velmo::test::failureOf(remote.body(inbox, 5, 1000));
    } else if (op == u"attachment") {
        failure = velmo::test::failureOf(remote.attachment(inbox, 5, QStringLiteral("2")));
    } else {
        failure = velmo::test::failureOf(remote.flags(inbox, 5));
    }
    QCOMPARE(bool(failure), refused);
    // What the reader held stays near what was asked, whatever the server announced.
    QVERIFY2(client->peakReadBytes() < 2 * 1024 * 1024, qPrintable(QString::number(client->peakReadBytes())));
    if (!refused) {
        QVERIFY(client->isConnected());
        return;
    }
    // A refusal must be ImapResponseTooLargeError with its fixed message; any other exception
    // fails the test with its description.
    try {
        std::rethrow_exception(failure);
    } catch (const ImapResponseTooLargeError &e) {
        QCOMPARE(e.message(), QStringLiteral("Почтовый сервер прислал слишком большой ответ."));
    } catch (...) {
        QFAIL(qPrintable(describeForLog(failure)));
    }
    // The rest of the answer cannot be read past: the connection is dropped.
    QVERIFY(!client->isConnected());
    // With the connection dropped, any further command fails with TransportError.
    QVERIFY(failsWith<TransportError>(client->noop()));
}

void TestRemoteScripted::largePartHeldOnce()
{
    // 3 MiB of base64 letters; decoded, 3145728 / 4 * 3 = 2359296 bytes.
    const QByteArray pdf(3 * 1024 * 1024, 'A');
    const QByteArray structure = R"(BODYSTRUCTURE (("text" "plain" NIL NIL NIL "7bit" 4 1 NIL NIL NIL NIL))"
                                 R"(("application" "pdf" NIL NIL NIL "base64" )"
        + QByteArray::number(pdf.size()) + R"( NIL ("attachment" NIL) NIL NIL) "mixed" NIL NIL NIL NIL))";
    ScriptedServer server;
    // RFC822.SIZE 4000000 leads to fetching part 2 alone, and its literal arrives in 256 KiB
    // pieces.
    server.send(kPlainGreeting)
        .expect("V0001 SELECT INBOX")
        .send(kSelectNoGmail)
        .expect(R"(V0002 UID FETCH 5 \(UID RFC822\.SIZE BODYSTRUCTURE\))")
        .send("* 1 FETCH (UID 5 RFC822.SIZE 4000000 " + structure + ")\r\n$TAG OK done\r\n")
        .expect(R"(V0003 UID FETCH 5 \(UID BODY\.PEEK\[2\]\))")
        .sendChunked("* 1 FETCH (UID 5 BODY[2] " + literal(pdf) + ")\r\n$TAG OK done\r\n", 256 * 1024);
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    const QByteArray bytes = await(remote.attachment(QStringLiteral("INBOX"), 5, QStringLiteral("2")));
    // The part is base64, so its bytes come back decoded, three for every four.
    QCOMPARE(bytes.size(), pdf.size() / 4 * 3);
    // The part's bytes were read once, into a buffer of their size.
    QVERIFY2(client->peakReadBytes() <= pdf.size() + 512 * 1024, qPrintable(QString::number(client->peakReadBytes())));
}

void TestRemoteScripted::uidNextFromStatus_data()
{
    QTest::addColumn<QByteArray>("select");
    QTest::addColumn<QByteArray>("status"); // the answer to STATUS (UIDNEXT); empty: not asked
    // An optional as a data column: no value means the remote reports no UIDNEXT.
    QTest::addColumn<std::optional<qint64>>("uidNext");
    const QByteArray without = "* 4 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n$TAG OK [READ-WRITE] done\r\n";
    QTest::newRow("SELECT gives it") << QByteArray("* 4 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 20] next\r\n"
                                                   "$TAG OK [READ-WRITE] done\r\n")
                                     << QByteArray() << std::optional<qint64>(20);
    QTest::newRow("from STATUS") << without << QByteArray("* STATUS INBOX (UIDNEXT 42)\r\n$TAG OK done\r\n")
                                 << std::optional<qint64>(42);
    // A refused STATUS leaves uidNext empty rather than failing status().
    QTest::newRow("STATUS refused") << without << QByteArray("$TAG NO [CANNOT] no\r\n") << std::optional<qint64>();
    QTest::newRow("STATUS without it") << without << QByteArray("* STATUS INBOX (MESSAGES 4)\r\n$TAG OK done\r\n")
                                       << std::optional<qint64>();
}

void TestRemoteScripted::uidNextFromStatus()
{
    QFETCH(QByteArray, select);
    QFETCH(QByteArray, status);
    QFETCH(std::optional<qint64>, uidNext);
    ScriptedServer server;
    // A server of before RFC 3501: no CONDSTORE, SELECT may leave UIDNEXT out.
    server.send("* OK [CAPABILITY IMAP4rev1] Courier-IMAP ready\r\n").expect("V0001 SELECT INBOX").send(select);
    // STATUS is expected only in rows whose SELECT gave no UIDNEXT.
    if (!status.isEmpty())
        server.expect(R"(V0002 STATUS INBOX \(UIDNEXT\))").send(status);
    // The folder stays selected for what follows.
    server.expect(R"(V00.. FETCH 4:4 \(UID\))").send("* 4 FETCH (UID 9)\r\n$TAG OK done\r\n");
    std::unique_ptr<ImapClient> holder;
    ImapClient *client = connectTo(server, holder);
    ImapMailRemote remote(*client, false);
    // status() selects INBOX and asks STATUS only when the SELECT answer lacked UIDNEXT.
    const FolderStatus s = await(remote.status(QStringLiteral("INBOX")));
    QCOMPARE(s.uidNext, uidNext);
    QCOMPARE(s.exists, 4);
    // With EXISTS 4 the last message is sequence 4:4, and no second SELECT comes before it; the
    // V00.. pattern takes V0002 or V0003.
    QCOMPARE(await(remote.latestUids(QStringLiteral("INBOX"), 1)), QList<qint64>{9});
    QVERIFY2(server.finished(), qPrintable(server.failure()));
}

QTEST_GUILESS_MAIN(TestRemoteScripted)
#include "test_remote_scripted.moc"
