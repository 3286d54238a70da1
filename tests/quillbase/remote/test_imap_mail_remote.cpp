// The IMAP remote mailbox against the harness Dovecot over TLS, filled by APPEND with messages
// shaped like real mail. Dovecot's command log shows what was sent: that bodies are only PEEKed,
// that advertised capabilities are kept to, that user text never becomes a command of its own.
#include "await.h"
#include "harness.h"
#include "sample_messages.h"

#include "quillbase/imap/imap_body_structure.h"
#include "quillbase/imap/imap_client.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/mime/mime_message.h"
#include "quillbase/remote/imap_mail_remote.h"
#include "quillbase/remote/state_error.h"
#include "quillbase/text/mail_text.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using namespace velmo;
using velmo::test::await;
using velmo::test::Dovecot;
using velmo::test::Sample;

namespace {

// The remote is built over *client, so client must outlive remote; members are destroyed in
// reverse order, so remote goes first.
struct Session {
    std::unique_ptr<ImapClient> client;
    std::unique_ptr<ImapMailRemote> remote;
};

// Each call opens a new TLS connection that trusts the harness CA and logs in, so a new session
// has no selected folder and no loaded message of its own.
Session openSession(const Dovecot &imap, bool gmail = false)
{
    ImapClientOptions options;
    options.tls.extraCaCertificates = imap.caCertificates();
    Session s;
    s.client = std::make_unique<ImapClient>(Clock::system(), options);
    await(s.client->connectToServer(imap.host(), imap.tlsPort(), true));
    await(s.client->login(imap.user(), imap.password()));
    s.remote = std::make_unique<ImapMailRemote>(*s.client, gmail);
    return s;
}

// Lines of the command log that appeared since the last call. A NOOP through the client marks
// the end, so everything sent before it is in the log when this returns.
class CommandLog {
public:
    // Reading the log once in the constructor sets the baseline, so the first lines() call returns
    // only what came after the object was made.
    CommandLog(const Dovecot &imap, ImapClient &client) : _imap(imap), _client(client) { lines(); }

    QByteArrayList lines()
    {
        // A NOOP sent through the client under test acts as a barrier: once the server has logged
        // it, every command sent before it is logged too.
        const int noops = countNoops(_imap.commandLog());
        await(_client.noop());
        QByteArray log;
        // Polls up to 100 times at 20 ms, about two seconds; if the NOOP never shows up, the loop
        // goes on with the last log it read.
        for (int i = 0; i < 100; ++i) {
            log = _imap.commandLog();
            if (countNoops(log) > noops)
                break;
            QTest::qWait(20);
        }
        // Dovecot lines may end in CRLF or LF; stripping the CR lets lines from both reads compare
        // equal.
        QByteArrayList all = log.split('\n');
        for (QByteArray &l : all) {
            if (l.endsWith('\r'))
                l.chop(1);
        }
        QByteArrayList fresh;
        // A multiset difference: each earlier line cancels one equal line, so two identical new
        // lines both count as fresh while old ones are dropped.
        QHash<QByteArray, int> old;
        for (const QByteArray &l : _previous)
            ++old[l];
        for (const QByteArray &l : all) {
            if (l.isEmpty())
                continue;
            if (old.value(l) > 0)
                --old[l];
            else if (!l.endsWith(" NOOP"))
                fresh << l;
        }
        // Keeps the whole log, not only the fresh part, so the next call diffs against everything
        // seen so far.
        _previous = all;
        return fresh;
    }
    // Command lines (tagged by our client) among the fresh lines.
    static QByteArrayList commands(const QByteArrayList &lines)
    {
        // The client tags its commands "V" plus four digits, so server responses and the harness's
        // own traffic do not match.
        static const QRegularExpression tagged(QStringLiteral("^V\\d{4} "));
        QByteArrayList out;
        for (const QByteArray &l : lines) {
            if (tagged.match(QString::fromLatin1(l)).hasMatch())
                out << l;
        }
        return out;
    }

private:
    // Counts both line endings, because the barrier check must agree with how the log was written.
    static int countNoops(const QByteArray &log) { return int(log.count(" NOOP\r\n") + log.count(" NOOP\n")); }
    const Dovecot &_imap;
    ImapClient &_client;
    QByteArrayList _previous;
};

bool anyContains(const QByteArrayList &lines, const QByteArray &needle)
{
    return std::any_of(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.contains(needle); });
}

int countContaining(const QByteArrayList &lines, const QByteArray &needle)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const QByteArray &l) { return l.contains(needle); }));
}

// Returns the exception only when it is of type E; exceptions of other types pass through, and
// success gives nullopt.
template<typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (const E &e) {
        return e;
    }
    return std::nullopt;
}

// Asks the harness's own client, so the list does not add commands to the log of the connection
// under test.
QStringList folderNames(const Dovecot &imap)
{
    QStringList out;
    for (const QJsonValue &f : imap.client({QStringLiteral("folders")}).value(QStringLiteral("folders")).toArray())
        out << f.toObject().value(QStringLiteral("name")).toString();
    return out;
}

// Flattens attachments to "fetchId|name|type|size" joined by ';', with '-' for an unknown size, so
// two lists compare in one QCOMPARE with a readable diff.
QString attachmentsText(const QList<MailAttachment> &list)
{
    QStringList out;
    for (const MailAttachment &a : list)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(a.fetchId, a.fileName, a.mediaType, a.size ? QString::number(*a.size) : QStringLiteral("-"));
    return out.join(QLatin1Char(';'));
}

// Splits the base64 text into MIME-length lines of 76 characters with CRLF; for example 100 bytes
// give 136 characters, in lines of 76 and 60.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray text = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); i += 76)
        out += text.mid(i, 76) + "\r\n";
    return out;
}

// Returns the headers, a blank line and the base64 body; the caller writes the boundary line
// before it.
QByteArray attachmentPart(const QByteArray &name, const QByteArray &type, const QByteArray &bytes)
{
    return "Content-Type: " + type + "; name=\"" + name + "\"\r\nContent-Disposition: attachment; filename=\"" + name
        + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(bytes);
}

// Structures that mailers really send and that parsers number differently: a nested multipart
// that reuses its parent's boundary, and empty parts between boundaries. `extra` adds one more
// attachment (a large one makes the message load by parts).
QByteArray malformedMessage(const QString &fault, const QByteArray &pdf, const QByteArray &extra)
{
    // The fault name goes into both Subject and Message-ID, so each variant is a distinct message
    // in the shared folder.
    const QByteArray head = "From: a@velmo.test\r\nTo: b@velmo.test\r\nSubject: " + fault.toLatin1()
        + "\r\nMessage-ID: <" + fault.toLatin1() + "@velmo.test>\r\nMIME-Version: 1.0\r\n";
    const QByteArray more =
        extra.isEmpty() ? QByteArray() : attachmentPart("big.bin", "application/octet-stream", extra);
    // The inner alternative closes with --XX--, and the outer part then goes on with the same XX
    // delimiter for the PDF.
    if (fault == QLatin1String("reused-boundary")) {
        return head
            + "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
              "--XX\r\nContent-Type: multipart/alternative; boundary=\"XX\"\r\n\r\n"
              "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nТекст письма\r\n"
              "--XX\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Текст письма</p>\r\n"
              "--XX--\r\n"
              "--XX\r\n"
            + attachmentPart("report.pdf", "application/pdf", pdf) + (more.isEmpty() ? QByteArray() : "--XX\r\n" + more)
            + "--XX--\r\n";
    }
    // Here a delimiter follows another directly, and a later part has only a blank header and no
    // content.
    return head
        + "Content-Type: multipart/mixed; boundary=\"YY\"\r\n\r\n"
          "--YY\r\n--YY\r\n\r\n"
          "--YY\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nТекст письма\r\n"
          "--YY\r\n\r\n"
          "--YY\r\n"
        + attachmentPart("report.pdf", "application/pdf", pdf) + (more.isEmpty() ? QByteArray() : "--YY\r\n" + more)
        + "--YY--\r\n";
}

// One line per part: fetch ID, media type, encoding, size (for leaves only; containers print it
// empty), and file name, then the children depth-first, so two structures compare as text.
QString outline(const BodyPart &p)
{
    QString s = QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(p.fetchId.isEmpty() ? QStringLiteral("-") : p.fetchId, p.mediaType(),
                         p.encoding.value_or(QStringLiteral("-")),
                         p.children.empty() ? QString::number(p.size.value_or(-1)) : QString(),
                         p.fileName().value_or(QString()));
    for (const BodyPart &c : p.children)
        s += QStringLiteral("\n") + outline(c);
    return s;
}

} // namespace

class TestImapMailRemote : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void summariesAndPreviews();
    void localStructureMatchesServer();
    void attachedMessagesCutAsTheServerGivesThem_data();
    void attachedMessagesCutAsTheServerGivesThem();
    void bodiesAgree_data();
    void bodiesAgree();
    void sizeDecidesTheLoader();
    void largeInlineImageIsListed();
    void attachmentsByteExact();
    void attachmentsOfAnOpenMessage();
    void attachedMessageOfALargeMessage();
    void attachmentFailures();
    void malformedStructureAttachments_data();
    void malformedStructureAttachments();
    void oddMessages_data();
    void oddMessages();
    void previews_data();
    void previews();
    void deepNestingStillLoads();
    void brokenBase64Downloads_data();
    void brokenBase64Downloads();
    void search_data();
    void search();
    void containsMessageId();
    void uidLists();
    void olderPages_data();
    void olderPages();
    void olderPagesWhenTheCountsMislead();
    void flagsAndSetFlag();
    void statusAndSelectionCache();
    void failedSelectClearsTheCache();
    void foldersWithRoles();
    void appendAndRecentRecipients();
    void movesAndDeletion_data();
    void movesAndDeletion();

private:
    Dovecot _imap;
    Session _s;
    // The INBOX samples; initTestCase appends each one once and records its UID in _uid.
    QList<Sample> _samples;
    QHash<QString, qint64> _uid; // sample key -> UID in INBOX
    // Messages with unusual structure or headers, kept in the folder Odd so the INBOX counts stay
    // fixed.
    QList<Sample> _odd;
    QHash<QString, qint64> _oddUid; // key -> UID in the folder Odd
    // Messages for the preview checks, in the folder Previews.
    QList<Sample> _previewed;
    QHash<QString, qint64> _previewedUid; // key -> UID in the folder Previews
    // A linear search; an unknown key aborts the whole run through qFatal instead of failing a
    // single test.
    const Sample &sample(const QString &key) const
    {
        for (const Sample &s : _samples) {
            if (s.key == key)
                return s;
        }
        qFatal("no sample %s", qPrintable(key));
    }
};

// Fills three folders through the harness and records every UID; the session is opened last, so
// its first SELECT already sees all the messages.
void TestImapMailRemote::initTestCase()
{
    QVERIFY2(_imap.start(), qPrintable(_imap.error()));
    using namespace velmo::test;
    // sized(204800) and sized(204801) are one byte apart, on either side of the size where body()
    // switches from the whole-message fetch to fetching parts (see sizeDecidesTheLoader).
    _samples = {htmlWithStyleBlock(),
                textInsideAttachedMessage(),
                windows1251QuotedPrintable(),
                attachmentOnly(),
                cyrillicFileNames(),
                sized(204800),
                sized(204801),
                newsletter(),
                hugeInlineImage(),
                brokenAttachment()};
    for (const Sample &s : _samples) {
        quint32 uid = 0;
        // No flags and the default internal date; the UID comes back through the last argument.
        QVERIFY2(_imap.append(QStringLiteral("INBOX"), s.raw, {}, {}, &uid), qPrintable(s.key));
        _uid.insert(s.key, uid);
    }
    QVERIFY(_imap.client({QStringLiteral("create"), QStringLiteral("Odd")}).value(QStringLiteral("ok")).toBool());
    _odd = velmo::test::oddMessages();
    for (const Sample &s : _odd) {
        quint32 uid = 0;
        QVERIFY2(_imap.append(QStringLiteral("Odd"), s.raw, {}, {}, &uid), qPrintable(s.key));
        _oddUid.insert(s.key, uid);
    }
    QVERIFY(_imap.client({QStringLiteral("create"), QStringLiteral("Previews")}).value(QStringLiteral("ok")).toBool());
    _previewed = velmo::test::previewMessages();
    for (const Sample &s : _previewed) {
        quint32 uid = 0;
        QVERIFY2(_imap.append(QStringLiteral("Previews"), s.raw, {}, {}, &uid), qPrintable(s.key));
        _previewedUid.insert(s.key, uid);
    }
    _s = openSession(_imap);
}

void TestImapMailRemote::summariesAndPreviews()
{
    // Made before the work, so the later lines() call returns only the commands summaries() sent.
    CommandLog log(_imap, *_s.client);
    QList<qint64> uids;
    for (const Sample &s : _samples)
        uids << _uid[s.key];
    const QList<MailSummary> summaries = await(_s.remote->summaries(QStringLiteral("INBOX"), uids));
    QCOMPARE(summaries.size(), _samples.size());
    for (const MailSummary &m : summaries) {
        // Reverse lookup from UID to sample key; every returned UID must belong to some sample, or
        // sample() aborts.
        const Sample &s = sample(_uid.key(m.uid));
        // An empty previewSource means the sample expects no preview; HTML sources are turned into
        // text before previewFromText shortens them.
        const QString expected = s.previewSource.isEmpty()
            ? QString()
            : previewFromText(s.previewFromHtml ? htmlToText(s.previewSource) : s.previewSource);
        QVERIFY2(m.preview == expected, qPrintable(s.key + QStringLiteral(": ") + m.preview));
        QVERIFY2(m.subject == s.subject, qPrintable(s.key + QStringLiteral(": ") + m.subject));
        QCOMPARE(m.hasAttachments, s.hasAttachments);
        QCOMPARE(m.size, qint64(s.raw.size()));
        QVERIFY(!m.seen);
        if (s.key != QLatin1String("newsletter")) {
            QCOMPARE(m.from, MailContact(QStringLiteral("shop@shop.test"), QStringLiteral("Магазин")));
            QVERIFY(!m.replyTo); // Dovecot's Reply-To defaults to the sender
            // Milliseconds since the epoch for the Date header these samples share.
            QCOMPARE(m.date, Q_INT64_C(1712041200000));
        }
        QVERIFY(m.labels.isEmpty());
    }
    QVERIFY(!sample(QStringLiteral("html-style")).previewSource.isEmpty());
    QVERIFY(!summaries.isEmpty());

    // Dereferences the find_if result directly; the newsletter is among the samples, so it is
    // always found.
    const MailSummary news = *std::find_if(summaries.begin(), summaries.end(), [&](const MailSummary &m) {
        return m.uid == _uid[QStringLiteral("newsletter")];
    });
    QCOMPARE(news.replyTo,
             std::optional<MailContact>(MailContact(QStringLiteral("support@list.test"), QStringLiteral("Support"))));
    QCOMPARE(news.cc, QList<MailContact>{MailContact(QStringLiteral("bob@b.test"), QStringLiteral("Bob"))});
    QCOMPARE(news.messageId, std::optional<QString>(QStringLiteral("<n1@list.test>")));
    QCOMPARE(news.inReplyTo, std::optional<QString>(QStringLiteral("<prev@list.test>")));
    QCOMPARE(news.threadId, std::optional<QString>(QStringLiteral("<root@list.test>")));
    QCOMPARE(news.signalHeaders.value(QStringLiteral("list-unsubscribe")),
             QStringLiteral("<mailto:unsub@list.test>, <https://list.test/u>"));
    QCOMPARE(news.signalHeaders.value(QStringLiteral("precedence")), QStringLiteral("bulk"));
    QCOMPARE(news.signalHeaders.value(QStringLiteral("feedback-id")), QStringLiteral("1:2:list"));
    QCOMPARE(news.signalHeaders.value(QStringLiteral("list-id")), QStringLiteral("Weekly <weekly.list.test>"));
    QVERIFY(!news.signalHeaders.contains(QStringLiteral("x-spam")));

    const QByteArrayList commands = CommandLog::commands(log.lines());
    // One summary fetch, one preview request per (part, byte count), one second pass for the
    // style-only HTML; no request that could set \Seen.
    QCOMPARE(countContaining(commands, "ENVELOPE BODYSTRUCTURE"), 1);
    // The <0.65536> partial fetch must appear in exactly one command.
    QCOMPARE(countContaining(commands, "<0.65536>"), 1);
    QVERIFY(anyContains(commands, "BODY.PEEK[1]<0.16384>"));
    QVERIFY(anyContains(commands, "BODY.PEEK[1]<0.2048>"));
    // BODY[ without PEEK, RFC822.TEXT and a bare RFC822 all set \Seen on the server, so none may
    // appear.
    for (const QByteArray &c : commands)
        QVERIFY2(!c.contains(" BODY[") && !c.contains("RFC822.TEXT") && !c.contains("(RFC822"), c.constData());
    // Checked once more on the server side through the harness: no message in INBOX got \Seen.
    const QJsonArray messages =
        _imap.client({QStringLiteral("messages"), QStringLiteral("INBOX")}).value(QStringLiteral("messages")).toArray();
    QCOMPARE(messages.size(), _samples.size());
    for (const QJsonValue &m : messages)
        QVERIFY(
            !m.toObject().value(QStringLiteral("flags")).toVariant().toStringList().contains(QStringLiteral("\\Seen")));
}

void TestImapMailRemote::localStructureMatchesServer()
{
    // The whole-message loader numbers parts itself; the numbers, sizes and names must be the
    // server's, or an attachment listed from one path could not be fetched.
    await(_s.client->select(QStringLiteral("INBOX")));
    for (const Sample &s : _samples) {
        // One fetch gives both the server's structure and the full bytes that the local parser
        // reads.
        const auto r = await(_s.client->uidFetch(QByteArray::number(_uid[s.key]), "(UID BODYSTRUCTURE BODY.PEEK[])"));
        QCOMPARE(r.size(), size_t(1));
        const auto server = parseBodyStructure(*r[0].value("BODYSTRUCTURE"));
        QVERIFY(server);
        // The empty section name is the whole message, as fetched by BODY.PEEK[].
        const MimeMessage local = MimeMessage::parse(r[0].body("")->bytes());
        QCOMPARE(outline(local.structure()), outline(*server));
        QCOMPARE(attachmentsText(layoutBody(local.structure()).attachments),
                 attachmentsText(layoutBody(*server).attachments));
    }
}

void TestImapMailRemote::attachedMessagesCutAsTheServerGivesThem_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QStringList>("messageParts");
    // Existing column note aside, this is false when the cut and the server's part must match
    // exactly.
    QTest::addColumn<bool>("trailingBreak"); // the server's part has the line break before the boundary
    const QByteArray head = "From: a@velmo.test\r\nTo: b@velmo.test\r\nSubject: Cut\r\n";
    const QByteArray inner = "From: Bob <bob@b.test>\r\nSubject: Inner\r\n\r\nInner text\r\n";
    QTest::newRow("in a multipart") << test::textInsideAttachedMessage().raw << QStringList{QStringLiteral("1")}
                                    << false;
    for (const Sample &o : test::oddMessages()) {
        if (o.key == QLatin1String("forwarded"))
            QTest::newRow("with parts of its own") << o.raw << QStringList{QStringLiteral("2")} << false;
    }
    // In a digest a part without headers defaults to message/rfc822, so both blank-headed parts
    // are attached messages.
    QTest::newRow("digest parts without a header of their own")
        << head
            + "MIME-Version: 1.0\r\nContent-Type: multipart/digest; boundary=d\r\n\r\n"
              "--d\r\n\r\nFrom: a@b.test\r\n\r\none\r\n--d\r\n\r\nFrom: c@d.test\r\n\r\ntwo\r\n--d--\r\n"
        << QStringList{QStringLiteral("1"), QStringLiteral("2")} << false;
    // There is no MIME-Version here, yet the whole body is still expected to be read as an
    // attached message.
    QTest::newRow("the whole body, without MIME-Version")
        << head + "Content-Type: message/rfc822\r\n\r\n" + inner << QStringList{QStringLiteral("1")} << false;
    // The message at 1.2 sits inside the attached message 1; only "1" is expected among the
    // attachments.
    QTest::newRow("inside an attached message") << head
            + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
              "--o\r\nContent-Type: message/rfc822\r\n\r\n"
              "From: c@d.test\r\nSubject: Middle\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
              "boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nmiddle\r\n"
              "--m\r\nContent-Type: message/rfc822\r\n\r\n"
            + inner + "--m--\r\n--o--\r\n" << QStringList{QStringLiteral("1"), QStringLiteral("1.2")}
                                                << true;
    // The attached message has no bytes at all, and the server's part keeps the line break before
    // the closing boundary.
    QTest::newRow("empty") << head
            + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
              "--o\r\nContent-Type: text/plain\r\n\r\ntext\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n\r\n--o--\r\n"
                           << QStringList{QStringLiteral("2")} << true;
}

void TestImapMailRemote::attachedMessagesCutAsTheServerGivesThem()
{
    // An attached message cut from the whole message is what a sound server gives by its number,
    // and what its download saves.
    QFETCH(QByteArray, raw);
    QFETCH(QStringList, messageParts);
    QFETCH(bool, trailingBreak);
    const QString folder = QStringLiteral("Cut");
    // Its result is not checked, because every row reuses the folder Cut.
    _imap.client({QStringLiteral("create"), folder});
    quint32 uid = 0;
    QVERIFY(_imap.append(folder, raw, {}, {}, &uid));
    // Selects the folder, so the session knows of the message appended just before.
    await(_s.remote->latestUids(folder, 1));
    const MimeMessage local = MimeMessage::parse(raw);
    QStringList listed;
    for (const MailAttachment &a : layoutBody(local.structure()).attachments) {
        if (findPart(local.structure(), a.fetchId)->isMessage())
            listed << a.fetchId;
    }
    // A message inside an attached one is not listed on its own.
    QCOMPARE(listed, messageParts.filter(QRegularExpression(QStringLiteral("^\\d+$"))));
    // The size given is the full size, so the message is loaded whole before its attachments are
    // asked for.
    await(_s.remote->body(folder, uid, raw.size()));
    for (const QString &id : messageParts) {
        const BodyPart *part = findPart(local.structure(), id);
        QVERIFY(part && part->isMessage());
        const QByteArray section = id.toLatin1();
        // The server's own bytes for the part, fetched directly, serve as the reference for the
        // local cut.
        const auto byPart = await(_s.client->uidFetch(QByteArray::number(uid), "(UID BODY.PEEK[" + section + "])"));
        QCOMPARE(byPart.size(), size_t(1));
        const QByteArray server = byPart[0].body(section)->bytes();
        const QByteArray cut = local.partBytes(*part).value_or("<none>");
        // Where the line break before the enclosing boundary also ends a line of the attached
        // message's own (its closing boundary, its empty header), Dovecot keeps it in the part.
        QVERIFY2(cut == server || (trailingBreak && cut + "\r\n" == server),
                 qPrintable(id + QStringLiteral(": ") + QString::fromLatin1(cut.toPercentEncoding(" :@<>")) + " / "
                            + QString::fromLatin1(server.toPercentEncoding(" :@<>"))));
        // The download must give the local cut, so in the trailingBreak rows it is the server's
        // part without its last CRLF.
        QCOMPARE(await(_s.remote->attachment(folder, uid, id)), cut);
    }
}
void TestImapMailRemote::bodiesAgree_data()
{
    QTest::addColumn<QString>("key");
    // Rows cover the INBOX samples except sized-204801 and huge-inline, which have their own
    // tests.
    for (const char *k : {"html-style", "inside-rfc822", "cp1251-qp", "attachment-only", "cyrillic-names",
                          "sized-204800", "newsletter", "broken-attachment"})
        QTest::newRow(k) << QString::fromLatin1(k);
}

void TestImapMailRemote::bodiesAgree()
{
    QFETCH(QString, key);
    const Sample &s = sample(key);
    const qint64 uid = _uid[key];
    // Passing the raw size loads the message whole; passing 0 makes body() go through
    // BODYSTRUCTURE and fetch parts, as sizeDecidesTheLoader shows.
    const MailBody whole = await(_s.remote->body(QStringLiteral("INBOX"), uid, s.raw.size()));
    const MailBody parts = await(_s.remote->body(QStringLiteral("INBOX"), uid, 0));
    QCOMPARE(whole.plain, parts.plain);
    QCOMPARE(whole.html, parts.html);
    QCOMPARE(attachmentsText(whole.attachments), attachmentsText(parts.attachments));

    QCOMPARE(whole.plain.has_value(), s.hasPlain);
    if (s.hasPlain)
        QCOMPARE(*whole.plain, s.plain);
    QCOMPARE(whole.html.has_value(), s.hasHtml);
    QStringList names, ids, types;
    for (const MailAttachment &a : whole.attachments) {
        names << a.fileName;
        ids << a.fetchId;
        types << a.mediaType;
    }
    QStringList expectedNames, expectedIds, expectedTypes;
    for (const auto &a : s.attachments) {
        expectedNames << a.fileName;
        expectedIds << a.fetchId;
        expectedTypes << a.mediaType;
    }
    // For broken-attachment only the agreement of the two loaders above is checked, not the
    // expected list.
    if (key != QLatin1String("broken-attachment")) {
        QCOMPARE(names, expectedNames);
        QCOMPARE(ids, expectedIds);
        QCOMPARE(types, expectedTypes);
    }
}

void TestImapMailRemote::sizeDecidesTheLoader()
{
    CommandLog log(_imap, *_s.client);
    const qint64 small = _uid[QStringLiteral("sized-204800")];
    const qint64 large = _uid[QStringLiteral("sized-204801")];

    // At exactly 204800 bytes a single UID FETCH of BODY.PEEK[] is sent.
    const MailBody a = await(_s.remote->body(QStringLiteral("INBOX"), small, 204800));
    QByteArrayList commands = CommandLog::commands(log.lines());
    QCOMPARE(commands.size(), 1);
    QVERIFY2(commands[0].contains("UID FETCH " + QByteArray::number(small) + " (UID BODY.PEEK[])"),
             commands[0].constData());

    // One byte more gives two commands: the structure, then one fetch of only the three text
    // parts; the blob is not downloaded.
    const MailBody b = await(_s.remote->body(QStringLiteral("INBOX"), large, 204801));
    commands = CommandLog::commands(log.lines());
    QCOMPARE(commands.size(), 2);
    QVERIFY(commands[0].contains("(UID BODYSTRUCTURE)"));
    QVERIFY2(commands[1].contains("(UID BODY.PEEK[1.1] BODY.PEEK[1.2.1] BODY.PEEK[1.2.2])"), commands[1].constData());

    // Size 0 takes the part-wise path even for the small message.
    const MailBody c = await(_s.remote->body(QStringLiteral("INBOX"), small, 0));
    commands = CommandLog::commands(log.lines());
    QVERIFY(commands[0].contains("(UID BODYSTRUCTURE)"));

    // Same content, both loaders: the inline image is embedded, the blob listed.
    for (const MailBody *body : {&a, &b, &c}) {
        QVERIFY(body->html);
        QVERIFY2(body->html->contains(QStringLiteral("src=\"data:image/png;base64,")), qPrintable(*body->html));
        QVERIFY(!body->html->contains(QStringLiteral("cid:")));
        QCOMPARE(body->plain, std::optional<QString>(QStringLiteral("Plain version of the letter.")));
        QCOMPARE(body->attachments.size(), 1);
        QCOMPARE(body->attachments[0].fileName, QStringLiteral("data.bin"));
    }
    QCOMPARE(a.attachments, c.attachments);
    // Builds the same PNG bytes the sample embeds; finding their base64 in the HTML shows the
    // image was inlined as a data: URL.
    const QByteArray png = "\x89PNG\r\n\x1a\n" + test::noise(300, 21);
    QVERIFY(a.html->contains(QString::fromLatin1(png.toBase64())));
}

void TestImapMailRemote::largeInlineImageIsListed()
{
    // Unlike the small inline PNG, this image is not inlined: its cid: reference stays and it is
    // listed as part 2.
    const MailBody body = await(_s.remote->body(QStringLiteral("INBOX"), _uid[QStringLiteral("huge-inline")], 0));
    QVERIFY(body.html);
    QVERIFY(body.html->contains(QStringLiteral("cid:big@velmo.test")));
    QCOMPARE(body.attachments.size(), 1);
    QCOMPARE(body.attachments[0].fetchId, QStringLiteral("2"));
    // The attachment has no file name of its own, so it gets a default one.
    QCOMPARE(body.attachments[0].fileName, QStringLiteral("Вложение"));
    QCOMPARE(body.attachments[0].mediaType, QStringLiteral("image/jpeg"));
    const QByteArray bytes =
        await(_s.remote->attachment(QStringLiteral("INBOX"), _uid[QStringLiteral("huge-inline")], QStringLiteral("2")));
    QCOMPARE(bytes, sample(QStringLiteral("huge-inline")).attachments[0].bytes);
}

void TestImapMailRemote::attachmentsByteExact()
{
    // The count guards against the loop passing vacuously if the samples lost their attachments;
    // there must be at least 8.
    int checked = 0;
    for (const Sample &s : _samples) {
        for (const auto &a : s.attachments) {
            const QByteArray bytes = await(_s.remote->attachment(QStringLiteral("INBOX"), _uid[s.key], a.fetchId));
            QVERIFY2(bytes == a.bytes, qPrintable(s.key + QLatin1Char(' ') + a.fetchId));
            ++checked;
        }
    }
    QVERIFY(checked >= 8);
}

void TestImapMailRemote::attachmentsOfAnOpenMessage()
{
    // A message loaded whole: its attachments, an attached message among them, are cut from the
    // bytes it was loaded from. Without that load, the message is fetched once for all its parts.
    const QString folder = QStringLiteral("Open");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    // The third sample, "forwarded", is added below and checked by the size comparison to be
    // present.
    QList<Sample> samples{test::cyrillicFileNames(), test::textInsideAttachedMessage()};
    for (const Sample &o : test::oddMessages()) {
        if (o.key == QLatin1String("forwarded"))
            samples << o;
    }
    QCOMPARE(samples.size(), 3);
    QList<qint64> uids;
    for (const Sample &sample : samples) {
        quint32 uid = 0;
        QVERIFY(_imap.append(folder, sample.raw, {}, {}, &uid));
        uids << uid;
    }
    // Each pass uses a new session, so the unopened pass cannot reuse bytes the opened pass
    // loaded.
    for (bool opened : {true, false}) {
        Session s = openSession(_imap);
        // Selects first, so the SELECT is not counted as one of the message's commands.
        await(s.remote->latestUids(folder, 1));
        CommandLog log(_imap, *s.client);
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const Sample &sample = samples[i];
            if (opened) {
                const MailBody body = await(s.remote->body(folder, uids[i], sample.raw.size()));
                QCOMPARE(body.attachments.size(), sample.attachments.size());
                // Loading whole takes exactly one command.
                QCOMPARE(CommandLog::commands(log.lines()).size(), 1);
            }
            for (const auto &a : sample.attachments)
                QVERIFY2(await(s.remote->attachment(folder, uids[i], a.fetchId)) == a.bytes,
                         qPrintable(sample.key + QLatin1Char(' ') + a.fetchId));
            const QByteArrayList commands = CommandLog::commands(log.lines());
            if (opened) {
                // The attachments of an open message are cut from the loaded bytes, so no command
                // is sent.
                QCOMPARE(commands, QByteArrayList());
            } else {
                // Without the load, the first download of a message fetches RFC822.SIZE and
                // BODYSTRUCTURE, then the full body; its other attachments add nothing, so each
                // message costs exactly two commands.
                QCOMPARE(commands.size(), 2);
                QVERIFY(commands[0].contains("(UID RFC822.SIZE BODYSTRUCTURE)"));
                QVERIFY(commands[1].contains("(UID BODY.PEEK[])"));
            }
        }
    }
}

void TestImapMailRemote::attachedMessageOfALargeMessage()
{
    // Above the whole-message limit the attached message comes by its part number, header and all,
    // as the server gives it; our own cut of the message agrees with it byte for byte.
    const QByteArray inner =
        test::plainMessage(QStringLiteral("Вложенное"), QStringLiteral("Текст вложенного письма."));
    // 240000 bytes of noise push the message above kWholeMessageLimit, which the QVERIFY below
    // confirms.
    const QByteArray blob = test::noise(240'000, 61);
    const QByteArray raw = "From: a@velmo.test\r\nTo: b@velmo.test\r\nSubject: Large\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"L\"\r\n\r\n"
                           "--L\r\nContent-Type: text/plain\r\n\r\nSee both.\r\n"
                           "--L\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n"
        + inner + "\r\n--L\r\n" + attachmentPart("blob.bin", "application/octet-stream", blob) + "--L--\r\n";
    QVERIFY(raw.size() > ImapMailRemote::kWholeMessageLimit);
    const QString folder = QStringLiteral("Large");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    quint32 uid = 0;
    QVERIFY(_imap.append(folder, raw, {}, {}, &uid));
    await(_s.remote->latestUids(folder, 1));
    const MailBody body = await(_s.remote->body(folder, uid, raw.size()));
    // The attached message is named after its Subject with .eml; its size is the raw inner length
    // and the blob's is its decoded length.
    QCOMPARE(attachmentsText(body.attachments),
             QStringLiteral("2|Вложенное.eml|message/rfc822|%1;3|blob.bin|application/octet-stream|%2")
                 .arg(inner.size())
                 .arg(blob.size()));
    CommandLog log(_imap, *_s.client);
    // Fetched by number: the second command asks for 2.MIME and 2 together, and the result equals
    // inner with no part headers before it.
    QCOMPARE(await(_s.remote->attachment(folder, uid, QStringLiteral("2"))), inner);
    const QByteArrayList commands = CommandLog::commands(log.lines());
    QCOMPARE(commands.size(), 2);
    QVERIFY2(commands[1].contains("(UID BODY.PEEK[2.MIME] BODY.PEEK[2])"), commands[1].constData());
    QCOMPARE(await(_s.remote->attachment(folder, uid, QStringLiteral("3"))), blob);

    const MimeMessage local = MimeMessage::parse(raw);
    // Our own cut of the same part agrees byte for byte with what the server gave.
    QCOMPARE(local.partBytes(*findPart(local.structure(), u"2")), std::optional<QByteArray>(inner));
}

void TestImapMailRemote::attachmentFailures()
{
    const qint64 broken = _uid[QStringLiteral("broken-attachment")];
    // Text that is hardly base64 is still the part the server has: it decodes as far as it goes.
    QCOMPARE(await(_s.remote->attachment(QStringLiteral("INBOX"), broken, QStringLiteral("2"))),
             QByteArray::fromBase64("thisisnotbase64atall"));

    // A part number that does not exist gives a StateError with this fixed message.
    auto e = failureOf<StateError>(_s.remote->attachment(QStringLiteral("INBOX"), broken, QStringLiteral("9")));
    QVERIFY(e);
    QCOMPARE(e->message(), QStringLiteral("Вложение не найдено на сервере"));

    CommandLog log(_imap, *_s.client);
    // IDs that would close the section, add a command line, be empty or name a non-attachment
    // section get the same error, and the empty command list below shows they were refused before
    // anything was sent.
    for (const QString &id : {QStringLiteral("1] BODY[]"), QStringLiteral("1\r\nX1 LOGOUT"), QStringLiteral(""),
                              QStringLiteral("1.TEXT")}) {
        e = failureOf<StateError>(_s.remote->attachment(QStringLiteral("INBOX"), broken, id));
        QVERIFY(e);
        QCOMPARE(e->message(), QStringLiteral("Вложение не найдено на сервере"));
    }
    QCOMPARE(CommandLog::commands(log.lines()), QByteArrayList());

    // A missing UID gives a StateError with a message different from the attachment one.
    auto missing = failureOf<StateError>(_s.remote->body(QStringLiteral("INBOX"), 999999, 100));
    QVERIFY(missing);
    QCOMPARE(missing->message(), QStringLiteral("Письмо не найдено на сервере"));
}

void TestImapMailRemote::malformedStructureAttachments_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("large");
    // Whether our reading numbers the parts unlike Dovecot (the reused boundary it reads alike).
    QTest::addColumn<bool>("numberedOtherwise");
    for (const QString &fault : {QStringLiteral("reused-boundary"), QStringLiteral("empty-parts")}) {
        const bool otherwise = fault == QLatin1String("empty-parts");
        QTest::newRow(qPrintable(fault + QStringLiteral(", loaded whole"))) << fault << false << otherwise;
        QTest::newRow(qPrintable(fault + QStringLiteral(", loaded by parts"))) << fault << true << otherwise;
    }
}

void TestImapMailRemote::malformedStructureAttachments()
{
    QFETCH(QString, fault);
    QFETCH(bool, large);
    QFETCH(bool, numberedOtherwise);
    // Deterministic bytes, so a mismatch points to the decoding and not to the input.
    QByteArray pdf = "%PDF-1.4\n";
    for (int i = 0; i < 3000; ++i)
        pdf += char((i * 7 + 3) % 256);
    QByteArray big;
    if (large) {
        for (int i = 0; i < 240000; ++i)
            big += char((i * 13 + 5) % 256);
    }
    const QByteArray raw = malformedMessage(fault, pdf, big);
    // Ensures that the large rows really cross the limit and take the part-wise path, and that the
    // small ones do not.
    QCOMPARE(raw.size() > ImapMailRemote::kWholeMessageLimit, large);
    const QString folder = QStringLiteral("Malformed");
    _imap.client({QStringLiteral("create"), folder});
    quint32 uid = 0;
    QVERIFY(_imap.append(folder, raw, {}, {}, &uid));
    await(_s.remote->latestUids(folder, 1)); // selected, as a sync has it before it stores the message

    // The fault: our reading and the server's may number the attachment differently.
    const auto r = await(_s.client->uidFetch(QByteArray::number(uid), "(UID BODYSTRUCTURE)"));
    QCOMPARE(r.size(), size_t(1));
    const auto server = parseBodyStructure(*r[0].value("BODYSTRUCTURE"));
    QVERIFY(server);
    const MimeMessage local = MimeMessage::parse(raw);
    auto pdfId = [](const BodyPart &root) {
        for (const MailAttachment &a : layoutBody(root).attachments) {
            if (a.fileName == QLatin1String("report.pdf"))
                return a.fetchId;
        }
        return QString();
    };
    // Fails, printing both outlines, unless the two numberings of report.pdf differ exactly when
    // the row expects them to.
    QVERIFY2((pdfId(local.structure()) != pdfId(*server)) == numberedOtherwise,
             qPrintable(outline(local.structure()) + QStringLiteral("\n---\n") + outline(*server)));

    // Each listed attachment downloads byte for byte, by whichever numbering listed it.
    const MailBody body = await(_s.remote->body(folder, uid, raw.size()));
    QMap<QString, QByteArray> expected{{QStringLiteral("report.pdf"), pdf}};
    if (large)
        expected.insert(QStringLiteral("big.bin"), big);
    QMap<QString, QByteArray> got;
    for (const MailAttachment &a : body.attachments) {
        if (expected.contains(a.fileName))
            got.insert(a.fileName, await(_s.remote->attachment(folder, uid, a.fetchId)));
    }
    // Both the PDF and, in large rows, big.bin must be listed, not only downloaded correctly.
    QCOMPARE(got.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(got.value(it.key()) == it.value(),
                 qPrintable(it.key() + QStringLiteral(": ") + attachmentsText(body.attachments)));
    // Also on a connection that did not load the body first.
    Session other = openSession(_imap);
    for (const MailAttachment &a : body.attachments) {
        if (expected.contains(a.fileName))
            QVERIFY(await(other.remote->attachment(folder, uid, a.fetchId)) == expected.value(a.fileName));
    }
}

void TestImapMailRemote::oddMessages_data()
{
    QTest::addColumn<QString>("key");
    for (const Sample &s : velmo::test::oddMessages())
        QTest::newRow(qPrintable(s.key)) << s.key;
}

void TestImapMailRemote::oddMessages()
{
    // Each message in its own batch would hide a batch-wide failure: summaries of all at once.
    QFETCH(QString, key);
    // The row key always names a message in _odd, so the dereference is sound.
    const Sample &s = *std::find_if(_odd.begin(), _odd.end(), [&](const Sample &o) { return o.key == key; });
    const qint64 uid = _oddUid[key];
    // Asks for every UID in Odd at once, so a message that breaks the batch fails every row.
    const QList<MailSummary> all = await(_s.remote->summaries(QStringLiteral("Odd"), _oddUid.values()));
    QCOMPARE(all.size(), _odd.size());
    const MailSummary m = *std::find_if(all.begin(), all.end(), [&](const MailSummary &x) { return x.uid == uid; });
    QCOMPARE(m.subject, s.subject);
    if (s.preview)
        QCOMPARE(m.preview, *s.preview);
    if (s.from)
        QCOMPARE(m.from.email() + (m.from.name() ? QLatin1Char('/') + *m.from.name() : QString()), *s.from);
    QCOMPARE(m.hasAttachments, s.hasAttachments);

    // Both loaders read it alike, and as expected.
    const MailBody whole = await(_s.remote->body(QStringLiteral("Odd"), uid, s.raw.size()));
    const MailBody parts = await(_s.remote->body(QStringLiteral("Odd"), uid, 0));
    QCOMPARE(parts.plain, whole.plain);
    QCOMPARE(parts.html, whole.html);
    QCOMPARE(attachmentsText(parts.attachments), attachmentsText(whole.attachments));
    QCOMPARE(whole.plain.value_or(QStringLiteral("<none>")), s.hasPlain ? s.plain : QStringLiteral("<none>"));
    QCOMPARE(whole.html.has_value(), s.hasHtml);
    for (const QString &piece : s.htmlContains)
        QVERIFY2(whole.html->contains(piece), qPrintable(*whole.html));
    QStringList got, expected;
    for (const MailAttachment &a : whole.attachments)
        got << a.fetchId + QLatin1Char('|') + a.fileName + QLatin1Char('|') + a.mediaType;
    for (const auto &a : s.attachments)
        expected << a.fetchId + QLatin1Char('|') + a.fileName + QLatin1Char('|') + a.mediaType;
    QCOMPARE(got, expected);
    for (const auto &a : s.attachments)
        QCOMPARE(await(_s.remote->attachment(QStringLiteral("Odd"), uid, a.fetchId)), a.bytes);
}

void TestImapMailRemote::previews_data()
{
    QTest::addColumn<QString>("key");
    for (const Sample &s : velmo::test::previewMessages())
        QTest::newRow(qPrintable(s.key)) << s.key;
}

void TestImapMailRemote::previews()
{
    // The same preview from the server's structure (all in one batch) and from the message's own.
    QFETCH(QString, key);
    const Sample &s =
        *std::find_if(_previewed.begin(), _previewed.end(), [&](const Sample &o) { return o.key == key; });
    const QList<MailSummary> all = await(_s.remote->summaries(QStringLiteral("Previews"), _previewedUid.values()));
    QCOMPARE(all.size(), _previewed.size());
    const MailSummary m =
        *std::find_if(all.begin(), all.end(), [&](const MailSummary &x) { return x.uid == _previewedUid[key]; });
    QCOMPARE(m.preview, *s.preview);

    // The local path reads the first text straight from the raw message; it is treated as HTML if
    // marked so or if its content looks like HTML.
    const mime::TextStart local = mime::firstText(s.raw);
    const bool html = local.html || looksLikeHtml(local.text);
    QCOMPARE(previewFromText(html ? htmlToText(local.text) : local.text), *s.preview);
}

void TestImapMailRemote::deepNestingStillLoads()
{
    // Dovecot stops at about 100 levels and sends that much; the remote reads it and loads the
    // message by either path without failing.
    const QString folder = QStringLiteral("Deep");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    quint32 deep = 0, plain = 0;
    const QByteArray raw = test::deeplyNested(1000);
    QVERIFY(_imap.append(folder, raw, {}, {}, &deep));
    QVERIFY(_imap.append(folder, test::plainMessage(QStringLiteral("after"), QStringLiteral("text")), {}, {}, &plain));
    // The plain message comes after the deep one in the same batch; its preview shows that parsing
    // went on past the nested structure.
    const QList<MailSummary> summaries = await(_s.remote->summaries(folder, {deep, plain}));
    QCOMPARE(summaries.size(), 2);
    QCOMPARE(summaries[0].subject, QStringLiteral("deep"));
    QCOMPARE(summaries[1].preview, QStringLiteral("text"));
    await(_s.remote->body(folder, deep, raw.size()));
    await(_s.remote->body(folder, deep, 0));
    // Both messages come back from flags(), so the session still works after the deep structure
    // was read.
    QCOMPARE(await(_s.remote->flags(folder, 1)).size(), 2); // the connection goes on
}

void TestImapMailRemote::brokenBase64Downloads_data()
{
    QTest::addColumn<QByteArray>("encoded"); // the part's body as the sender wrote it
    QTest::addColumn<QByteArray>("bytes"); // the file

    // 1000 bytes from a fixed formula, so every row decodes to a known file.
    QByteArray file;
    for (int i = 0; i < 1000; ++i)
        file.append(char((i * 37 + i / 7) % 256));
    const QByteArray clean = file.toBase64();
    const auto lines = [](const QByteArray &text, const QList<int> &lengths) {
        QByteArray out;
        // The line lengths repeat cyclically; {13, 200, 1, 77} gives lines of 13, 200, 1, 77, 13,
        // … characters until the text runs out.
        for (qsizetype at = 0, i = 0; at < text.size(); ++i) {
            const int n = lengths.at(i % lengths.size());
            out += text.mid(at, n) + "\r\n";
            at += n;
        }
        return out;
    };
    QTest::newRow("lines of odd lengths") << lines(clean, {13, 200, 1, 77}) << file;
    // 1000 bytes encode to 1336 characters (334 groups of 4), all on one line.
    QTest::newRow("one line of 1336 characters") << clean + "\r\n" << file;
    QByteArray unpadded = file.left(998).toBase64();
    unpadded.chop(1); // "==" in full, one "=" left
    QTest::newRow("padding cut short") << lines(unpadded, {76}) << file.left(998);
    // 997 bytes leave one byte in the last group, so the encoding ends in "==", which the replace
    // removes.
    QByteArray noPadding = file.left(997).toBase64();
    noPadding.replace('=', "");
    QTest::newRow("no padding") << lines(noPadding, {76}) << file.left(997);
    QByteArray stray = lines(clean, {60});
    // Inserts three junk characters every 97 positions, from near the end back to the start; the
    // parity of the position picks which set.
    for (qsizetype i = stray.size() - 50; i > 0; i -= 97)
        stray.insert(i, i % 2 ? " .!" : "\t*\x01");
    QTest::newRow("stray characters and blanks") << stray << file;
    // Pieces encoded separately put padding in the middle: 100 bytes end in "==", 401 bytes in
    // "=", and the remaining 499 in "==".
    QTest::newRow("pieces encoded one by one")
        << lines(file.left(100).toBase64() + file.mid(100, 401).toBase64() + "\r\n" + file.mid(501).toBase64(), {76})
        << file;
    // One extra character that cannot form a byte must be dropped without changing the file.
    QTest::newRow("a dangling character") << lines(clean + "Q", {76}) << file;
}

void TestImapMailRemote::brokenBase64Downloads()
{
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, bytes);
    const QByteArray raw =
        "From: Shop <shop@shop.test>\r\nTo: Alice <alice@velmo.test>\r\nSubject: Broken base64\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
        "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + encoded + "\r\n--b--\r\n";
    // Drafts: the other tests count what INBOX holds.
    const QString folder = QStringLiteral("Drafts");
    quint32 uid = 0;
    QVERIFY(_imap.append(folder, raw, {}, {}, &uid));
    await(_s.client->noop()); // the selected folder learns of the new message
    const MailBody body = await(_s.remote->body(folder, uid, raw.size()));
    QCOMPARE(body.attachments.size(), 1);
    QCOMPARE(body.attachments[0].fileName, QStringLiteral("data.bin"));
    const QByteArray downloaded = await(_s.remote->attachment(folder, uid, body.attachments[0].fetchId));
    // Compared by size first, so a wrong length shows before a long byte diff.
    QCOMPARE(downloaded.size(), bytes.size());
    QCOMPARE(downloaded, bytes);
}

void TestImapMailRemote::search_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    QTest::newRow("quotes and backslashes")
        << QStringLiteral("He said \"hi\" in C:\\dir\\file") << QStringLiteral(" \"hi\" in C:\\dir ") << true;
    QTest::newRow("cyrillic") << QStringLiteral("Счёт за апрель") << QStringLiteral("Счёт за") << true;
    // The CRLFs stay inside the search string; no subject contains that text, so nothing is found.
    QTest::newRow("line breaks cannot end the command")
        << QStringLiteral("Plain subject") << QStringLiteral("subject\r\nX1 DELETE Trash\r\nX2 LOGOUT") << false;
    // "{5}" looks like an IMAP literal announcement, yet it must be searched as plain text.
    QTest::newRow("a literal announcement in the text") << QStringLiteral("Size {5}") << QStringLiteral("{5}") << true;
}

void TestImapMailRemote::search()
{
    QFETCH(QString, subject);
    QFETCH(QString, query);
    QFETCH(bool, found);
    // A static counter gives each row its own folder, Search1, Search2 and so on, so the earlier
    // rows' messages do not interfere.
    static int n = 0;
    const QString folder = QStringLiteral("Search%1").arg(++n);
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    quint32 target = 0, other = 0;
    QVERIFY(_imap.append(folder, test::plainMessage(subject, QStringLiteral("body")), {}, {}, &target));
    QVERIFY(_imap.append(folder, test::plainMessage(QStringLiteral("Unrelated"), QStringLiteral("nothing")), {}, {},
                         &other));
    const QStringList foldersBefore = folderNames(_imap);
    QVERIFY(foldersBefore.contains(QStringLiteral("Trash")));

    // Selects before the log starts, so the search is the only command counted.
    await(_s.remote->latestUids(folder, 1));
    CommandLog log(_imap, *_s.client);
    const QList<qint64> uids = await(_s.remote->searchText(folder, query));
    QCOMPARE(uids, found ? QList<qint64>{target} : QList<qint64>{});
    const QByteArrayList commands = CommandLog::commands(log.lines());
    QCOMPARE(commands.size(), 1);
    // The query goes out in a three-way OR that starts with SUBJECT, under CHARSET UTF-8.
    QVERIFY(commands[0].contains("UID SEARCH CHARSET UTF-8 OR OR SUBJECT "));

    // Nothing else ran: the folders and the messages are all there, the session goes on.
    QCOMPARE(_imap.uids(folder), (QList<quint32>{target, other}));
    QCOMPARE(folderNames(_imap), foldersBefore);
    QCOMPARE(await(_s.remote->uidsSince(folder, 1)), (QList<qint64>{target, other}));
    // A query of blanks only returns nothing without sending a command.
    QVERIFY(await(_s.remote->searchText(folder, QStringLiteral("   "))).isEmpty());
    QVERIFY(CommandLog::commands(log.lines()).size() == 1); // the uidsSince only
}

void TestImapMailRemote::containsMessageId()
{
    const QString folder = QStringLiteral("Ids");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    QVERIFY(_imap.append(folder, test::plainMessage(QStringLiteral("a"), QStringLiteral("b"), "<ab@velmo.test>")));
    QVERIFY(await(_s.remote->containsMessageId(folder, QStringLiteral("<ab@velmo.test>"))));
    // Expected to match the stored message although its ID has no quote character.
    QVERIFY(await(_s.remote->containsMessageId(folder, QStringLiteral("<a\"b@velmo.test>"))));
    QVERIFY(!await(_s.remote->containsMessageId(folder, QStringLiteral("<zz@velmo.test>"))));
    // An ID with a CRLF and a second command finds nothing, and the check below shows the folder
    // still holds its message.
    QVERIFY(!await(_s.remote->containsMessageId(folder, QStringLiteral("<x@y>\r\nX1 DELETE Ids"))));
    QVERIFY(!await(_s.remote->containsMessageId(folder, QStringLiteral("<\\\"@y>"))));
    QVERIFY(await(_s.remote->containsMessageId(folder, QStringLiteral("<ab@velmo.test>"))));
    QCOMPARE(_imap.uids(folder).size(), 1);
    // An embedded NUL character is refused with FormatError.
    QVERIFY(failureOf<FormatError>(_s.remote->containsMessageId(folder, QString::fromUtf8("<a\0b>", 5))));
}

void TestImapMailRemote::uidLists()
{
    const QString folder = QStringLiteral("Many");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    QList<qint64> all;
    // Appended through the session's own client, so each UID comes from the APPENDUID response.
    for (int i = 0; i < 30; ++i) {
        const ImapResult r =
            await(_s.client->append(folder, test::plainMessage(QStringLiteral("m%1").arg(i), QStringLiteral("x"))));
        all << ImapUidPlus::from(r)->uids.toLongLong();
    }
    CommandLog log(_imap, *_s.client);
    QCOMPARE(await(_s.remote->latestUids(folder, 100)), all);
    QByteArrayList commands = CommandLog::commands(log.lines());
    // With 30 messages and a limit of 100, the fetch covers sequence numbers 1:30 by position.
    QVERIFY(anyContains(commands, " FETCH 1:30 (UID)"));
    QCOMPARE(await(_s.remote->latestUids(folder, 5)), all.mid(25));
    // uidsSince includes its start UID; uidsBefore below excludes it.
    QCOMPARE(await(_s.remote->uidsSince(folder, all[27])), all.mid(27));
    QCOMPARE(await(_s.remote->uidsSince(folder, all.last() + 1)), QList<qint64>());
    QCOMPARE(await(_s.remote->uidsBefore(folder, all[4])), all.mid(0, 4));
    // Resets the baseline, so only the calls below are counted.
    log.lines();
    // Each of these three empty cases is answered without any command, as the empty list below
    // shows.
    QCOMPARE(await(_s.remote->uidsBefore(folder, 1)), QList<qint64>());
    QCOMPARE(await(_s.remote->latestUids(folder, 0)), QList<qint64>());
    QCOMPARE(await(_s.remote->summaries(folder, {})), QList<MailSummary>());
    QCOMPARE(CommandLog::commands(log.lines()), QByteArrayList());

    QVERIFY(_imap.client({QStringLiteral("create"), QStringLiteral("Empty")}).value(QStringLiteral("ok")).toBool());
    // An empty folder costs one SELECT only; recentRecipients on it then sends nothing more.
    QCOMPARE(await(_s.remote->latestUids(QStringLiteral("Empty"), 100)), QList<qint64>());
    QCOMPARE(await(_s.remote->recentRecipients(QStringLiteral("Empty"), 200)), QList<SentEnvelope>());
    QCOMPARE(CommandLog::commands(log.lines()).size(), 1); // the SELECT
}

void TestImapMailRemote::olderPages_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<QList<int>>("expunged"); // positions, 0-based
    QTest::addColumn<int>("searchesPerPage"); // at most, on every page
    // Every UID below UIDNEXT still there: the pages are the UIDs right below, unsearched.
    QTest::newRow("no gaps") << 95 << QList<int>{} << 0;
    QList<int> gap;
    // Positions 1 to 129 are expunged, leaving the first message and positions 130 to 149, 21 in
    // all.
    for (int i = 1; i < 130; ++i)
        gap << i;
    // The first message and 20 more survive a gap far wider than a page's first window.
    QTest::newRow("wide gap") << 150 << gap << 3;
    // 19 odd positions out of the first 38 are removed, leaving 71 of 90.
    QTest::newRow("every other") << 90
                                 << QList<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37}
                                 << 2;
}

void TestImapMailRemote::olderPages()
{
    QFETCH(int, messages);
    QFETCH(QList<int>, expunged);
    QFETCH(int, searchesPerPage);
    // The data tag in the folder name keeps the rows apart.
    const QString folder = QStringLiteral("Older ") + QString::fromLatin1(QTest::currentDataTag());
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    QList<qint64> all;
    for (int i = 0; i < messages; ++i) {
        const ImapResult r =
            await(_s.client->append(folder, test::plainMessage(QStringLiteral("o%1").arg(i), QStringLiteral("x"))));
        all << ImapUidPlus::from(r)->uids.toLongLong();
    }
    QStringList gone{QStringLiteral("expunge"), folder};
    for (int position : expunged)
        gone << QString::number(all[position]);
    if (!expunged.isEmpty())
        QVERIFY(_imap.client(gone).value(QStringLiteral("ok")).toBool());
    QList<qint64> left;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (!expunged.contains(int(i)))
            left << all[i];
    }

    // Paged from above the newest message down, 20 at a time: every message once, newest pages
    // first, each page ascending; one SELECT for all of them.
    CommandLog log(_imap, *_s.client);
    QList<qint64> paged;
    // Paging starts just above the newest UID, so the first page holds the newest messages.
    qint64 below = all.last() + 1;
    bool more = true;
    int pages = 0;
    while (more) {
        // Caps the number of pages, so a page that never sets more to false fails instead of
        // looping forever.
        QVERIFY(++pages < 20);
        const OlderPage page = await(_s.remote->olderPage(folder, below, 20));
        QVERIFY(!page.uids.isEmpty());
        // Only the last page may hold fewer than 20 UIDs.
        QVERIFY(page.uids.size() == 20 || !page.more);
        QVERIFY(std::is_sorted(page.uids.cbegin(), page.uids.cend()));
        QVERIFY(page.uids.last() < below);
        QCOMPARE(page.status.exists, qint64(left.size()));
        QCOMPARE(page.status.uidValidity, qint64(_imap.uidValidity(folder)));
        const QByteArrayList commands = CommandLog::commands(log.lines());
        QCOMPARE(countContaining(commands, " SELECT "), pages == 1 ? 1 : 0);
        const int searches = countContaining(commands, " UID SEARCH UID ");
        // With no gaps the bound is 0, so no search is allowed; otherwise each page uses at least
        // one search and at most the row's limit.
        QVERIFY2(searches >= std::min(searchesPerPage, 1) && searches <= searchesPerPage,
                 commands.join('\n').constData());
        // Together with the counts above, this leaves no room for any other command.
        QCOMPARE(qsizetype(searches + (pages == 1 ? 1 : 0)), commands.size());
        // Pages arrive newest first and each is ascending, so prepending keeps paged ascending.
        paged = page.uids + paged;
        below = page.uids.first();
        more = page.more;
    }
    QCOMPARE(paged, left);
    // Below the lowest UID left, and below UID 1, there is nothing older.
    QCOMPARE(await(_s.remote->olderPage(folder, left.first(), 20)).uids, QList<qint64>());
    QCOMPARE(await(_s.remote->olderPage(folder, 1, 20)).uids, QList<qint64>());
}

void TestImapMailRemote::olderPagesWhenTheCountsMislead()
{
    // The folder is selected with every UID below UIDNEXT there; then another client removes one
    // message below and adds one, which this session has not been told of: the counts still say
    // every UID is there. The pages may come out shorter, but none of the mail left is skipped.
    const QString folder = QStringLiteral("Older misled");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    QList<qint64> all;
    for (int i = 0; i < 45; ++i) {
        const ImapResult r =
            await(_s.client->append(folder, test::plainMessage(QStringLiteral("d%1").arg(i), QStringLiteral("x"))));
        all << ImapUidPlus::from(r)->uids.toLongLong();
    }
    // All 45 UIDs are present, so the first page is the top 20, positions 25 to 44.
    OlderPage page = await(_s.remote->olderPage(folder, all.last() + 1, 20));
    QCOMPARE(page.uids, all.mid(25));
    QVERIFY(page.more);
    // Another client expunges one message and appends another; this session has not been told of
    // either.
    QVERIFY(_imap.client({QStringLiteral("expunge"), folder, QString::number(all[10])})
                .value(QStringLiteral("ok"))
                .toBool());
    QVERIFY(_imap.append(folder, test::plainMessage(QStringLiteral("new"), QStringLiteral("x"))));

    QList<qint64> stored = page.uids;
    int pages = 1;
    while (page.more) {
        QVERIFY(++pages < 10);
        page = await(_s.remote->olderPage(folder, page.uids.first(), 20));
        QVERIFY(!page.uids.isEmpty());
        QVERIFY(page.uids.size() <= 20);
        QVERIFY(page.uids.last() < stored.first());
        QList<qint64> fetched;
        // Only the UIDs the server still answers for in summaries are kept, which is how the
        // removed one can show up or not.
        for (const MailSummary &m : await(_s.remote->summaries(folder, page.uids)))
            fetched << m.uid;
        std::sort(fetched.begin(), fetched.end());
        stored = fetched + stored;
    }
    QList<qint64> left = all;
    left.removeAt(10);
    for (qint64 uid : left)
        QVERIFY2(stored.contains(uid), qPrintable(QString::number(uid)));
    // At most the removed one came back with its page, as the server still answers for it.
    QVERIFY(stored == left || stored == all);
}

void TestImapMailRemote::flagsAndSetFlag()
{
    const QString folder = QStringLiteral("Flags");
    QVERIFY(_imap.client({QStringLiteral("create"), folder}).value(QStringLiteral("ok")).toBool());
    QList<qint64> uids;
    for (int i = 0; i < 3; ++i) {
        quint32 uid = 0;
        QVERIFY(_imap.append(folder, test::plainMessage(QStringLiteral("f%1").arg(i), QStringLiteral("x")),
                             i == 2 ? QStringList{QStringLiteral("\\Answered")} : QStringList{}, {}, &uid));
        uids << uid;
    }
    // Net effect of these calls: uids[0] is seen and then unseen again, and uids[1] ends seen and
    // flagged.
    await(_s.remote->setFlag(folder, {uids[0], uids[1]}, MailFlag::seen, true));
    await(_s.remote->setFlag(folder, {uids[1]}, MailFlag::flagged, true));
    await(_s.remote->setFlag(folder, {uids[0]}, MailFlag::seen, false));
    // An empty UID list must go through without error.
    await(_s.remote->setFlag(folder, {}, MailFlag::seen, true));
    const QMap<qint64, FlagState> flags = await(_s.remote->flags(folder, uids[1]));
    QCOMPARE(flags.keys(), (QList<qint64>{uids[1], uids[2]}));
    // By these checks FlagState is {seen, flagged, answered}.
    QCOMPARE(flags[uids[1]], (FlagState{true, true, false}));
    QCOMPARE(flags[uids[2]], (FlagState{false, false, true}));
    QCOMPARE(await(_s.remote->flags(folder, 1))[uids[0]], (FlagState{false, false, false}));
    // Only UIDs at or above the start, although uid:* also answers with the last message.
    QVERIFY(await(_s.remote->flags(folder, uids[2] + 10)).isEmpty());
}

void TestImapMailRemote::statusAndSelectionCache()
{
    // Selects Trash so that INBOX is not the selected folder when status() is called.
    await(_s.remote->latestUids(QStringLiteral("Trash"), 1)); // INBOX is not the selected folder
    CommandLog log(_imap, *_s.client);
    const FolderStatus st = await(_s.remote->status(QStringLiteral("INBOX")));
    // Equals the sample count, because the other tests put their messages in other folders.
    QCOMPARE(st.exists, qint64(_samples.size()));
    QCOMPARE(st.uidValidity, qint64(_imap.uidValidity(QStringLiteral("INBOX"))));
    QVERIFY(st.uidNext && *st.uidNext > _uid[QStringLiteral("broken-attachment")]);
    await(_s.remote->latestUids(QStringLiteral("INBOX"), 3));
    await(_s.remote->flags(QStringLiteral("INBOX"), 1));
    await(_s.remote->status(QStringLiteral("INBOX")));
    const QByteArrayList commands = CommandLog::commands(log.lines());
    // With mod-sequences a folder that is not selected is asked by STATUS, not selected; the
    // selected one is selected again. The others reuse the selection.
    QCOMPARE(countContaining(commands, " STATUS INBOX "), 1);
    // Two SELECTs: the one for latestUids, and the fresh one for the final status() of the
    // now-selected INBOX.
    QCOMPARE(countContaining(commands, " SELECT "), 2);
    const FolderStatus again = await(_s.remote->status(QStringLiteral("INBOX")));
    QCOMPARE(again.exists, st.exists);
    QCOMPARE(again.uidNext, st.uidNext);
    QCOMPARE(again.uidValidity, st.uidValidity);
    // Both answers carry a mod-sequence.
    QVERIFY(st.highestModSeq && again.highestModSeq);

    // Counts follow what the server reports later in the session.
    QVERIFY(_imap.append(QStringLiteral("INBOX"), test::plainMessage(QStringLiteral("late"), QStringLiteral("x"))));
    // The NOOP lets the server report the new EXISTS to this session.
    await(_s.client->noop());
    const QList<qint64> latest = await(_s.remote->latestUids(QStringLiteral("INBOX"), 1));
    QCOMPARE(latest.size(), 1);
    QVERIFY(latest[0] > _uid[QStringLiteral("broken-attachment")]);
    QCOMPARE(await(_s.remote->status(QStringLiteral("INBOX"))).exists, qint64(_samples.size() + 1));
}

void TestImapMailRemote::failedSelectClearsTheCache()
{
    await(_s.remote->latestUids(QStringLiteral("INBOX"), 1));
    QCOMPARE(_s.remote->selectedPath(), QStringLiteral("INBOX"));
    // A STATUS of a missing folder also throws ServerResponseError.
    QVERIFY(failureOf<ServerResponseError>(_s.remote->status(QStringLiteral("No such folder"))));
    QVERIFY(failureOf<ServerResponseError>(_s.remote->latestUids(QStringLiteral("No such folder"), 1)));
    // After the failed SELECT the remote forgets its selection, matching the server.
    QCOMPARE(_s.remote->selectedPath(), QString());
    CommandLog log(_imap, *_s.client);
    // The server deselected INBOX when the SELECT failed; the remote selects it again.
    QCOMPARE(await(_s.remote->latestUids(QStringLiteral("INBOX"), 1)).size(), 1);
    QVERIFY(anyContains(CommandLog::commands(log.lines()), " SELECT INBOX"));
}

void TestImapMailRemote::foldersWithRoles()
{
    auto ok = [&](const QStringList &args) { return _imap.client(args).value(QStringLiteral("ok")).toBool(); };
    // A nested path whose last segment is "Inbox": its name is that segment, yet it gets no inbox
    // role.
    QVERIFY(ok({QStringLiteral("create"), QStringLiteral("Архив 2023/Inbox")}));
    QVERIFY(ok({QStringLiteral("create"), QStringLiteral("Старое")}));
    QVERIFY(ok({QStringLiteral("create"), QStringLiteral("Черновой план")}));
    CommandLog log(_imap, *_s.client);
    const QList<RemoteFolder> folders = await(_s.remote->folders());
    QHash<QString, RemoteFolder> byPath;
    for (const RemoteFolder &f : folders)
        byPath.insert(f.path, f);
    QCOMPARE(byPath.value(QStringLiteral("INBOX")).role, MailboxRole::inbox);
    QCOMPARE(byPath.value(QStringLiteral("Sent")).role, MailboxRole::sent);
    QCOMPARE(byPath.value(QStringLiteral("Drafts")).role, MailboxRole::drafts);
    QCOMPARE(byPath.value(QStringLiteral("Junk")).role, MailboxRole::junk);
    QCOMPARE(byPath.value(QStringLiteral("Trash")).role, MailboxRole::trash);
    QCOMPARE(byPath.value(QStringLiteral("Archive")).role, MailboxRole::archive);
    QVERIFY(byPath.contains(QStringLiteral("Архив 2023/Inbox")));
    QCOMPARE(byPath.value(QStringLiteral("Архив 2023/Inbox")).name, QStringLiteral("Inbox"));
    QCOMPARE(byPath.value(QStringLiteral("Архив 2023/Inbox")).role, MailboxRole::other);
    QCOMPARE(byPath.value(QStringLiteral("Many")).role, MailboxRole::other);
    QVERIFY(byPath.contains(QStringLiteral("Старое")));
    QCOMPARE(await(_s.remote->folders()), folders);
    // Two LIST commands for two calls: the list is not cached.
    QCOMPARE(countContaining(CommandLog::commands(log.lines()), " LIST "), 2);

    // Another client changes the folders while this connection stays open: each call asks anew.
    QVERIFY(ok({QStringLiteral("create"), QStringLiteral("Новое")}));
    QVERIFY(ok({QStringLiteral("delete"), QStringLiteral("Старое")}));
    QVERIFY(ok({QStringLiteral("rename"), QStringLiteral("Черновой план"), QStringLiteral("План")}));
    QStringList paths;
    for (const RemoteFolder &f : await(_s.remote->folders()))
        paths << f.path;
    QVERIFY(paths.contains(QStringLiteral("Новое")));
    QVERIFY(paths.contains(QStringLiteral("План")));
    QVERIFY(!paths.contains(QStringLiteral("Старое")));
    QVERIFY(!paths.contains(QStringLiteral("Черновой план")));
    // One folder created, one deleted and one renamed, so the count stays the same.
    QCOMPARE(paths.size(), folders.size());
    QVERIFY(_s.client->isConnected());
    QVERIFY(ok({QStringLiteral("delete"), QStringLiteral("Новое")}));
    QVERIFY(ok({QStringLiteral("delete"), QStringLiteral("План")}));
}

void TestImapMailRemote::appendAndRecentRecipients()
{
    // Recipients should come back lowercased, with the encoded Cc name decoded.
    const QByteArray raw =
        "From: alice@velmo.test\r\nTo: \"Борис\" <Boris@B.test>, c@c.test\r\nCc: =?UTF-8?B?0JTQsNC90LA=?= "
        "<dana@d.test>\r\n"
        "Date: Thu, 04 Apr 2024 09:00:00 +0000\r\nSubject: sent\r\nMessage-ID: <sent1@velmo.test>\r\n\r\nhello\r\n";
    await(_s.remote->append(QStringLiteral("Sent"), raw));
    const QJsonObject fetched = _imap.client(
        {QStringLiteral("fetch"), QStringLiteral("Sent"), QString::number(_imap.uids(QStringLiteral("Sent")).last())});
    // The server holds exactly the bytes given, with \Seen set by append.
    QCOMPARE(QByteArray::fromBase64(fetched.value(QStringLiteral("data_b64")).toString().toLatin1()), raw);
    QVERIFY(fetched.value(QStringLiteral("flags")).toVariant().toStringList().contains(QStringLiteral("\\Seen")));
    QVERIFY(await(_s.remote->containsMessageId(QStringLiteral("Sent"), QStringLiteral("<sent1@velmo.test>"))));
    // An empty message is refused with FormatError.
    QVERIFY(failureOf<FormatError>(_s.remote->append(QStringLiteral("Sent"), QByteArray())));

    // This message has no Date header; its date is expected within a minute of now.
    await(_s.remote->append(QStringLiteral("Sent"),
                            "From: alice@velmo.test\r\nTo: e@e.test\r\nSubject: undated\r\n\r\nx\r\n"));
    const QList<SentEnvelope> recent = await(_s.remote->recentRecipients(QStringLiteral("Sent"), 200));
    QCOMPARE(recent.size(), 2);
    QCOMPARE(recent[0].recipients,
             (QList<MailContact>{MailContact(QStringLiteral("boris@b.test"), QStringLiteral("Борис")),
                                 MailContact(QStringLiteral("c@c.test")),
                                 MailContact(QStringLiteral("dana@d.test"), QStringLiteral("Дана"))}));
    // Milliseconds since the epoch for the Date header above.
    QCOMPARE(recent[0].date, Q_INT64_C(1712221200000));
    QCOMPARE(recent[1].recipients, QList<MailContact>{MailContact(QStringLiteral("e@e.test"))});
    QVERIFY(qAbs(recent[1].date - QDateTime::currentMSecsSinceEpoch()) < 60'000);
    // The limit caps the number of envelopes returned.
    QCOMPARE(await(_s.remote->recentRecipients(QStringLiteral("Sent"), 1)).size(), 1);
}

void TestImapMailRemote::movesAndDeletion_data()
{
    QTest::addColumn<bool>("moveAndUidplus");
    QTest::newRow("MOVE and UIDPLUS") << true;
    QTest::newRow("neither advertised") << false;
}

void TestImapMailRemote::movesAndDeletion()
{
    QFETCH(bool, moveAndUidplus);
    // A separate server per row, with MOVE and UIDPLUS advertised or not.
    Dovecot imap;
    QVERIFY2(imap.start({.moveAndUidplus = moveAndUidplus}), qPrintable(imap.error()));
    QList<quint32> uids;
    for (int i = 0; i < 4; ++i) {
        quint32 uid = 0;
        QVERIFY(imap.append(QStringLiteral("INBOX"),
                            test::plainMessage(QStringLiteral("m%1").arg(i), QStringLiteral("x")),
                            i == 3 ? QStringList{QStringLiteral("\\Deleted")} : QStringList{}, {}, &uid));
        uids << uid;
    }
    Session s = openSession(imap);
    QCOMPARE(s.client->hasCapability("MOVE"), moveAndUidplus);
    CommandLog commandLog(imap, *s.client);

    await(s.remote->deleteForever(QStringLiteral("INBOX"), {uids[0]}));
    // Without UIDPLUS the plain EXPUNGE also removes the message someone else marked \Deleted.
    QCOMPARE(imap.uids(QStringLiteral("INBOX")),
             moveAndUidplus ? (QList<quint32>{uids[1], uids[2], uids[3]}) : (QList<quint32>{uids[1], uids[2]}));

    await(s.remote->move(QStringLiteral("INBOX"), {uids[1]}, QStringLiteral("Archive")));
    QCOMPARE(imap.uids(QStringLiteral("INBOX")),
             moveAndUidplus ? (QList<quint32>{uids[2], uids[3]}) : (QList<quint32>{uids[2]}));
    const QJsonArray archived = imap.client({QStringLiteral("messages"), QStringLiteral("Archive")})
                                    .value(QStringLiteral("messages"))
                                    .toArray();
    QCOMPARE(archived.size(), 1);
    QCOMPARE(archived[0].toObject().value(QStringLiteral("subject")).toString(), QStringLiteral("m1"));
    // The copy in Archive does not carry \Deleted over from the source.
    QVERIFY(!archived[0]
                 .toObject()
                 .value(QStringLiteral("flags"))
                 .toVariant()
                 .toStringList()
                 .contains(QStringLiteral("\\Deleted")));

    // Empty UID lists must send nothing, or the EXPUNGE count below would be higher.
    await(s.remote->move(QStringLiteral("INBOX"), {}, QStringLiteral("Archive")));
    await(s.remote->deleteForever(QStringLiteral("INBOX"), {}));

    const QByteArrayList commands = CommandLog::commands(commandLog.lines());
    QCOMPARE(anyContains(commands, " UID MOVE "), moveAndUidplus);
    QCOMPARE(anyContains(commands, " UID EXPUNGE "), moveAndUidplus);
    QCOMPARE(anyContains(commands, " UID COPY "), !moveAndUidplus);
    // With both extensions only one UID EXPUNGE; without them, deleteForever and move each send a
    // plain EXPUNGE, two in all.
    QCOMPARE(countContaining(commands, " EXPUNGE"), moveAndUidplus ? 1 : 2);
}

QTEST_GUILESS_MAIN(TestImapMailRemote)
#include "test_imap_mail_remote.moc"
